/*
 * Serves a Controller behind the master end of a pseudo-terminal, turning steady-clock time since
 * construction into the controller's virtual clock. open() creates the pty once and precedes
 * run(). run() loops: it takes due output and writes it, polls the master and a wake-up pipe with
 * a timeout derived from the controller's next event, then feeds received bytes back in. Whether a
 * peer holds the slave is tracked from hang-up reports, and output with no peer is discarded.
 * requestStop() sets a flag and writes to the pipe to interrupt poll; stop() also joins the thread
 * start() launched.
 */
#include "PtyServer.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>

namespace dd::sim {

namespace {

// Reads errno when it throws, so it must be called directly after the failing system call, before
// anything else can change errno.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

PtyServer::Fd& PtyServer::Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

// Hands the descriptor over without closing it and leaves this Fd empty, which is how moves
// transfer ownership.
int PtyServer::Fd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void PtyServer::Fd::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// options_ is declared before controller_, so it is copied from options before the controller
// receives the moved argument; reordering those members would leave options_ holding moved-out
// strings.
PtyServer::PtyServer(Options options)
    : options_(options), controller_(std::move(options)), epoch_(std::chrono::steady_clock::now()) {}

// Joins the serving thread before the descriptor members are destroyed, then removes the symlink
// open() made.
PtyServer::~PtyServer() {
    stop();
    if (!options_.linkPath.empty()) ::unlink(options_.linkPath.c_str());
}

std::string PtyServer::open() {
    if (master_.get() >= 0) return slavePath_;
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.get() < 0) fail("posix_openpt");
    if (::grantpt(master.get()) != 0) fail("grantpt");
    // grantpt and unlockpt must both succeed before the slave device can be opened.
    if (::unlockpt(master.get()) != 0) fail("unlockpt");
    std::array<char, 128> name{};
    if (::ptsname_r(master.get(), name.data(), name.size()) != 0) fail("ptsname");
    ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);

