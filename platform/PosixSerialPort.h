#pragma once
// The serial port on a termios device: raw 8N1 at 9600 baud, exclusive use,
// non-blocking. Input is read as soon as the loop reports it and kept until
// readAll(), so the loop never spins on input nobody reads.
#include <string>

#include "platform/Platform.h"

namespace dd {

class PosixSerialPort : public SerialPort {
 public:
  explicit PosixSerialPort(EventLoop& loop) : loop_(loop) {}
  // Every port number opens this device (a host that was given a device path).
  PosixSerialPort(EventLoop& loop, std::string devicePath) : loop_(loop), fixedPath_(std::move(devicePath)) {}
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  void open(int portNumber) override;
  void close() override;
  // False after a hang-up, until the next open.
  bool isOpen() const override { return fd_ >= 0; }
  void write(const std::string& bytes) override;
  std::string readAll() override;
  void setReceiveHandler(std::function<void()> h) override { onReceive_ = std::move(h); }
  void setHangupHandler(std::function<void()> h) override { onHangup_ = std::move(h); }

  std::string lastError() const override { return lastError_; }
  int lastErrorCode() const override { return lastErrorCode_; }
  const std::string& devicePath() const { return path_; }
  bool watching() const { return watchId_ != 0; }
  // How long write() waits for room in the output queue.
  static constexpr double kWriteTimeout = 2.0;

 private:
  void onReady(short revents);
  // Reads what is waiting into the buffer; false when the device is gone.
  bool drain();
  // Drops the descriptor for good (until the next open).
  void deviceGone();
  void goneDuringCall();
  void release();
  // Records why the open failed and throws it.
  [[noreturn]] void openFailed(int code, const std::string& why);

  EventLoop& loop_;
  int fd_ = -1;
  int watchId_ = 0;
  bool gone_ = false;
  std::string path_;
  std::string fixedPath_;
  std::string buffer_;
  std::string lastError_;
  int lastErrorCode_ = 0;
  // Set while the bytes that came with a hang-up are handed over: readAll()
  // returns them without reading the dying descriptor again.
  bool handingOver_ = false;
  std::function<void()> onReceive_, onHangup_;
};

}  // namespace dd
