#include "link/Channel.h"

#include <exception>
#include <optional>

#include "core/Conversion.h"
#include "state/NumericText.h"

namespace dd {

namespace {

constexpr double kDelayLimit = 2.0;
constexpr double kDelay5Limit = 5.0;
constexpr double kRunLimit = 1000.0;
constexpr double kRunIdleLimit = 2.0;
// A deadline is "passed" only strictly after it; wake just beyond it.
constexpr double kEpsilon = 1e-4;
constexpr int kPicDisconnected = 3;
const Text kConnectionLost{"与光谱仪的连接已断开！", "The connection to the spectrometer was lost."};

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

Channel::Channel(Context& ctx) : ctx_(ctx) {}

void Channel::attach() {
  if (!ctx_.port) return;
  trace_ = TrafficLog::fromEnvironment();
  ctx_.port->setReceiveHandler([this] { onReceive(); });
  ctx_.port->setHangupHandler([this, alive = std::weak_ptr<int>(life_)] {
    hungUp_ = true;
    ctx_.loop.wake();
    if (lossNoticed_) return;
    lossNoticed_ = true;
    // Not connected from this moment: whatever ends now because of the loss must
    // not be seen next to a state that still says connected.
    ctx_.s.BlnConnectStatus = kFalse;
    // Never inside the port's own callback: the message box runs its own loop.
    ctx_.loop.post([this, alive] {
      if (alive.lock()) connectionLost();
    });
  });
}

void Channel::connectionLost() {
  // Opened again before the loop came round to it: nothing was lost.
  if (!hungUp_) return;
  try {
    ctx_.s.BlnConnectStatus = kFalse;
    ctx_.face.setPicture("Image1", -1, kPicDisconnected);
  } catch (const std::exception&) {
  }
  ctx_.say(kConnectionLost);
}

bool Channel::endsWithTerminator(const std::string& buf) {
  if (endsWith(buf, "OK\r") || endsWith(buf, "N\r")) return true;
  if (buf.size() >= 4 && buf[buf.size() - 4] == 'E' && buf[buf.size() - 3] == '0' && buf[buf.size() - 2] >= '1' &&
      buf[buf.size() - 2] <= '8' && buf.back() == '\r')
    return true;
  return false;
}

void Channel::send(const std::string& text, int mode) {
  ControlState& s = ctx_.s;
  s.IntReceiveMode = static_cast<i16>(mode);
  if (mode == 2)
    s.StrRunReceiver.clear();
  else
    s.StrReceiver.clear();
  // A late reply to an earlier command must never be taken for this one's.
  held_.clear();
  if (ctx_.port && ctx_.port->isOpen()) {
    const std::string stale = ctx_.port->readAll();
    if (trace_) trace_->received(ctx_.loop.now(), stale);
  }
  s.StrSend = text + "\r";
  if (!ctx_.port) throw SerialError(kErrPortClosed, "no serial port");
  replyPending_ = true;
  lastTraffic_ = ctx_.loop.now();
  ctx_.port->write(s.StrSend);
  if (trace_) trace_->sent(ctx_.loop.now(), s.StrSend);
}

void Channel::writeRaw(const std::string& text) {
  if (!ctx_.port) throw SerialError(kErrPortClosed, "no serial port");
  lastTraffic_ = ctx_.loop.now();
  ctx_.port->write(text + "\r");
  if (trace_) trace_->sent(ctx_.loop.now(), text + "\r");
}

void Channel::logNote(const std::string& text) {
  if (trace_) trace_->note(ctx_.loop.now(), text);
}

void Channel::wait(Wait w) {
  switch (w) {
    case Wait::Delay:
      Delay();
      break;
    case Wait::Delay5:
      Delay5();
      break;
    case Wait::DelayRun:
      DelayRun();
      break;
  }
}

void Channel::onReceive() {
  ControlState& s = ctx_.s;
  try {
    // Not isOpen(): bytes that came with a hang-up are still handed over after it.
    if (!ctx_.port) return;
    std::string in = ctx_.port->readAll();
    if (trace_) trace_->received(ctx_.loop.now(), in);
    if (!in.empty()) lastTraffic_ = ctx_.loop.now();
    if (s.IntReceiveMode != 1 && s.IntReceiveMode != 2) {
      // Not collected until a mode is set; held so the descriptor does not stay readable.
      held_ += in;
      return;
    }
    std::string& buf = s.IntReceiveMode == 1 ? s.StrReceiver : s.StrRunReceiver;
    buf += held_;
    held_.clear();
    buf += in;
    s.BlnReplyDone = endsWithTerminator(buf) ? kTrue : kFalse;
  } catch (...) {
    // Errors in the receive handler are ignored.
  }
}

std::vector<std::string> Channel::split(const std::string& text, char sep) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string::size_type start = 0;
  for (;;) {
    auto pos = text.find(sep, start);
    if (pos == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  return out;
}

std::vector<std::string>& Channel::splitReply() {
  ctx_.s.StrFields = split(ctx_.s.StrReceiver, '\r');
  return ctx_.s.StrFields;
}

bool Channel::currentReplyComplete() const {
  const ControlState& s = ctx_.s;
  if (s.IntReceiveMode == 1) return endsWithTerminator(s.StrReceiver);
  if (s.IntReceiveMode == 2) return endsWithTerminator(s.StrRunReceiver);
  return false;
}

void Channel::delayFor(double limit, const Text& failure) {
  ControlState& s = ctx_.s;
  ModuleFlags& f = moduleFlags();
  try {
    WaitScope scope(*this, false);
    ctx_.loop.pumpOnce();
    f.BlnStopWait = kFalse;
    // The reply to the command just written counts as done if it is already
    // complete; one that an earlier wait has already seen does not.
    s.BlnReplyDone = replyPending_ && currentReplyComplete() ? kTrue : kFalse;
    const double t0 = ctx_.loop.now();
    while (s.BlnReplyDone != kTrue) {
      if (f.BlnStopWait == kTrue) {
        f.BlnStopWait = kFalse;
        return;
      }
      if (ctx_.loop.now() > t0 + limit || hungUp_ || scope.ended()) break;
      ctx_.loop.waitUntil(t0 + limit + kEpsilon);
    }
    if (s.BlnReplyDone == kTrue) replyPending_ = false;
    s.BlnReplyDone = kFalse;
  } catch (const std::exception&) {
    ctx_.say(failure);
  }
}

void Channel::Delay() { delayFor(kDelayLimit, Text{"Delay发生错误！", "Delay error!"}); }

void Channel::Delay5() { delayFor(kDelay5Limit, Text{"Delay100发生错误！", "Delay100 error！"}); }

void Channel::DelaySecond(double seconds) {
  try {
    const double t0 = ctx_.loop.now();
    while (ctx_.loop.now() <= t0 + seconds) ctx_.loop.waitUntil(t0 + seconds + kEpsilon);
    ctx_.s.BlnReplyDone = kFalse;
  } catch (const std::exception&) {
    ctx_.say(Text{"DelaySecond发生错误！", "DelaySecond error!"});
  }
}

void Channel::StopDelay() { moduleFlags().BlnStopWait = kTrue; }

Channel::WaitScope::WaitScope(Channel& c, bool run)
    : ch(c), id(++c.nextWaitId_), outerId(c.waitId_), outerRun(c.waitIsRun_), outerAsked(c.waitAsked_) {
  ch.waitId_ = id;
  ch.waitIsRun_ = run;
  ch.waitAsked_ = ch.replyPending_;
}

Channel::WaitScope::~WaitScope() {
  ch.waitId_ = outerId;
  ch.waitIsRun_ = outerRun;
  ch.waitAsked_ = outerAsked;
}

Channel::WaitKind Channel::currentWait() const {
  if (waitId_ == 0) return WaitKind::None;
  if (waitIsRun_ && ctx_.s.IntReceiveMode == 2) return WaitKind::Stream;
  return waitAsked_ ? WaitKind::Reply : WaitKind::Pause;
}

double Channel::quietFor() const { return ctx_.loop.now() - lastTraffic_; }

void Channel::endCurrentWait() {
  if (waitId_ == 0) return;
  endedWait_ = waitId_;
  ctx_.loop.wake();
}

// Consumes the progress bytes at the front of the run buffer. Returns true when
// the stop flag ended the wait.
bool Channel::consumeRunStream(double& tLast) {
  ControlState& s = ctx_.s;
  ModuleFlags& f = moduleFlags();
  std::string& buf = s.StrRunReceiver;
  std::size_t i = 0;
  bool stopped = false;
  while (i < buf.size()) {
    const auto c = static_cast<unsigned char>(buf[i]);
    if (c == 0) {
      if (endsWith(buf, "OK\r")) {
        s.BlnReplyDone = kTrue;
        break;
      }
      // The end mark may still be arriving: judge it only once three characters follow.
      if (buf.size() - i - 1 < 3) break;
      ++i;
    } else {
      const int step = c <= 64 ? c : 64 - c;
      i32 pos = static_cast<i32>(static_cast<long long>(s.LngCurrentPos) + step);
      if (pos < 0)
        pos += s.LngSpecTotalSteps;
      else if (pos > s.LngSpecTotalSteps)
        pos -= s.LngSpecTotalSteps;
      s.LngCurrentPos = pos;
      ++i;
      // A drive that cannot show a wavelength says so once per move, not once per byte.
      std::optional<double> wl = ctx_.conv ? ctx_.conv->tryPosToWaveLengh(pos) : std::optional<double>(0.0);
      if (!wl && !conversionReported_) {
        conversionReported_ = true;
        ctx_.say(opError("dblPosToWaveLengh"));
      }
      s.DblCurrentWaveL = wl.value_or(0.0);
      ctx_.face.setText("TxtWaveLDisplay", formatWave(s.DblCurrentWaveL));
    }
    tLast = ctx_.loop.now();
    if (f.BlnStopWait == kTrue) {
      f.BlnStopWait = kFalse;
      stopped = true;
      break;
    }
  }
  buf.erase(0, i);
  return stopped;
}

void Channel::DelayRun() {
  ControlState& s = ctx_.s;
  ModuleFlags& f = moduleFlags();
  try {
    WaitScope scope(*this, true);
    s.BlnReplyDone = kFalse;
    f.BlnStopWait = kFalse;
    conversionReported_ = false;
    const double t0 = ctx_.loop.now();
    double tLast = t0;
    if (s.IntReceiveMode == 1 && replyPending_ && endsWithTerminator(s.StrReceiver)) s.BlnReplyDone = kTrue;
    while (t0 + kRunLimit >= ctx_.loop.now()) {
      if (s.IntReceiveMode == 2 && consumeRunStream(tLast)) return;
      if (s.BlnReplyDone == kTrue) {
        s.BlnReplyDone = kFalse;
        replyPending_ = false;
        break;
      }
      const double now = ctx_.loop.now();
      if (s.IntReceiveMode == 2 && now - tLast > kRunIdleLimit) break;
      if (hungUp_ || scope.ended()) break;
      double deadline = t0 + kRunLimit + kEpsilon;
      if (s.IntReceiveMode == 2 && tLast + kRunIdleLimit + kEpsilon < deadline)
        deadline = tLast + kRunIdleLimit + kEpsilon;
      ctx_.loop.waitUntil(deadline);
    }
  } catch (const std::exception&) {
    ctx_.say(Text{"DelayRun发生错误！", "DelayRun error!"});
  }
}

}  // namespace dd
