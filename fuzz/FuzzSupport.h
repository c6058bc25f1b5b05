#pragma once
// What every fuzz target needs: a virtual clock, a serial port that answers each
// line with the next reply the fuzzer chose, and dialogs and host that ask nobody.
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"

namespace dd::fuzz {

// A finding: abort so that libFuzzer keeps the input.
#define DD_FUZZ_CHECK(cond)                                                    \
  do {                                                                         \
    if (!(cond)) {                                                             \
      __builtin_fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, \
                        __LINE__);                                             \
      std::abort();                                                            \
    }                                                                          \
  } while (0)

// Timers on a virtual clock; a wait jumps to the next due timer or its deadline.
class FuzzLoop : public EventLoop {
 public:
  double now() override { return now_; }
  void pumpOnce() override { dispatch(); }
  void waitUntil(double deadline) override {
    if (dispatch() > 0) return;
    if (woken_) {
      woken_ = false;
      return;
    }
    double next = nextDue();
    if (next >= 0 && next <= deadline) {
      if (next > now_) now_ = next;
      dispatch();
      return;
    }
    if (deadline > now_) now_ = deadline;
  }
  void wake() override { woken_ = true; }
  int watchFd(int, std::function<void(short)>) override { return nextId_++; }
  void unwatchFd(int) override {}
  int addTimer(double delay, Callback cb) override { return schedule(now_ + (delay > 0 ? delay : 0), std::move(cb)); }
  void cancelTimer(int id) override { timers_.erase(id); }
  void post(Callback cb) override { posted_.push_back(std::move(cb)); }
  void blockingPause(double seconds) override {
    if (seconds > 0) now_ += seconds;
  }
  int schedule(double at, Callback cb) {
    int id = nextId_++;
    timers_[id] = Timer{at, seq_++, std::move(cb)};
    return id;
  }
  // Runs everything still due within the next `seconds`.
  void runFor(double seconds) {
    const double end = now_ + seconds;
    for (int guard = 0; guard < 100000; ++guard) {
      dispatch();
      if (!posted_.empty()) continue;
      double next = nextDue();
      if (next < 0 || next > end) break;
      if (next > now_) now_ = next;
    }
    if (end > now_) now_ = end;
  }

 private:
  struct Timer {
    double due;
    long seq;
    Callback cb;
  };
  double nextDue() const {
    double best = -1;
    for (const auto& [id, t] : timers_)
      if (best < 0 || t.due < best) best = t.due;
    return best;
  }
  int dispatch() {
    int count = 0;
    for (std::size_t n = posted_.size(); n > 0 && !posted_.empty(); --n) {
      Callback cb = std::move(posted_.front());
      posted_.pop_front();
      ++count;
      cb();
    }
    const long limit = seq_;
    for (;;) {
      auto best = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due > now_ || it->second.seq >= limit) continue;
        if (best == timers_.end() || it->second.due < best->second.due ||
            (it->second.due == best->second.due && it->second.seq < best->second.seq))
          best = it;
      }
      if (best == timers_.end()) break;
      Callback cb = std::move(best->second.cb);
      timers_.erase(best);
      ++count;
      cb();
    }
    return count;
  }
  double now_ = 0;
  bool woken_ = false;
  int nextId_ = 1;
  long seq_ = 0;
  std::deque<Callback> posted_;
  std::map<int, Timer> timers_;
};

// One reply as the fuzzer made it: pieces arriving at given offsets after the
// line was written; a hang-up instead of (or after) the bytes.
struct FuzzReply {
  std::vector<std::pair<double, std::string>> pieces;
  bool hangUp = false;
};

// Answers every complete line written with the next scripted reply; when the
// script runs out, or for a reply that is nothing, the line gets silence.
class FuzzPort : public SerialPort {
 public:
  explicit FuzzPort(FuzzLoop& loop) : loop_(loop) {}
  void open(int n) override {
    if (n < 1 || n > 255) throw SerialError(kErrInvalidPort, "invalid port");
    open_ = true;
    gone_ = false;
    inbox_.clear();
    ++generation_;
  }
  void close() override {
    open_ = false;
    gone_ = false;
    inbox_.clear();
    ++generation_;
  }
  bool isOpen() const override { return open_ && !gone_; }
  void write(const std::string& bytes) override {
    if (gone_) throw SerialError(kErrPortIo, "gone");
    if (!open_) throw SerialError(kErrPortClosed, "closed");
    for (char c : bytes) {
      if (c != '\r') {
        partial_ += c;
        continue;
      }
      lines.push_back(partial_);
      partial_.clear();
      answer();
    }
  }
  std::string readAll() override {
    if (gone_) throw SerialError(kErrPortIo, "gone");
    if (!open_) throw SerialError(kErrPortClosed, "closed");
    return std::exchange(inbox_, std::string());
  }
  void setReceiveHandler(std::function<void()> h) override { onReceive_ = std::move(h); }
  void setHangupHandler(std::function<void()> h) override { onHangup_ = std::move(h); }

  std::deque<FuzzReply> replies;
  std::vector<std::string> lines;

 private:
  void answer() {
    if (replies.empty()) return;
    FuzzReply r = std::move(replies.front());
    replies.pop_front();
    const long gen = generation_;
    double last = 0;
    for (auto& [at, bytes] : r.pieces) {
      last = at > last ? at : last;
      loop_.schedule(loop_.now() + at, [this, gen, b = bytes] {
        if (gen != generation_ || !open_ || gone_) return;
        inbox_ += b;
        if (onReceive_ && !inReceive_) {
          inReceive_ = true;
          onReceive_();
          inReceive_ = false;
        }
      });
    }
    if (r.hangUp)
      loop_.schedule(loop_.now() + last + 0.001, [this, gen] {
        if (gen != generation_ || !open_ || gone_) return;
        gone_ = true;
        if (onHangup_) onHangup_();
      });
  }
  FuzzLoop& loop_;
  bool open_ = false, gone_ = false, inReceive_ = false;
  long generation_ = 0;
  std::string partial_, inbox_;
  std::function<void()> onReceive_, onHangup_;
};

class QuietDialogs : public Dialogs {
 public:
  Answer messageBox(const std::string& text, Icon, Buttons b, const std::string&) override {
    messages.push_back(text);
    return b == Buttons::Ok ? Answer::Ok : (b == Buttons::YesNo ? Answer::Yes : Answer::Ok);
  }
  std::optional<std::string> inputBox(const std::string&, const std::string&, const std::string&) override {
    if (inputs.empty()) return std::nullopt;
    auto a = inputs.front();
    inputs.pop_front();
    return a;
  }
  std::optional<std::string> openFile(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> saveFile(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::vector<std::string> messages;
  std::deque<std::optional<std::string>> inputs;
};

class QuietHost : public Host {
 public:
  explicit QuietHost(std::string folder) : folder_(std::move(folder)) {}
  std::int32_t readProperty(const std::string&, std::int32_t d) override { return d; }
  void writeProperty(const std::string&, std::int32_t, std::int32_t) override {}
  void propertyChanged(const std::string&) override {}
  bool userMode() override { return true; }
  std::string componentFolder() override { return folder_; }
  Version version() override { return {1, 0, 0}; }

 private:
  std::string folder_;
};

// A private folder for the files a target writes, made once per process.
std::string scratchFolder();

}  // namespace dd::fuzz