    // Raw from the start: the termios settings stay with the pty while the master lives.
    {
        // The slave is held only inside this block, to apply the termios settings; its descriptor
        // closes at the block's end.
        Fd slave(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (slave.get() < 0) fail("open slave");
        termios t{};
        if (::tcgetattr(slave.get(), &t) != 0) fail("tcgetattr");
        ::cfmakeraw(&t);
        ::cfsetispeed(&t, B9600);
        ::cfsetospeed(&t, B9600);
        // CLOCAL ignores modem-control lines and CREAD enables the receiver, on top of raw mode at
        // 9600 baud.
        t.c_cflag |= CLOCAL | CREAD;
        if (::tcsetattr(slave.get(), TCSANOW, &t) != 0) fail("tcsetattr");
    }

    int pipeFds[2];
    // Non-blocking, so requestStop's one-byte write cannot block, even from a signal handler when
    // the pipe is full.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe2");
    wakeRead_ = Fd(pipeFds[0]);
    wakeWrite_ = Fd(pipeFds[1]);
    // The master is kept only after every step above succeeded; an earlier throw lets the local Fd
    // close it.
    master_ = std::move(master);
    slavePath_ = name.data();

    // Any existing file at the path is removed first, because symlink fails when the path exists.
    if (!options_.linkPath.empty()) {
        ::unlink(options_.linkPath.c_str());
        if (::symlink(slavePath_.c_str(), options_.linkPath.c_str()) != 0) fail("symlink");
    }
    return slavePath_;
}

Controller::Time PtyServer::now() const {
    return std::chrono::duration_cast<Controller::Time>(std::chrono::steady_clock::now() - epoch_);
}

void PtyServer::closeLine() {
    master_.reset();
    hungUp_ = true;
}

void PtyServer::run() {
    open();
    using namespace std::chrono_literals;
    // Keeps bytes the master has not accepted yet across iterations, so EAGAIN loses nothing.
    std::string pendingOut;
    bool peer = false;
    std::array<char, 4096> buf{};
    while (!stopping_) {
        // what is due goes out first
        pendingOut += controller_.take(now());
        // On the hang-up fault, one last best-effort write sends what is pending; the line is then
        // closed and run() returns.
        if (controller_.hungUp()) {
            if (peer && !pendingOut.empty()) (void)!::write(master_.get(), pendingOut.data(), pendingOut.size());
            // closing the master at once would discard what the peer has not read yet
            std::this_thread::sleep_for(100ms);
            return closeLine();
        }
        if (!peer) pendingOut.clear();  // nobody listens: the bytes are lost on the line
        // Partial writes drop the sent prefix and EINTR retries. EAGAIN leaves the rest for a
        // later pass with POLLOUT, and any other error discards it.
        while (!pendingOut.empty()) {
            const ssize_t n = ::write(master_.get(), pendingOut.data(), pendingOut.size());
            if (n > 0) {
                pendingOut.erase(0, static_cast<std::size_t>(n));
            } else {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno != EAGAIN) pendingOut.clear();
                break;
            }
        }

        auto timeout = 200ms;
        if (const auto next = controller_.nextEvent()) {
            // Rounds up so that poll never wakes before the event is due, then clamps to 0..200
            // ms: an event 1.2 ms away gives 2 ms, an overdue one gives 0.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now());
            timeout = std::clamp<std::chrono::milliseconds>(wait, 0ms, timeout);
        }
        // While no one holds the slave the master reports a hang-up at once; poll only the
        // wake-up pipe then, with a short nap, instead of spinning.
        std::array<pollfd, 2> fds{pollfd{wakeRead_.get(), POLLIN, 0}, pollfd{master_.get(), POLLIN, 0}};
        if (!pendingOut.empty()) fds[1].events |= POLLOUT;
        // Without a peer only the wake-up pipe is watched, and the wait is capped at 20 ms so the
        // peer probe below runs often.
        const nfds_t count = peer ? 2 : 1;
        if (!peer) timeout = std::min<std::chrono::milliseconds>(timeout, 20ms);
        const int r = ::poll(fds.data(), count, static_cast<int>(timeout.count()));
        if (r < 0 && errno != EINTR) fail("poll");
        if (stopping_) break;

        if (!peer) {
            pollfd probe{master_.get(), POLLIN, 0};
            // A zero-timeout poll without POLLHUP means a process now holds the slave; the pass
            // ends without reading, so the next one starts by taking output.
            if (::poll(&probe, 1, 0) >= 0 && !(probe.revents & POLLHUP)) peer = true;
            continue;
        }
        if (fds[1].revents & POLLIN) {
            // Input is stamped with the time of the read; EIO means the slave was closed, and a
            // read returning 0 changes nothing.
            const ssize_t n = ::read(master_.get(), buf.data(), buf.size());
            if (n > 0) controller_.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), now());
            else if (n < 0 && errno == EIO) peer = false;
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            peer = false;
        }
    }
}

std::string PtyServer::start() {
    const std::string path = open();
    stopping_ = false;
    // open() runs on the calling thread, so its errors throw to the caller and the path is known
    // before serving starts.
    thread_ = std::thread([this] {
        try {
            run();
        } catch (const std::exception&) {
            closeLine();  // the line is gone; the component sees the hang-up
        }
    });
    return path;
}

void PtyServer::requestStop() noexcept {
    stopping_ = true;
    // Only an atomic store and a write, both usable in a signal handler; the byte makes a waiting
    // poll return.
    if (wakeWrite_.get() >= 0) {
        const char c = 1;
        (void)!::write(wakeWrite_.get(), &c, 1);
    }
}

void PtyServer::stop() {
    requestStop();
    // Joining only when joinable lets the destructor call stop() again after an explicit stop().
    if (thread_.joinable()) thread_.join();
}

}  // namespace dd::sim
