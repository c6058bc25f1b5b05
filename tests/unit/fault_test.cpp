// Faults on the line, one table per kind of operation, on the scripted port and
// the virtual clock: no answer, an error code in place of a reply, a reply
// split at every byte boundary, dropped progress bytes, a hang-up, a late reply.
// For every case the operation ends within its time limit, the busy mark ends
// clear, no message is shown twice, the state holds only values the instrument
// reported, and a clean exchange afterwards reads exactly what a clean run reads
// (so nothing of the faulty exchange is taken for a later command's answer).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/Conversion.h"
#include "link/Channel.h"
#include "connection/Connection.h"
#include "support/TestInstance.h"

namespace dd::test {
namespace {

using Snapshot = std::map<std::string, std::string>;
using Replies = std::map<std::string, std::vector<Piece>>;

const std::string kLost = "与光谱仪的连接已断开！";

constexpr long kPieceSteps = 4 * 64;  // one piece of the clean move's progress bytes
constexpr long kStreamSteps = 5 * kPieceSteps;

// A three-grating instrument with the motorized exit, standing at 500 nm.
Replies instrument() {
  const Piece steps(std::string(4, '\x40'));
  const std::vector<Piece> stream = {steps, steps, steps, steps, steps, std::string("\0OK\r", 4)};
  return {
      {"?", {"DDMC0302\r1\rOK\r"}},
      {"Q", {"OK\r"}},
      {"L", {"0501007\r3\r2304000\r0\rOK\r"}},
      {"T01", {"0\r1666666\r1200\r750\rOK\r"}},
      {"T02", {"768000\r3333333\r600\r750\rOK\r"}},
      {"T03", {"1536000\r6666666\r300\r750\rOK\r"}},
      {"P", {"1\r111729\r880000\r1650000\r111729\rOK\r"}},
      {"F", {"1\r6\r1000\r12800\r0\r2133\r4266\r6400\r8533\r10666\rOK\r"}},
      {"p38", {"2\r70845\r1\r119830\r2\rOK\r"}},
      {"E", {"OK\r"}},
      {"W", {"144000\rOK\r"}},
      {"A", {"111729\r880000\r1650000\rOK\r"}},
      {"T", {"1234\rOK\r"}},
      {"d", {"0\rOK\r"}},
      {"t", {"0\rOK\r"}},
      {"c", {"0\rOK\r"}},
      {"v", {"12\rOK\r"}},
      {"g", {"1\rOK\r"}},
      {"b", {"111729\rOK\r"}},
      {"B149999", stream},
      {"G2", stream},
      {"H", {"OK\r"}},
      {"V7", {"OK\r"}},
      {"S", {"OK\r"}},
      {"E01", {"OK\r"}},
      {"w0", {"OK\r"}},
      {"C0", {"OK\r"}},
  };
}
// What the instrument says once the drive has moved (to 149999, or to grating 2).
void moved(Replies& r, const std::string& grating, const std::string& pos) {
  r["g"] = {grating + "\rOK\r"};
  r["b"] = {pos + "\rOK\r"};
}

// Everything the instrument reports that the component keeps.
Snapshot snapshot(TestInstance& t) {
  const ControlState& s = t.s();
  Snapshot m;
  auto put = [&](const std::string& k, const auto& v) {
    std::ostringstream o;
    o.precision(17);
    o << v;
    m[k] = o.str();
  };
  put("IntSpecType", s.IntSpecType);
  put("IntDoubleOutStype", s.IntDoubleOutStype);
  put("StrSpecNo", s.StrSpecNo);
  put("IntGratingCounts", s.IntGratingCounts);
  put("LngSpecTotalSteps", s.LngSpecTotalSteps);
  put("IntGratingDeskNo", s.IntGratingDeskNo);
  for (int j = 0; j < 3; ++j) {
    const std::string i = "(" + std::to_string(j) + ")";
    put("GratingZeroPos" + i, s.GratingZeroPos[j]);
    put("GratingEmendation" + i, s.GratingEmendation[j]);
    put("GratingLines" + i, s.GratingLines[j]);
    put("GratingBlazeWaveL" + i, s.GratingBlazeWaveL[j]);
    put("GratingSwitchPos" + i, s.GratingSwitchPos[j]);
  }
  put("IntPowerOnMode", s.IntPowerOnMode);
  put("LngPowerOnPos", s.LngPowerOnPos);
  put("IntFilterStatus", s.IntFilterStatus);
  put("IntFilterCounts", s.IntFilterCounts);
  put("LngFilterTotalSteps", s.LngFilterTotalSteps);
  for (int j = 0; j < 9; ++j) put("FilterPos(" + std::to_string(j) + ")", s.FilterPos[j]);
  put("LngDoubleOutAnchor", s.LngDoubleOutAnchor);
  put("LngDoubleOutCurPos", s.LngDoubleOutCurPos);
  put("IntDoubleOutStatus", s.IntDoubleOutStatus);
  put("IntRunSpeed", s.IntRunSpeed);
  put("IntCurrentGrating", s.IntCurrentGrating);
  put("LngCurrentPos", s.LngCurrentPos);
  return m;
}

struct Op {
  const char* name;
  bool needsOpen;
  std::function<void(TestInstance&)> run;
  std::function<void(Replies&)> cleanAfter;  // how the instrument answers once the op is done
};

const std::vector<Op>& operations() {
  static const std::vector<Op> ops = {
      {"SpecOpen", false, [](TestInstance& t) { t.ctx().conn->SpecOpen(1); }, [](Replies&) {}},
      {"StartRun", true, [](TestInstance& t) { t.ctx().motion->StartRun(t.ctx().conv->DblPosToWaveL(1, 150000)); },
       [](Replies& r) { moved(r, "1", "149999"); }},
      {"ChangeGrating", true, [](TestInstance& t) { t.ctx().motion->ChangeGrating(2); },
       [](Replies& r) { moved(r, "2", "880000"); }},
      {"ReAnchor", true, [](TestInstance& t) { t.ctx().motion->ReAnchor(); }, [](Replies&) {}},
      {"ChangeRunSpeed", true, [](TestInstance& t) { t.ctx().motion->ChangeRunSpeed(7); },
       [](Replies& r) { r["v"] = {"7\rOK\r"}; }},
  };
  return ops;
}

const Op& op(const std::string& name) {
  for (const auto& o : operations())
    if (name == o.name) return o;
  throw std::logic_error(name);
}

void serve(FakeSerialPort& port, const Replies& r) {
  port.clearResponses();
  port.setLenient(true);
  for (const auto& [line, reply] : r) port.respond(line, reply);
}

struct Outcome {
  Snapshot before, after, recovered;
  std::vector<std::string> messages;
  double seconds = 0;
  std::vector<std::string> lines;
  Bool16 busy = 0;
  int busyDepth = 0;
};

// Opens (when the operation needs it), runs the operation against `faulty`,
// then reads everything back from a clean instrument.
Outcome runCase(const Op& o, const std::function<void(Replies&)>& fault,
            const std::function<void(TestInstance&)>& during = {}) {
  TestInstance t;
  Replies clean = instrument();
  if (o.needsOpen) {
    serve(*t.port, clean);
    t.ctx().conn->SpecOpen(1);
    EXPECT_EQ(t.s().BlnConnectStatus, kTrue);
    t.dialogs.clear();
  }
  Outcome r;
  r.before = snapshot(t);
  o.cleanAfter(clean);  // from here on the instrument answers as after the operation
  Replies faulty = clean;
  fault(faulty);
  auto restart = [&](const Replies& rs) {
    t.port->clearLog();
    serve(*t.port, rs);
  };
  restart(faulty);
  if (during) during(t);
  const double t0 = t.loop.now();
  o.run(t);
  r.seconds = t.loop.now() - t0;
  r.lines = t.port->writtenLines();
  r.busy = t.s().BlnBusy;
  r.busyDepth = t.ctx().busyDepth;
  t.loop.runFor(3.0);  // whatever was still on its way arrives; posted reports run
  r.messages = t.dialogs.texts();
  r.after = snapshot(t);

  // Recovery: a clean instrument, read back in full.
  restart(clean);
  t.ctx().conn->SpecClose();
  t.ctx().conn->SpecOpen(1);
  r.recovered = snapshot(t);
  return r;
}

Snapshot reference(const Op& o, Snapshot* recovered = nullptr) {
  Outcome r = runCase(o, [](Replies&) {});
  EXPECT_TRUE(r.messages.empty()) << o.name << ": " << ::testing::PrintToString(r.messages);
  if (recovered) *recovered = r.recovered;
  return r.after;
}

// Values the instrument did send that are not the clean run's result: the
// digits of an error code where a reply is read digit by digit ("E05" read as a
// position gives 5, as a grating number 0), and the count the run stream built
// when the read-back after a move gets no usable answer.
bool alsoReported(const std::string& key, const std::string& value, const Snapshot& before, const std::string& code) {
  auto keep = [&](const char* allowed) {
    std::string d;
    for (char c : code)
      if (std::string(allowed).find(c) != std::string::npos) d += c;
    return d.empty() ? std::string("-") : std::to_string(std::stoi(d));
  };
  if (key == "IntCurrentGrating" && !code.empty()) return value == keep("0123");
  if (key == "LngCurrentPos") {
    if (!code.empty() && value == keep("0123456789")) return true;
    // Any whole number of the stream's pieces (a move cut short by a hang-up).
    const long moved = std::stol(value) - std::stol(before.at(key));
    return moved >= 0 && moved <= kStreamSteps && moved % kPieceSteps == 0;
  }
  return false;
}

// The longest wait a line may get: moves, re-anchoring, exit switching and the
// read-backs right after a move wait up to a thousand seconds, the rest two.
double limitFor(const Op& o, const std::string& line) {
  const char c = line.empty() ? ' ' : line[0];
  if (c == 'B' || c == 'G' || c == 'H' || c == 'c' || c == 'w') return 1000.0;
  if (std::string(o.name) == "StartRun" && (line == "g" || line == "b")) return 1000.0;
  return 2.0;
}

void checkRun(const std::string& label, const Op& o, const Outcome& r, const Snapshot& ref, const Snapshot& refRecovered,
              const std::set<std::string>& allowedMessages, const std::string& code = "") {
  SCOPED_TRACE(label);
  double limit = 0.1;
  for (const auto& l : r.lines) limit += limitFor(o, l);
  EXPECT_LE(r.seconds, limit);
  EXPECT_EQ(r.busy, kFalse);
  EXPECT_EQ(r.busyDepth, 0);
  std::set<std::string> seen;
  for (const auto& m : r.messages) {
    EXPECT_TRUE(seen.insert(m).second) << "shown twice: " << m;
    EXPECT_TRUE(allowedMessages.count(m)) << "unexpected message: " << m;
  }
  for (const auto& [key, value] : r.after) {
    const bool ok = value == r.before.at(key) || value == ref.at(key) || alsoReported(key, value, r.before, code);
    EXPECT_TRUE(ok) << key << " = " << value << " (before " << r.before.at(key) << ", reported " << ref.at(key) << ")";
  }
  EXPECT_EQ(r.recovered, refRecovered);
}

// A grating number the instrument did not give makes the conversion of the
// position read with it say so too (then the open fails on it).
const std::set<std::string> kOpenMessages = {"SpecOpen发生错误！", "Ask_WaveLGrating_Speed错误！！",
                                             "未找到光谱仪参数！", "dblPosToWaveL发生错误！",
                                             // its own, when the line dies under the exit-switch read-back
                                             "GetDoubleOutSwitchStatus发生错误！", kLost};
std::set<std::string> messagesOf(const Op& o) {
  if (std::string(o.name) == "SpecOpen") return kOpenMessages;
  return {std::string(o.name) + "发生错误！", kLost};
}

// The lines each operation sends to a clean instrument.
std::vector<std::string> linesOf(const Op& o) {
  TestInstance t;
  serve(*t.port, instrument());
  if (o.needsOpen) t.ctx().conn->SpecOpen(1);
  t.port->clearLog();
  o.run(t);
  std::vector<std::string> out;
  for (const auto& l : t.port->writtenLines())
    if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
  return out;
}

TEST(FaultTable, NoAnswerToEachCommandOfEachOperation) {
  for (const auto& o : operations()) {
    Snapshot refRecovered;
    const Snapshot ref = reference(o, &refRecovered);
    for (const std::string& line : linesOf(o)) {
      const Outcome r = runCase(o, [&](Replies& rs) { rs[line] = {}; });
      checkRun(std::string(o.name) + ": no answer to " + line, o, r, ref, refRecovered, messagesOf(o));
    }
  }
}

TEST(FaultTable, AnErrorCodeInPlaceOfEachReply) {
  for (const auto& o : operations()) {
    Snapshot refRecovered;
    const Snapshot ref = reference(o, &refRecovered);
    for (const std::string& line : linesOf(o)) {
      for (int e = 1; e <= 8; ++e) {
        const std::string code = "E0" + std::to_string(e);
        const Outcome r = runCase(o, [&](Replies& rs) { rs[line] = {code + "\r"}; });
        checkRun(std::string(o.name) + ": " + code + " for " + line, o, r, ref, refRecovered, messagesOf(o), code);
      }
    }
  }
}

// Every reply of an open split in two at the same offset: the pieces join into
// exactly the clean result, whatever the boundary.
TEST(FaultTable, SpecOpenRepliesSplitAtEveryByteBoundary) {
  const Op& o = op("SpecOpen");
  Snapshot refRecovered;
  const Snapshot ref = reference(o, &refRecovered);
  std::size_t longest = 0;
  for (const auto& [line, reply] : instrument()) longest = std::max(longest, reply.empty() ? 0 : reply[0].bytes.size());
  for (std::size_t k = 1; k < longest; ++k) {
    const Outcome r = runCase(o, [&](Replies& rs) {
      for (auto& [line, reply] : rs) {
        if (reply.size() != 1 || reply[0].bytes.size() <= k) continue;
        const std::string b = reply[0].bytes;
        reply = {b.substr(0, k), b.substr(k)};
      }
    });
    SCOPED_TRACE("split at " + std::to_string(k));
    EXPECT_TRUE(r.messages.empty()) << ::testing::PrintToString(r.messages);
    EXPECT_EQ(r.after, ref);
    EXPECT_EQ(r.busy, kFalse);
  }
}

TEST(FaultTable, ProgressBytesDroppedInAMoveAreCorrectedByTheReadBack) {
  const Op& o = op("StartRun");
  Snapshot refRecovered;
  const Snapshot ref = reference(o, &refRecovered);
  for (int kept : {0, 1, 7, 19}) {
    const Outcome r = runCase(o, [&](Replies& rs) {
      rs["B149999"] = {std::string(static_cast<std::size_t>(kept), '\x40') + std::string("\0OK\r", 4)};
      moved(rs, "1", "149999");
    });
    SCOPED_TRACE(kept);
    EXPECT_EQ(r.after, ref);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_LT(r.seconds, 0.5);
  }
}

// The device goes at a tenth, half and nine tenths of the clean operation's time:
// the operation ends, the loss is said once, and the next open works.
TEST(FaultTable, HangUpMidMoveAndMidOpen) {
  for (const char* name : {"SpecOpen", "StartRun", "ChangeGrating", "ReAnchor"}) {
    const Op& o = op(name);
    Snapshot refRecovered;
    const Snapshot ref = reference(o, &refRecovered);
    const Outcome clean = runCase(o, [](Replies&) {});
    for (double part : {0.1, 0.5, 0.9}) {
      const Outcome r = runCase(o, [](Replies&) {},
                            [&](TestInstance& t) { t.port->hangUp(t.loop.now() + part * clean.seconds); });
      const std::string label = std::string(name) + ": hang-up at " + std::to_string(part);
      checkRun(label, o, r, ref, refRecovered, messagesOf(o));
      EXPECT_EQ(std::count(r.messages.begin(), r.messages.end(), kLost), 1) << label;
    }
  }
}

// The last reply of an operation comes after its wait ended: the next command
// (the open that reads everything back) never takes it for its own.
TEST(FaultTable, ALateReplyIsNeverTakenForTheNextCommand) {
  for (const auto& o : operations()) {
    Snapshot refRecovered;
    const Snapshot ref = reference(o, &refRecovered);
    const std::string last = linesOf(o).back();
    const Outcome r = runCase(o, [&](Replies& rs) {
      std::vector<Piece> late{after(2.5)};
      for (const auto& p : rs[last]) late.push_back(p);
      rs[last] = late;
    });
    checkRun(std::string(o.name) + ": late reply to " + last, o, r, ref, refRecovered, messagesOf(o));
  }
}

}  // namespace
}  // namespace dd::test
