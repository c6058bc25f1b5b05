#pragma once
// A serial port scripted as a transcript: the test lists each line the
// component must write and the reply the instrument gives to it. Any line that
// differs from the next expected one fails the test with both shown; lines left
// unused fail it at verify() (or when the port is destroyed).
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "VirtualLoop.h"
#include "platform/Platform.h"

namespace dd::test {

// One piece of a reply: bytes arriving together, or a pause before the next piece.
struct Piece {
  Piece(const char* text) : bytes(text) {}
  Piece(std::string text) : bytes(std::move(text)) {}
  static Piece pause(double seconds) {
    Piece p{std::string()};
    p.delay = seconds;
    p.isPause = true;
    return p;
  }
  std::string bytes;
  double delay = 0;
  bool isPause = false;
};

// Marker for a reply that is delayed by `seconds` before its next piece.
inline Piece after(double seconds) { return Piece::pause(seconds); }

// Printable form of bytes: CR as \r, other control bytes as \xNN.
std::string escapeBytes(const std::string& bytes);

class FakeSerialPort : public SerialPort {
 public:
  // Gap between the write and the first piece, and between pieces.
  static constexpr double kPieceGap = 0.010;

  struct Expectation {
    std::string line;  // without the CR
    std::vector<Piece> reply;
    bool cancelsPending = false;
    // Drop reply pieces still on their way (a stop cutting a move short).
    Expectation& cancelPendingReplies() {
      cancelsPending = true;
      return *this;
    }
  };

  explicit FakeSerialPort(VirtualLoop& loop) : loop_(loop) {}
  ~FakeSerialPort() override;

  // --- script ---
  // When the component writes exactly line + CR, the reply pieces arrive one
  // after another, kPieceGap apart. An empty reply is silence.
  Expectation& expect(const std::string& line, std::vector<Piece> reply = {});
  // A standing answer for a line whenever it is written and is not the next
  // expected line (for tests that don't care about some exchanges).
  void respond(const std::string& line, std::vector<Piece> reply);
  // Forgets every standing answer (a test that plays several instruments in turn).
  void clearResponses() { standing_.clear(); }
  // Lines with no expectation left are only logged, not failures.
  void setLenient(bool lenient) { lenient_ = lenient; }
  // Lenient, and every line with no expectation or standing answer gets this
  // reply (for tests that look only at what was written).
  void answerEveryLine(std::vector<Piece> reply) {
    lenient_ = true;
    everyLine_ = std::move(reply);
  }
  // The next open() throws SerialError(code).
  void openFails(int code) { openFailCode_ = code; }
  // The next close() throws SerialError(code) and leaves the port as it was.
  void closeFails(int code) { closeFailCode_ = code; }
  // Bytes arriving at virtual time atTime (now when in the past).
  void inject(const std::string& bytes, double atTime);
  void injectNow(const std::string& bytes) { inject(bytes, loop_.now()); }
  // The device hangs up at virtual time atTime.
  void hangUp(double atTime);
  // Fails the test for every expectation not used; true when all were used.
  bool verify();
  int pendingExpectations() const { return static_cast<int>(expected_.size()); }

  // --- what happened ---
  const std::string& written() const { return written_; }
  const std::vector<std::string>& writtenLines() const { return lines_; }
  void clearLog() {
    written_.clear();
    lines_.clear();
  }
  int openedPort() const { return openedPort_; }
  int openCount() const { return openCount_; }
  int closeCount() const { return closeCount_; }
  int threshold() const { return threshold_; }
  bool hungUp() const { return gone_; }
  // Bytes that arrived and were not read yet.
  const std::string& waiting() const { return inbox_; }

  // --- SerialPort ---
  void open(int portNumber) override;
  void close() override;
  bool isOpen() const override { return open_ && !gone_; }
  void write(const std::string& bytes) override;
  std::string readAll() override;
  void setReceiveHandler(std::function<void()> h) override { onReceive_ = std::move(h); }
  void setHangupHandler(std::function<void()> h) override { onHangup_ = std::move(h); }
  void setThreshold(int t) override { threshold_ = t; }

 private:
  void lineWritten(const std::string& line);
  void deliver(const std::vector<Piece>& reply);
  void absorbArrived();
  void cancelPending();
  void notifyReceive();

  VirtualLoop& loop_;
  // Events still queued on a loop that outlives the port find it gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::deque<Expectation> expected_;
  std::vector<std::pair<std::string, std::vector<Piece>>> standing_;
  bool lenient_ = false;
  std::vector<Piece> everyLine_;
  int expectedIndex_ = 0;  // 1-based number of the line being matched, for messages
  int openFailCode_ = 0;
  int closeFailCode_ = 0;
  bool open_ = false;
  bool gone_ = false;
  bool verified_ = false;
  int openedPort_ = 0, openCount_ = 0, closeCount_ = 0, threshold_ = 1;
  struct Arrival {
    double time;
    std::string bytes;
    long generation;
  };
  std::deque<Arrival> pending_;
  long generation_ = 0;  // bumps to cancel pieces on their way
  double lastArrival_ = 0;
  std::string partial_;
  std::string written_;
  std::vector<std::string> lines_;
  std::string inbox_;
  std::function<void()> onReceive_, onHangup_;
  bool inReceive_ = false, notifyAgain_ = false;
};

}  // namespace dd::test
