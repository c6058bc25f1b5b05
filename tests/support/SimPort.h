#pragma once
// The simulated instrument's controller behind a serial port on the virtual
// clock: it moves, stops and answers as the real controller would, at its own
// pace, and a test reads the instrument's own state from it afterwards. It can
// fall silent at any moment (it still moves, but nothing comes back).
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "Controller.h"
#include "VirtualLoop.h"
#include "platform/Platform.h"

namespace dd::test {

class SimPort : public SerialPort {
 public:
  SimPort(VirtualLoop& loop, sim::Options options);
  ~SimPort() override;

  // From now on nothing the controller sends arrives.
  void mute() { muted_ = true; }
  // Mute once a line starting with this letter has been written.
  void muteAfter(char letter) { muteAfter_ = letter; }
  const sim::Store& store() const { return ctrl_.store(); }
  bool moving() const { return ctrl_.moving(); }
  const std::string& written() const { return written_; }
  // Calls fn once, half a millisecond after the n-th line starting with `letter`
  // has been written: inside the wait that follows it, before any reply can
  // arrive. Several may wait.
  void onLine(char letter, std::function<void()> fn, int nth = 1);

  void open(int) override { open_ = true; }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }
  void write(const std::string& bytes) override;
  std::string readAll() override;
  void setReceiveHandler(std::function<void()> h) override { onReceive_ = std::move(h); }
  void setHangupHandler(std::function<void()> h) override { onHangup_ = std::move(h); }
  // The device goes away (an unplugged adapter).
  void hangUp() {
    open_ = false;
    if (onHangup_) onHangup_();
  }

 private:
  sim::Controller::Time t() const;
  void reschedule();
  void pull();
  VirtualLoop& loop_;
  sim::Controller ctrl_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int timer_ = 0;
  bool open_ = false;
  bool muted_ = false;
  char muteAfter_ = 0;
  std::string inbox_, written_, line_;
  std::function<void()> onReceive_, onHangup_;
  bool inReceive_ = false;
  struct Hook {
    char letter;
    int count;
    std::function<void()> fn;
  };
  std::vector<Hook> hooks_;
};

}  // namespace dd::test
