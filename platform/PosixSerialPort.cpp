/*
 * Opens a termios device for exclusive, non-blocking raw use, registers it with the event loop,
 * and keeps incoming bytes in a buffer until readAll() takes them. Each time the loop reports the
 * descriptor, onReady() drains it, hands any new bytes to the receive handler, and on a hang-up
 * drops the descriptor through deviceGone() and calls the hang-up handler directly. write() and
 * readAll() run on the caller's turn, so when they find the device gone they release it at once
 * and post the hang-up handler to the loop instead. gone_ stays set until the next open() or
 * close(), so later calls report the device as gone rather than as closed.
 */
#include "platform/PosixSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dd {

namespace {
std::string errnoText(int e) { return std::strerror(e); }
// Errors that mean the device vanished under an open descriptor; every other read or write error
// leaves the port open.
bool isGoneErrno(int e) { return e == EIO || e == ENXIO || e == ENODEV || e == EBADF; }
// Open errors that mean the path names no device; ENODEV and ENXIO are in both sets.
bool isMissingErrno(int e) { return e == ENOENT || e == ENODEV || e == ENXIO || e == ENOTDIR; }
}  // namespace

PosixSerialPort::~PosixSerialPort() { release(); }

void PosixSerialPort::open(int portNumber) {
  // Checked before release(), and openFailed throws, so a bad number leaves a port that is already
  // open untouched.
  if (portNumber < 1 || portNumber > 255)
    openFailed(kErrInvalidPort, "invalid port number " + std::to_string(portNumber));
  // Reopening drops the previous descriptor and its watch, and resets the error fields so they
  // describe only this attempt.
  release();
  gone_ = false;
  buffer_.clear();
  lastError_.clear();
  lastErrorCode_ = 0;
  std::string path = fixedPath_.empty() ? devicePathForPort(portNumber) : fixedPath_;
  // O_NONBLOCK keeps open, read and write from waiting (they return EAGAIN instead); O_NOCTTY
  // keeps the device from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == EBUSY) openFailed(kErrPortInUse, "port already open by another program");
    // Only a device that is not there is "no such port"; permission or I/O
    // trouble on a port that exists is a failure to be reported.
    openFailed(isMissingErrno(e) ? kErrInvalidPort : kErrPortIo, path + ": " + errnoText(e));
  }
  // TIOCEXCL does not stop root, the advisory lock stops everyone who asks.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    // fd_ is not yet set, so release() would not see this descriptor; it is closed here before
    // throwing.
    openFailed(kErrPortInUse, "port already open by another program");
  }
  // A descriptor that is not a terminal gets no line settings and is used as it is.
  if (::isatty(fd)) {
    ::ioctl(fd, TIOCEXCL);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
      int e = errno;
      ::close(fd);
      openFailed(kErrPortIo, path + ": " + errnoText(e));
    }
    ::cfmakeraw(&tio);
    // 8 data bits, no parity, one stop bit, no hardware flow control; CLOCAL ignores the modem
    // lines and CREAD turns the receiver on.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // VMIN and VTIME of 0 make read() return at once, with 0 when nothing is waiting; drain()
    // relies on poll() to tell an empty line from a hung-up one.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
      int e = errno;
      ::close(fd);
      openFailed(kErrPortIo, path + ": " + errnoText(e));
    }
    ::tcflush(fd, TCIOFLUSH);
  }
  // fd_ and the watch are set only after every step succeeded, so a failed open leaves isOpen()
  // false.
  fd_ = fd;
  path_ = path;
  // The callback captures this; release(), which the destructor also calls, removes the watch
  // before the object goes.
  watchId_ = loop_.watchFd(fd_, [this](short revents) { onReady(revents); });
}

void PosixSerialPort::openFailed(int code, const std::string& why) {
  lastError_ = why;
  lastErrorCode_ = code;
  throw SerialError(code, why);
}

