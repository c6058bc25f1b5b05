/*
 * Scripts a serial port on a virtual loop. write() splits the bytes into CR-terminated lines.
 * lineWritten() matches each line against the next expectation, then the standing answers, then
 * the every-line reply. deliver() turns the chosen reply into timed arrivals. An arrival waits in
 * pending_ until its loop event moves it into inbox_ and calls the receive handler; readAll()
 * drains inbox_. cancelPending() bumps a generation so that arrivals already scheduled are
 * dropped, and alive_ lets loop events outlive the port.
 */
#include "FakeSerialPort.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <sstream>

#include "link/TrafficLog.h"

namespace dd::test {

std::string escapeBytes(const std::string& bytes) { return TrafficLog::escape(bytes); }

// Queued events are marked dead first so their callbacks return without touching the destroyed
// port.
FakeSerialPort::~FakeSerialPort() {
  *alive_ = false;
  if (!verified_) verify();
}

FakeSerialPort::Expectation& FakeSerialPort::expect(const std::string& line, std::vector<Piece> reply) {
  // A new expectation needs a new verify(), or the destructor will check it.
  verified_ = false;
  expected_.push_back(Expectation{line, std::move(reply)});
  return expected_.back();
}

void FakeSerialPort::respond(const std::string& line, std::vector<Piece> reply) {
  standing_.emplace_back(line, std::move(reply));
}

bool FakeSerialPort::verify() {
  verified_ = true;
  if (!partial_.empty()) {
    ADD_FAILURE() << "FakeSerialPort: bytes written without a closing CR: \"" << escapeBytes(partial_) << "\"";
  }
  if (expected_.empty()) return partial_.empty();
  std::ostringstream msg;
  msg << "FakeSerialPort: " << expected_.size() << " expected line(s) never written:";
  for (const auto& e : expected_) msg << "\n  \"" << escapeBytes(e.line) << "\\r\"";
  msg << "\nwritten so far:";
  for (const auto& l : lines_) msg << "\n  \"" << escapeBytes(l) << "\\r\"";
  ADD_FAILURE() << msg.str();
  // Cleared so that a later verify() does not report the same lines again.
  expected_.clear();
  return false;
}

void FakeSerialPort::open(int portNumber) {
  // The scripted failure is one-shot and is checked before the port number, so it throws even for
  // an invalid number.
  if (openFailCode_ != 0) {
    int code = openFailCode_;
    openFailCode_ = 0;
    throw SerialError(code, "open failed (scripted)");
  }
  if (portNumber < 1 || portNumber > 255) throw SerialError(kErrInvalidPort, "invalid port number");
  open_ = true;
  gone_ = false;
  openedPort_ = portNumber;
  ++openCount_;
  // Opening clears the inbox but leaves pending arrivals alone; only close(), a hang-up or a
  // cancelling expectation drops them.
  inbox_.clear();
}

void FakeSerialPort::close() {
  if (closeFailCode_ != 0) {
    int code = closeFailCode_;
    closeFailCode_ = 0;
    throw SerialError(code, "close failed (scripted)");
  }
  // Only closing an open port is counted; a hung-up port still counts, since open_ stays set.
  if (open_) ++closeCount_;
  open_ = false;
  gone_ = false;
  cancelPending();
  inbox_.clear();
}

void FakeSerialPort::write(const std::string& bytes) {
  // A hung-up port reports an I/O error, not a closed port.
  if (gone_) throw SerialError(kErrPortIo, "device went away");
  if (!open_) throw SerialError(kErrPortClosed, "port is closed");
  // written_ keeps every byte including CR. Bytes after the last CR wait in partial_, so
  // write("A\rB") then write("C\r") gives the lines "A" and "BC".
  written_ += bytes;
  for (char c : bytes) {
    if (c == '\r') {
      std::string line = std::move(partial_);
      partial_.clear();
      lines_.push_back(line);
      lineWritten(line);
    } else {
      partial_ += c;
    }
  }
}

void FakeSerialPort::lineWritten(const std::string& line) {
  // Counts every line, matched or not, so failure messages give its position.
  ++expectedIndex_;
  if (!expected_.empty() && expected_.front().line == line) {
    Expectation e = std::move(expected_.front());
    expected_.pop_front();
    // Cancelling before delivery drops only older pieces, and the new reply starts from now.
    if (e.cancelsPending) cancelPending();
    deliver(e.reply);
    return;
  }
  for (const auto& [l, reply] : standing_) {
    if (l == line) {
      deliver(reply);
      return;
    }
  }
  // The every-line reply and the no-expectation failure apply only once the script is used up.
  if (expected_.empty()) {
    if (!everyLine_.empty()) {
      deliver(everyLine_);
      return;
    }
    if (!lenient_)
      ADD_FAILURE() << "FakeSerialPort: line " << expectedIndex_ << " written with no line expected: \""
                    << escapeBytes(line) << "\\r\"";
    return;
  }
  // Take the expectation all the same, so that one wrong value gives one failure.
  Expectation e = std::move(expected_.front());
  expected_.pop_front();
  ADD_FAILURE() << "FakeSerialPort: line " << expectedIndex_ << " differs\n  expected: \""
                << escapeBytes(e.line) << "\\r\"\n   written: \"" << escapeBytes(line) << "\\r\"";
  if (e.cancelsPending) cancelPending();
  deliver(e.reply);
}

void FakeSerialPort::deliver(const std::vector<Piece>& reply) {
  // Pieces never overtake pieces already on their way.
  double t = loop_.now();
  // Example: now 1.0, last arrival 1.05, reply {"A", after(0.2), "B"} puts A at 1.06 and B at
  // 1.27; a trailing pause has no effect.
  if (lastArrival_ > t) t = lastArrival_;
  double extra = 0;
  for (const Piece& p : reply) {
    if (p.isPause) {
      extra += p.delay;
      continue;
    }
    t += kPieceGap + extra;
    extra = 0;
    inject(p.bytes, t);
    lastArrival_ = t;
  }
}

void FakeSerialPort::inject(const std::string& bytes, double atTime) {
  if (atTime < loop_.now()) atTime = loop_.now();
  // Kept in order of arrival, so that a read after a blocking pause sees what
  // came in meanwhile even before its event is dispatched.
  auto pos = pending_.end();
  while (pos != pending_.begin() && std::prev(pos)->time > atTime) --pos;
  pending_.insert(pos, Arrival{atTime, bytes, generation_});
  // Each arrival has its own event, which absorbs everything due by then; a later event may find
  // nothing new.
  loop_.schedule(atTime, [this, alive = alive_] {
    if (!*alive) return;
    absorbArrived();
    notifyReceive();
  });
}

void FakeSerialPort::absorbArrived() {
  while (!pending_.empty() && pending_.front().time <= loop_.now()) {
    Arrival a = std::move(pending_.front());
    pending_.pop_front();
    // Stale-generation arrivals, or ones reaching a closed or hung-up port, are removed but
    // discarded.
    if (a.generation == generation_ && open_ && !gone_) inbox_ += a.bytes;
  }
}

void FakeSerialPort::hangUp(double atTime) {
  loop_.schedule(atTime, [this, alive = alive_] {
    // A hang-up is ignored if the port is already closed or gone when it falls due.
    if (!*alive || !open_ || gone_) return;
    gone_ = true;
    cancelPending();
    if (onHangup_) onHangup_();
  });
}

void FakeSerialPort::notifyReceive() {
  if (!onReceive_ || inbox_.empty()) return;
  // A real loop does not re-enter the receive handler from a wait inside it;
  // bytes arriving meanwhile raise one more event after it returns.
  if (inReceive_) {
    notifyAgain_ = true;
    return;
  }
  inReceive_ = true;
  onReceive_();
  inReceive_ = false;
  if (notifyAgain_) {
    notifyAgain_ = false;
    // Posted, not called directly, so the extra event comes from the loop after the handler has
    // returned.
    loop_.post([this, alive = alive_] {
      if (*alive) notifyReceive();
    });
  }
}

std::string FakeSerialPort::readAll() {
  if (gone_) throw SerialError(kErrPortIo, "device went away");
  if (!open_) throw SerialError(kErrPortClosed, "port is closed");
  absorbArrived();
  // Cleared after the move so inbox_ is surely empty.
  std::string out = std::move(inbox_);
  inbox_.clear();
  return out;
}

}  // namespace dd::test

namespace dd::test {
void FakeSerialPort::cancelPending() {
  ++generation_;
  // Resetting lastArrival_ lets the next reply start from now instead of after the dropped pieces.
  lastArrival_ = 0;
}
}  // namespace dd::test
