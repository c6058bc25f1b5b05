/*
 * Tests PtyServer over a real pseudo-terminal. Port opens the device path as a serial client
 * would, in raw nonblocking mode, and reads with poll until a suffix, a closed line or a deadline.
 * Each test starts the server with start(), uses the returned path from the same thread while the
 * server answers, and ends with stop(). The last test runs the built executable as a child
 * process. It reads the DEVICE line from a pipe, talks through the --link symlink, then sends
 * SIGTERM and checks for exit status 0 and a removed link.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "PtyServer.h"

using namespace std::chrono_literals;

namespace {

// The component's side of the line, as plain termios code would open it.
class Port {
public:
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // lets readUntil rely on poll. If the open fails, fd_ stays negative and ok() reports it.
    explicit Port(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (fd_ < 0) return;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B9600);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~Port() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void write(const std::string& s) { ASSERT_EQ(::write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

    // Reads until the text ends with `end`, the line closes or the time runs out.
    std::string readUntil(const std::string& end, std::chrono::milliseconds limit = 3000ms) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Reset on every call, so closed() describes only the latest read.
        closed_ = false;
        // The size check guards the compare when less than the suffix has arrived.
        while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                closed_ = true;
                break;
            }
        }
        return got;
    }
    bool closed() const { return closed_; }

private:
    int fd_;
    bool closed_ = false;
};

dd::sim::Options fast() {
    dd::sim::Options o;
    o.pacing = false;
    o.timeScale = 0;
    return o;
}

}  // namespace

TEST(SimPty, AnswersIdentificationOverTheSlaveAndSurvivesAReopen) {
    dd::sim::PtyServer server(fast());
    const std::string path = server.start();
    {
        Port port(path);
        ASSERT_TRUE(port.ok()) << path;
        port.write("?\r");
        EXPECT_EQ(port.readUntil("OK\r"), "DDMC0750\r1\rOK\r");
    }
    std::this_thread::sleep_for(50ms);  // the server sees nobody on the line for a while
    Port again(path);
    ASSERT_TRUE(again.ok());
    again.write("v\r");
    EXPECT_EQ(again.readUntil("OK\r"), "200\rOK\r");
    server.stop();
}

TEST(SimPty, PacedMoveStreamsProgressBytes) {
    dd::sim::Options o;  // 9600 baud, real motion time
    dd::sim::PtyServer server(o);
    Port port(server.start());
    ASSERT_TRUE(port.ok());
    port.write("B113729\r");  // 2000 steps: an eighth of a second at the default speed
    const std::string stream = port.readUntil(std::string("\0OK\r", 4));
    ASSERT_GE(stream.size(), 4u);
    long long sum = 0;
    // Every byte is a forward step, so each value counts as is, with no sign decoding.
    for (std::size_t i = 0; i + 4 < stream.size(); ++i) sum += static_cast<unsigned char>(stream[i]);
    EXPECT_EQ(sum, 2000);
    server.stop();
}

TEST(SimPty, HangUpClosesTheLine) {
    dd::sim::Options o = fast();
    o.faults.hangupAfter = 3;
    dd::sim::PtyServer server(o);
    Port port(server.start());
    ASSERT_TRUE(port.ok());
    port.write("?\r");
    // The suffix never arrives, so the read lasts until the line closes or three seconds pass;
    // closed() tells which one happened.
    EXPECT_EQ(port.readUntil("never"), "DDM");
    EXPECT_TRUE(port.closed());
    server.stop();
    EXPECT_TRUE(server.hungUp());
}

TEST(SimPty, ExecutablePrintsItsDeviceAndServesUntilTerminated) {
    const auto link = std::filesystem::temp_directory_path() / ("dd-sim-link-" + std::to_string(::getpid()));
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::execl(DD_SIM_PATH, DD_SIM_PATH, "--fast", "--link", link.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string first;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (first.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1) first += c;
    ::close(out[0]);
    ASSERT_EQ(first.rfind("DEVICE /dev/", 0), 0u) << first;
    // The slice drops the seven characters of "DEVICE " and the trailing newline, so the link must
    // point at the printed device.
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), first.substr(7, first.size() - 8));
    {
        Port port(link.string());
        ASSERT_TRUE(port.ok());
        port.write("g\r");
        EXPECT_EQ(port.readUntil("OK\r"), "1\rOK\r");
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // SIGTERM makes run return, and main returns 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}
