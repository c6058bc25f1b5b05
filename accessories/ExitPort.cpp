#include "accessories/ExitPort.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accessories/ExitReadback.h"
#include "core/FaceWrites.h"
#include "core/Conversion.h"
#include "link/Channel.h"
#include "state/NumericText.h"

namespace dd {

void ExitPort::ChangeDoubleOutExport(i16 Index) {
  ControlState& s = ctx_.s;
  if (s.BlnBusy == kTrue || s.IntDoubleOutStype != 1) return;
  HeldMark busy(ctx_);
  try {
    ctx_.chan->send(Index == 0 ? "w0" : "w1");
    ctx_.chan->DelayRun();
    // A manual choice may have changed the instrument's automatic switching.
    ctx_.exitReadback->GetDoubleOutSwitchStatus();
    ctx_.exitReadback->Ask_DoubleOutState();
    ctx_.exitReadback->Ask_DoubleOutPos();
  } catch (const std::exception&) {
    busy.release();
    ctx_.say(opError("ChangeDoubleOutExport"));
  }
}

void ExitPort::MoveDoubleOutPos(i32 lngPos) {
  // Sent for every exit type: the mirror may be moved by hand on any instrument.
  if (ctx_.s.BlnBusy == kTrue) return;
  HeldMark busy(ctx_);
  try {
    ctx_.chan->send("W" + std::to_string(lngPos));
    ctx_.chan->DelayRun();
    ctx_.exitReadback->Ask_DoubleOutPos();
  } catch (const std::exception&) {
    busy.release();
    ctx_.say(opError("ChangeMirror"));
  }
}

void ExitPort::SetDoubleOutAnchor(i32 lngPos) {
  ControlState& s = ctx_.s;
  if (s.BlnBusy == kTrue) return;
  HeldMark busy(ctx_);
  try {
    if (lngPos == INT32_MIN) throw std::overflow_error("no 32-bit absolute value");
    ctx_.chan->sendWait("S");
    ctx_.chan->sendWait("W" + std::to_string(std::abs(lngPos)));
    ctx_.chan->sendWait("E" + std::to_string(s.IntGratingDeskNo) + "1");
    ctx_.exitReadback->Ask_DoubleOutPara();
  } catch (const std::exception&) {
    busy.release();
    ctx_.say(opError("SetDoubleOutAnchor"));
  }
}

void ExitPort::SetDoubleOutSwitchWL(double WaveLength) {
  ControlState& s = ctx_.s;
  if (s.BlnBusy == kTrue) return;
  HeldMark busy(ctx_);
  try {
    // One drive position per installed grating, all computed before anything is
    // sent: one that cannot be computed ends the operation with its message alone.
    std::vector<i32> positions;
    for (i16 g = 1; g <= 3; ++g) {
      if (s.GratingInstalled[static_cast<std::size_t>(g - 1)] == kFalse) continue;
      const std::optional<i32> pos = ctx_.conv->tryWaveLToPos(g, WaveLength);
      if (!pos) return;
      positions.push_back(*pos);
    }
    ctx_.chan->sendWait("S");
    // Only the first position carries the letter.
    std::string prefix = "A";
    for (const i32 pos : positions) {
      ctx_.chan->sendWait(prefix + std::to_string(pos));
      prefix.clear();
    }
    ctx_.chan->Delay();
    ctx_.chan->sendWait("E01");
    ctx_.exitReadback->Ask_DoubleOutPara();
    ctx_.exitReadback->Ask_DoubleOutState();
  } catch (const std::exception&) {
    busy.release();
    ctx_.say(opError("SetDoubleOutSwitchWL"));
  }
}

Bool16 ExitPort::SetDoubleOut(i16 Index) {
  ControlState& s = ctx_.s;
  if (s.IntDoubleOutStype != 1 || s.BlnBusy == kTrue) return kFalse;
  // A failure goes to the caller; the mark is given back on the way out.
  HeldMark busy(ctx_);
  ctx_.chan->sendWait("D" + std::to_string(Index));
  ctx_.chan->sendWait("d");
  checkQuietly(ctx_, "ChkUseDoubleOut", -1, leadingNumber(s.StrReceiver) != 0 ? 1 : 0);
  return kFalse;
}

void ExitPort::SetSwitchExport(i16 n) {
  ControlState& s = ctx_.s;
  if (s.IntDoubleOutStype != 1) return;
  try {
    if (n == 1) {
      ctx_.chan->send("C1");
      ctx_.chan->DelayRun();
      if (s.StrReceiver.empty()) ctx_.say(Text{"strreceiver为空", "strreceiver returns a null value."});
      if (s.StrReceiver != "OK\r") return;
      checkQuietly(ctx_, "ChkSwitchExport", -1, 1);
      s.IntSwitchExport = 1;
    } else {
      ctx_.chan->send("C0");
      ctx_.chan->Delay();
      if (s.StrReceiver != "OK\r") return;
      checkQuietly(ctx_, "ChkSwitchExport", -1, 0);
      s.IntSwitchExport = 0;
    }
    // Does not hold the mark itself; inside another operation that one keeps it.
    ctx_.clearBusyIfOutermost();
    ctx_.exitReadback->Ask_DoubleOutState();
  } catch (const std::exception&) {
    ctx_.clearBusyIfOutermost();
    ctx_.say(opError("SetSwitchExport"));
  }
}

}  // namespace dd