void PosixSerialPort::release() {
  // The watch goes first, so the loop never calls onReady() for a descriptor number that has been
  // closed and possibly reused.
  if (watchId_ != 0) {
    loop_.unwatchFd(watchId_);
    watchId_ = 0;
  }
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

void PosixSerialPort::close() {
  release();
  gone_ = false;
  // Bytes not yet read are dropped along with the hang-up state.
  buffer_.clear();
}

bool PosixSerialPort::drain() {
  if (fd_ < 0) return false;
  char buf[4096];
  // After a zero-byte read, one zero-timeout poll runs. If it reports POLLIN and the next read
  // again gives 0, the device is gone; for example read 0, poll POLLIN, read 0 returns false. Any
  // bytes read reset the check.
  bool checked = false;
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      buffer_.append(buf, static_cast<size_t>(n));
      checked = false;
      continue;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      // Only the gone errors end the port; other read errors count as still alive.
      return !isGoneErrno(errno);
    }
    // With VMIN 0 an empty tty also reads 0; only a hung-up one still says it is ready.
    if (checked) return false;
    pollfd p{fd_, POLLIN, 0};
    // A failing poll() is taken as alive.
    if (::poll(&p, 1, 0) < 0) return true;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    if (!(p.revents & POLLIN)) return true;
    checked = true;
  }
}

void PosixSerialPort::onReady(short revents) {
  size_t before = buffer_.size();
  bool alive = true;
  // POLLNVAL alone does not drain; it only ends the port below.
  if (revents & (POLLIN | POLLHUP | POLLERR)) alive = drain();
  // A hang-up can come with POLLIN and unread bytes; keep those, then stop.
  if (alive && (revents & (POLLHUP | POLLERR | POLLNVAL))) alive = false;
  // What came with a hang-up is handed over while the descriptor is still ours.
  if (buffer_.size() > before && onReceive_) {
    // handingOver_ is set only when the port is dying, so a readAll() inside the handler returns
    // the buffer without reading the hung-up descriptor.
    handingOver_ = !alive;
    onReceive_();
    handingOver_ = false;
  }
  // The release comes after the handler, and the hang-up handler is called directly because this
  // already runs from the loop.
  if (!alive) deviceGone();
  if (!alive && onHangup_) onHangup_();
}

void PosixSerialPort::deviceGone() {
  // Repeated reports of the same loss do nothing.
  if (gone_) return;
  release();
  gone_ = true;
}

void PosixSerialPort::goneDuringCall() {
  if (gone_) return;
  deviceGone();
  // Inside write() or readAll() the caller is busy; the handler runs from the loop.
  if (onHangup_) loop_.post([h = onHangup_] { h(); });
}

void PosixSerialPort::write(const std::string& bytes) {
  // Gone is checked before closed, so after a hang-up callers read "device went away".
  if (gone_) throw SerialError(kErrPortIo, "device went away");
  if (fd_ < 0) throw SerialError(kErrPortClosed, "port is closed");
  size_t done = 0;
  // One deadline covers the whole write; partial writes advance done and do not extend it.
  double deadline = loop_.now() + kWriteTimeout;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      double left = deadline - loop_.now();
      if (left <= 0) throw SerialError(kErrPortIo, "write timed out");
      pollfd p{fd_, POLLOUT, 0};
      // The timeout in milliseconds rounds down and adds 1, so a small remainder still waits:
      // 0.0004 s left polls for 1 ms. A timeout returns to the loop, where left <= 0 throws.
      int r = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
      if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        goneDuringCall();
        throw SerialError(kErrPortIo, "device went away");
      }
      continue;
    }
    // write() returning 0 is treated as EIO, which counts as the device being gone.
    int e = n < 0 ? errno : EIO;
    if (isGoneErrno(e)) {
      goneDuringCall();
      throw SerialError(kErrPortIo, "device went away");
    }
    throw SerialError(kErrPortIo, "write failed: " + errnoText(e));
  }
}

std::string PosixSerialPort::readAll() {
  // The descriptor is drained first, so bytes that arrived since the loop last reported are
  // included. When the drain finds the device gone, the buffered bytes are still returned; the
  // next call on an empty buffer throws "device went away".
  if (fd_ >= 0 && !handingOver_ && !drain()) {
    // The clear() after the move leaves the buffer surely empty, as a moved-from string's contents
    // are unspecified.
    std::string out = std::move(buffer_);
    buffer_.clear();
    goneDuringCall();
    return out;
  }
  // After a hang-up the bytes read before it stay in the buffer and are returned first; the error
  // comes only once it is empty.
  if (fd_ < 0 && buffer_.empty()) {
    if (gone_) throw SerialError(kErrPortIo, "device went away");
    throw SerialError(kErrPortClosed, "port is closed");
  }
  std::string out = std::move(buffer_);
  buffer_.clear();
  return out;
}

}  // namespace dd
