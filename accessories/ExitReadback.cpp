/*
 * Reads the double exit state back from the instrument and mirrors it into ControlState and the
 * face. Each read-back sends a command on the context's channel, then parses s.StrReceiver or the
 * split reply with leadingNumber. It writes check boxes quietly, so their click handlers do
 * nothing. All of them do nothing unless IntDoubleOutStype is 1. GetDoubleOutSwitchStatus reports
 * a failure and gives back an outermost busy mark; the others fail silently.
 */
#include "accessories/ExitReadback.h"

#include <exception>
#include <string>

#include "core/FaceWrites.h"
#include "core/Conversion.h"
#include "link/Channel.h"
#include "state/NumericText.h"

namespace dd {

namespace {

// The exit read-backs act only on a motorized double exit; a failure is
// silent and what was read so far stays.
template <class F>
void onMotorizedExit(Context& ctx, F&& read) {
  // Any exception, including a parse or field lookup failure, ends the read at that step, and
  // earlier writes stay.
  if (ctx.s.IntDoubleOutStype != 1) return;
  try {
    read();
  } catch (const std::exception&) {
  }
}

}  // namespace

void ExitReadback::GetDoubleOutSwitchStatus() {
  ControlState& s = ctx_.s;
  if (s.IntDoubleOutStype != 1) return;
  try {
    ctx_.chan->send("c");
    ctx_.chan->DelayRun();
    s.IntSwitchExport = toInt16(leadingNumber(s.StrReceiver));
    checkQuietly(ctx_, "ChkSwitchExport", -1, s.IntSwitchExport);
    // The box is read back after checkQuietly, so the enabled state follows the value shown.
    const bool on = ctx_.face.at("ChkSwitchExport").value != 0;
    ctx_.face.setEnabled("TxtSwitchWL", on);
    ctx_.face.setEnabled("CmdSwitchSet", on);
    // An operation that called this still holds the mark until its own end.
    ctx_.clearBusyIfOutermost();
  } catch (const std::exception&) {
    ctx_.clearBusyIfOutermost();
    ctx_.say(opError("GetDoubleOutSwitchStatus"));
  }
}

void ExitReadback::Ask_DoubleOutPos() {
  ControlState& s = ctx_.s;
  onMotorizedExit(ctx_, [&] {
    ctx_.chan->sendWait("T");
    // LngDoubleOutCurPos is the base that the relative mirror moves in the panel add to or
    // subtract from.
    s.LngDoubleOutCurPos = toInt32(leadingNumber(s.StrReceiver));
    ctx_.face.setCaption("LblDoubleOutPos", -1, std::to_string(s.LngDoubleOutCurPos));
  });
}

void ExitReadback::Ask_DoubleOutPara() {
  ControlState& s = ctx_.s;
  onMotorizedExit(ctx_, [&] {
    // After "Q", the reply to "W" holds the anchor position, which is copied into the anchor box.
    ctx_.chan->sendWait("Q");
    ctx_.chan->sendWait("W");
    s.LngDoubleOutAnchor = toInt32(leadingNumber(s.StrReceiver));
    ctx_.face.setText("TxtDoubleOutAnchor", std::to_string(s.LngDoubleOutAnchor));
    ctx_.chan->sendWait("A");
    // The switch position is the first field of the "A" reply; an empty reply throws from at and
    // ends the read.
    const auto& f = ctx_.chan->splitReply();
    // The instrument keeps one switch position per grating; grating 1's is the one shown.
    const i32 p = toInt32(leadingNumber(f.at(0)));
    s.DblSwitchWaveL = ctx_.conv->DblPosToWaveL(1, p);
    ctx_.face.setText("TxtSwitchWL", plainDecimal(s.DblSwitchWaveL));
    // "E" closes the query that "Q" opened, matching the Q … E pairs of the other settings
    // exchanges.
    ctx_.chan->sendWait("E");
  });
}

void ExitReadback::Ask_DoubleOutState() {
  ControlState& s = ctx_.s;
  onMotorizedExit(ctx_, [&] {
    ctx_.chan->sendWait("d");
    checkQuietly(ctx_, "ChkUseDoubleOut", -1, leadingNumber(s.StrReceiver) != 0 ? 1 : 0);
    ShowDoubleOutEnabled();
    ctx_.chan->sendWait("t");
    s.IntDoubleOutStatus = toInt16(leadingNumber(s.StrReceiver));
    // A reply of 0 or 1 selects that exit. Any other value is stored as 2 and leaves both options
    // unchecked.
    if (s.IntDoubleOutStatus == 0 || s.IntDoubleOutStatus == 1) {
      selectQuietly(ctx_, "OptOut", s.IntDoubleOutStatus);
    } else {
      s.IntDoubleOutStatus = 2;
      checkQuietly(ctx_, "OptOut", 0, 0);
      checkQuietly(ctx_, "OptOut", 1, 0);
    }
  });
}

void ExitReadback::ShowDoubleOutEnabled() {
  if (ctx_.s.IntDoubleOutStype != 1) return;
  const int v = ctx_.face.at("ChkUseDoubleOut").value;
  if (v == 2) return;  // grayed: leave as is
  const bool on = v == 1;
  ctx_.face.setEnabled("Frame7", on);
  ctx_.face.setEnabled("Frame4", on);
  ctx_.face.setEnabled("ChkSwitchExport", on);
}

}  // namespace dd
