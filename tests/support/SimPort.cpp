/*
 * Puts the simulated controller behind the serial-port interface. Each write feeds the controller
 * at the current virtual time, and one timer, rearmed after each write and each pull, wakes at the
 * controller's next event to move its output into the inbox.
 */
#include "SimPort.h"

#include <cmath>

namespace dd::test {

SimPort::SimPort(VirtualLoop& loop, sim::Options options) : loop_(loop), ctrl_(std::move(options)) {}

SimPort::~SimPort() {
  *alive_ = false;
  if (timer_) loop_.cancelTimer(timer_);
}

sim::Controller::Time SimPort::t() const {
  // Converts virtual seconds to a rounded nanosecond count, e.g. 1.5 s gives 1500000000.
  return sim::Controller::Time(static_cast<long long>(std::llround(loop_.now() * 1e9)));
}

void SimPort::onLine(char letter, std::function<void()> fn, int nth) {
  hooks_.push_back({letter, nth, std::move(fn)});
}

void SimPort::write(const std::string& bytes) {
  if (!open_) throw SerialError(kErrPortClosed, "port closed");
  written_ += bytes;
  ctrl_.feed(bytes, t());
  for (char c : bytes) {
    if (c != '\r') {
      line_ += c;
      continue;
    }
    const char letter = line_.empty() ? 0 : line_[0];
    line_.clear();
    if (muteAfter_ && letter == muteAfter_) muted_ = true;
    for (auto it = hooks_.begin(); it != hooks_.end();) {
      // Only lines with the hook's letter count down: with nth 2, the second such line fires the
      // hook and removes it.
      if (it->letter != letter || --it->count > 0) {
        ++it;
        continue;
      }
      // Half a millisecond on: inside the wait that follows the line, before
      // any reply (which takes a millisecond at the least) can arrive.
      loop_.schedule(loop_.now() + 0.0005, [fn = std::move(it->fn), alive = alive_] {
        if (*alive) fn();
      });
      it = hooks_.erase(it);
    }
  }
  reschedule();
}

void SimPort::pull() {
  timer_ = 0;
  const std::string out = ctrl_.take(t());
  // Output is taken even when muted, so the controller keeps running while nothing arrives.
  if (!muted_) inbox_ += out;
  if (!inbox_.empty() && onReceive_ && !inReceive_) {
    inReceive_ = true;
    onReceive_();
    inReceive_ = false;
  }
  reschedule();
}

void SimPort::reschedule() {
  if (timer_) loop_.cancelTimer(timer_);
  timer_ = 0;
  const auto next = ctrl_.nextEvent();
  if (!next) return;
  const double at = std::chrono::duration<double>(*next).count();
  timer_ = loop_.schedule(at, [this, alive = alive_] {
    if (*alive) pull();
  });
}

std::string SimPort::readAll() {
  std::string out;
  out.swap(inbox_);
  return out;
}

}  // namespace dd::test
