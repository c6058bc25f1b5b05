#pragma once
// A serial port that its host can cut: the line closes and the channel hears
// the same hang-up as when the device goes away, so every wait under way ends
// now. Hosts use it to give up on an instrument that no longer answers
// (shutdown of a component thread, a second Ctrl-C, SIGTERM).
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/Platform.h"

namespace dd {

class CuttablePort : public SerialPort {
 public:
  explicit CuttablePort(std::unique_ptr<SerialPort> inner) : inner_(std::move(inner)) {}
  void open(int portNumber) override {
    cut_ = false;
    inner_->open(portNumber);
  }
  void close() override { inner_->close(); }
  bool isOpen() const override { return !cut_ && inner_->isOpen(); }
  void write(const std::string& bytes) override {
    if (cut_) throw SerialError(kErrPortClosed, "the line was closed");
    inner_->write(bytes);
  }
  std::string readAll() override { return cut_ ? std::string() : inner_->readAll(); }
  void setReceiveHandler(std::function<void()> h) override { inner_->setReceiveHandler(std::move(h)); }
  void setHangupHandler(std::function<void()> h) override {
    onHangup_ = std::move(h);
    inner_->setHangupHandler([this] {
      if (onHangup_) onHangup_();
    });
  }
  void setThreshold(int t) override { inner_->setThreshold(t); }
  std::string lastError() const override { return inner_->lastError(); }
  int lastErrorCode() const override { return inner_->lastErrorCode(); }

  // Closes the line and tells the channel it is gone.
  void cut() {
    if (cut_ || !inner_->isOpen()) return;
    cut_ = true;
    inner_->close();
    if (onHangup_) onHangup_();
  }
  bool wasCut() const { return cut_; }

 private:
  std::unique_ptr<SerialPort> inner_;
  std::function<void()> onHangup_;
  bool cut_ = false;
};

}  // namespace dd
