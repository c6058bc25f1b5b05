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

#include "VirtualLoop.h"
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

// The tests' virtual clock: a wait jumps to the next due timer or its deadline.
using FuzzLoop = dd::test::VirtualLoop;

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
// Removes that folder and everything in it (the replay runner does, at its end).
void removeScratchFolder();

}  // namespace dd::fuzz
