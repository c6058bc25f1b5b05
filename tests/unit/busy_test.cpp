// Every guarded operation while another one holds the busy mark: it writes
// nothing, shows and asks nothing, changes nothing and leaves the mark to its
// holder. Each row is also run once with the mark free, to show the row does
// reach the instrument or the operator (a row that can do nothing anyway would
// prove nothing).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "face/FaceDriver.h"
#include "support/TestInstance.h"

namespace dd::test {
namespace {

// Backup file that the LoadParameter row reads, built from the source directory so the path does
// not depend on where the test runs.
const std::string kGolden = std::string(DD_SOURCE_DIR) + "/tests/data/backup_two_installed.bak";

// One table row. prepare runs before the mark is taken, in both the free run and the held runs, so
// entries are in place either way. act is the guarded call. refusedResult is compared with
// lastResult after a refused act, so rows whose act never assigns lastResult match the default
// true.
struct Guarded {
  const char* name;
  std::function<void(TestInstance&, FaceDriver&)> prepare;  // face entries and the like, before the mark is taken
  std::function<void(TestInstance&, FaceDriver&)> act;
  std::function<void(TestInstance&)> checkRefused;  // what this row adds to the common checks
  bool refusedResult = true;                        // what the call returns, for those that return something
};

// A connected three-grating instrument with a motorized double exit in use
// and a filter wheel.
void connect(TestInstance& t) {
  // Opens the scripted port before anything else; the SpecOpen row later checks that the open
  // count stays at this single open.
  t.port->open(1);
  ControlState& s = t.s();
  configureThreeGratings(s);
  s.IntComUsing = 1;
  s.StrSpecNo = "0501001";
  s.IntRunSpeed = 3;
  // These values all feed watched(), so a refused call that moved the drive, the exit or the speed
  // would show as a tuple difference.
  s.LngCurrentPos = 4242;
  s.IntDoubleOutStype = 1;
  s.LngDoubleOutCurPos = 100;
  s.IntFilterStatus = 1;
  s.IntFilterCounts = 6;
  // Face state that matches the double exit set above; it is set before any row's prepare runs.
  t.face().at("ChkUseDoubleOut").value = 1;
  t.face().at("OptOut", 0).value = 1;
}

// The state a refused operation must leave as it was.
auto watched(const ControlState& s) {
  // The tuple compares member by member with ==, so a change to any one of these fields fails a
  // single check; fields not listed here go unchecked.
  return std::make_tuple(s.LngCurrentPos, s.IntRunSpeed, s.IntCurrentGrating, s.IntDoubleOutStatus, s.LngDoubleOutAnchor,
                         s.LngDoubleOutCurPos, s.DblSwitchWaveL, s.IntFilterStatus, s.IntFilterCurrentCounts, s.StrSpecNo,
                         s.IntGratingCounts, s.LngSpecTotalSteps, s.GratingZeroPos, s.GratingEmendation,
                         s.IntPowerOnMode, s.LngPowerOnPos, s.BlnConnectStatus);
}

// What the last call that returns something returned.
bool lastResult = true;

// Builds a fresh table on each call. Each row's act then runs three times, each on its own
// TestInstance: once free and once for each way of holding the mark.
std::vector<Guarded> guardedOperations() {
  // Shared no-op prepare for rows that need no face entries before acting.
  auto none = [](TestInstance&, FaceDriver&) {};
  // An empty {} checkRefused adds nothing beyond the common checks, because the test skips an
  // empty std::function. Rows passing false as the fifth field assign lastResult in act, so their
  // refused run must see the call report failure.
  return {
      {"SpecOpen", none, [](TestInstance& t, FaceDriver&) { t.inst->conn.SpecOpen(1); },
       [](TestInstance& t) { EXPECT_EQ(t.port->openCount(), 1); }},
      {"StartRun", none, [](TestInstance& t, FaceDriver&) { t.inst->motion.StartRun(500); }, {}},
      {"ReAnchor", none, [](TestInstance& t, FaceDriver&) { t.inst->motion.ReAnchor(); }, {}},
      {"ChangeRunSpeed", none, [](TestInstance& t, FaceDriver&) { t.inst->motion.ChangeRunSpeed(7); }, {}},
      {"SetInstrumentType", none, [](TestInstance& t, FaceDriver&) { t.inst->setup.SetInstrumentType("123", "1"); },
       {}},
      {"SetSystemParamter", none, [](TestInstance& t, FaceDriver&) { t.inst->setup.SetSystemParamter(0, 1, 2, 3); },
       {}},
      {"SetNewInstrument", none, [](TestInstance& t, FaceDriver&) { t.inst->setup.SetNewInstrument(0, 1, 2, 3); },
       {}},
      {"SetNewGrating", none,
       [](TestInstance& t, FaceDriver&) { t.inst->setup.SetNewGrating(0, 1, 0, 1, 1200, 750); }, {}},
      {"SetRealyZeroPos", none, [](TestInstance& t, FaceDriver&) { t.inst->setup.SetRealyZeroPos(0, 1, 0); }, {}},
      {"SetRealyEmendation", none,
       [](TestInstance& t, FaceDriver&) { t.inst->setup.SetRealyEmendation(0, 1, 500, 500); }, {}},
      {"ChangeDoubleOutExport", none, [](TestInstance& t, FaceDriver&) { t.inst->exitPort.ChangeDoubleOutExport(1); },
       {}},
      {"MoveDoubleOutPos", none, [](TestInstance& t, FaceDriver&) { t.inst->exitPort.MoveDoubleOutPos(5); }, {}},
      {"SetDoubleOutAnchor", none, [](TestInstance& t, FaceDriver&) { t.inst->exitPort.SetDoubleOutAnchor(5); }, {}},
      {"SetDoubleOutSwitchWL", none, [](TestInstance& t, FaceDriver&) { t.inst->exitPort.SetDoubleOutSwitchWL(500); },
       {}},
      {"SetDoubleOut", none, [](TestInstance& t, FaceDriver&) { lastResult = t.inst->exitPort.SetDoubleOut(1) != kFalse; },
       {}, false},
      {"mirror buttons", none,
       [](TestInstance&, FaceDriver& d) {
         // All four clicks run in one act. The free run passes if any one of them writes or asks;
         // the held runs need every one of them to do nothing.
         d.click("CmdDoubleOutRel(0)");
         d.click("CmdDoubleOutRel(1)");
         d.click("CmdDoubleOutAim");
         d.click("CmdDoubleOutAdjust");
       },
       {}},
      {"LoadParameter", none,
       [](TestInstance& t, FaceDriver&) { lastResult = t.inst->backup.LoadParameter(kGolden); }, {}, false},
      {"load menu", none, [](TestInstance& t, FaceDriver&) { t.face().operatorClick("MnuLoadPara", -1); }, {}},
      {"filter wheel box", [](TestInstance& t, FaceDriver&) { t.s().BlnFilterChkArmed = kTrue; },
       [](TestInstance& t, FaceDriver&) { t.face().operatorClick("ChkOpenFilterWheel", -1); },
       [](TestInstance& t) { EXPECT_EQ(t.face().at("ChkOpenFilterWheel").value, 0); }},
      {"filter page buttons",
       [](TestInstance&, FaceDriver& d) {
         // Entered in prepare, before the mark is taken, so the free and held runs click with the
         // same values and only the mark differs.
         d.set("CboFilterCounts", "0");
         d.set("CboFilterUsed", "9");
       },
       [](TestInstance& t, FaceDriver&) {
         // The second click passes index 0, the first none; both must stay silent while the mark
         // is held.
         t.face().operatorClick("CmdFilterPosOK", -1);
         t.face().operatorClick("CmdFilterWorkWaveLOK", 0);
       },
       {}},
      {"system page button",
       [](TestInstance&, FaceDriver& d) {
         // This spec number differs as a string from the "0501001" that connect() stored, so a
         // held click that applied it would change StrSpecNo in watched().
         d.set("CboSpecNO", "501001");
         d.set("CboGratingCounts", "2");
         d.set("CboTotalSteps", "2304000");
         d.set("CboSpecModel", "DDAV123");
       },
       [](TestInstance&, FaceDriver& d) { d.click("CmdSpecParameterOK"); }, {}},
      {"grating page button", none, [](TestInstance&, FaceDriver& d) { d.click("CmdGratingParaOK(0)"); }, {}},
      {"power-on button", [](TestInstance& t, FaceDriver&) { t.face().setText("CboOpenPosGratingNo", -1, "4"); },
       [](TestInstance& t, FaceDriver&) { t.face().operatorClick("CmdOpenPosOK", -1); }, {}},
      {"ChangePowerOnPos", none, [](TestInstance& t, FaceDriver&) { t.inst->powerOn.ChangePowerOnPos(0, 1, 2, 3, 4); },
       {}},
  };
}

TEST(BusyMark, EveryGuardedOperationIsRefusedWhileAnotherHoldsIt) {
  // Operation takes the mark through acquireBusy, while VisibleMarkOnly only sets BlnBusy. The
  // second case checks that a mark set without acquireBusy still refuses the call.
  enum class Holder { Operation, VisibleMarkOnly };
  for (const Guarded& g : guardedOperations()) {
    SCOPED_TRACE(g.name);
    {
      // With the mark free the row does something: a line or a dialog.
      TestInstance t;
      FaceDriver d(t.face());
      connect(t);
      // Each written line gets OK, so the free run's commands receive a complete reply.
      t.port->answerEveryLine({"OK\r"});
      g.prepare(t, d);
      // Queues one Yes for any confirmation the row raises.
      t.dialogs.answerNext(Answer::Yes);
      // Drops what connect and prepare wrote, so only the act's own lines count.
      t.port->clearLog();
      g.act(t, d);
      // A second port open counts as well, since the SpecOpen row's visible effect is reopening
      // the port.
      EXPECT_TRUE(!t.port->writtenLines().empty() || !t.dialogs.prompts().empty() || !t.dialogs.texts().empty() ||
                  t.port->openCount() > 1)
          << "the row does nothing even when free";
    }
    // Each holder gets a fresh instance, so nothing carries over from the free run or the other
    // holder.
    for (Holder holder : {Holder::Operation, Holder::VisibleMarkOnly}) {
      SCOPED_TRACE(holder == Holder::Operation ? "held by an operation" : "mark set from outside");
      TestInstance t;
      FaceDriver d(t.face());
      connect(t);
      g.prepare(t, d);
      if (holder == Holder::Operation)
        t.ctx().acquireBusy();
      else
        t.s().BlnBusy = kTrue;
      // Read after the mark is taken, so whichever holder set it, this is the depth the refused
      // call must leave.
      const int depth = t.ctx().busyDepth;
      const auto before = watched(t.s());
      t.dialogs.answerNext(Answer::Yes);
      t.port->clearLog();
      // Reset so that rows which never assign lastResult compare true against their default
      // refusedResult.
      lastResult = true;
      g.act(t, d);
      EXPECT_EQ(lastResult, g.refusedResult);
      EXPECT_TRUE(t.port->writtenLines().empty()) << ::testing::PrintToString(t.port->writtenLines());
      EXPECT_TRUE(t.dialogs.texts().empty()) << ::testing::PrintToString(t.dialogs.texts());
      // The Yes queued above must still be waiting: a refused call asks nothing, so it consumes no
      // answer.
      EXPECT_EQ(t.dialogs.unusedAnswers(), 1);
      // The mark stays with its holder: the refused call may neither clear BlnBusy nor change the
      // depth.
      EXPECT_EQ(t.s().BlnBusy, kTrue);
      EXPECT_EQ(t.ctx().busyDepth, depth);
      EXPECT_TRUE(watched(t.s()) == before);
      if (g.checkRefused) g.checkRefused(t);
    }
  }
}

}  // namespace
}  // namespace dd::test
