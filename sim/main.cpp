// duradud-sim: the simulated instrument controller on a pseudo-terminal.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Options.h"
#include "PtyServer.h"

namespace {

// Global so the signal handler can reach the server; it is non-null only while pty is alive.
dd::sim::PtyServer* server = nullptr;  // for the signal handler only

extern "C" void onSignal(int) {
    if (server) server->requestStop();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << "usage: duradud-sim [options]\n" << dd::sim::optionsHelp();
            return 0;
        }
    }
    try {
        dd::sim::PtyServer pty(dd::sim::parseOptions(args));
        const std::string path = pty.open();
        // Set only after open succeeds, and cleared once run returns, before pty is destroyed.
        server = &pty;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        // Ignored so that a write to a line nobody holds fails with an error instead of ending the
        // process.
        std::signal(SIGPIPE, SIG_IGN);
        // std::endl flushes, so a parent reading stdout through a pipe gets the path at once.
        std::cout << "DEVICE " << path << std::endl;
        pty.run();
        server = nullptr;
        if (pty.hungUp()) std::cerr << "duradud-sim: line hung up\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "duradud-sim: " << e.what() << "\n";
        return 2;
    }
}
