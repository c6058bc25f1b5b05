#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Controller.h"
#include "Options.h"

namespace dd::sim {

// Serves a Controller on the master side of a pseudo-terminal. The slave device is what the
// component opens as its serial port; it is set to raw mode at creation so that CR arrives as CR.
class PtyServer {
public:
    explicit PtyServer(Options options);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Creates the pseudo-terminal (once) and returns the slave device path. Throws std::system_error.
    std::string open();
    // Serves until stop() or a hang-up fault. Blocks the calling thread.
    void run();
    // open() and run() on a thread of its own; returns the slave device path.
    std::string start();
    // Ends run() (callable from any thread or a signal-safe context via requestStop) and joins.
    void stop();
    // Only asks run() to end; async-signal-safe.
    void requestStop() noexcept;

    const std::string& slavePath() const { return slavePath_; }
    bool hungUp() const { return hungUp_.load(); }
    // The controller's memory; read it only while run() is not running.
    const Store& store() const { return controller_.store(); }

private:
    class Fd {
    public:
        Fd() = default;
        explicit Fd(int fd) : fd_(fd) {}
        Fd(Fd&& o) noexcept : fd_(o.release()) {}
        Fd& operator=(Fd&& o) noexcept;
        ~Fd() { reset(); }
        int get() const { return fd_; }
        int release() noexcept;
        void reset() noexcept;

    private:
        int fd_ = -1;
    };

    Controller::Time now() const;
    void closeLine();

    Options options_;
    Controller controller_;
    Fd master_;
    Fd wakeRead_;
    Fd wakeWrite_;
    std::string slavePath_;
    std::chrono::steady_clock::time_point epoch_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> hungUp_{false};
    std::thread thread_;
};

}  // namespace dd::sim
