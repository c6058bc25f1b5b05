#include "drive/Motion.h"

#include <exception>
#include <optional>
#include <string>

#include "accessories/ExitPort.h"
#include "accessories/ExitReadback.h"
#include "core/FaceWrites.h"
#include "core/Conversion.h"
#include "drive/DriveReadback.h"
#include "link/Channel.h"

namespace dd {

namespace {

const Text kStopRefused{"在光谱仪重新定位以及切换光栅的过程中，不允许执行停止命令！",
                        "The stop command is not allowed during repositioning and grating switching."};
const Text kWrongGrating{"选择的光栅号不对！！", "The selected grating number is not correct."};
const Text kWrongParams{"错误的参数！！", "The parameters are not correct. !"};
const Text kNotInstalled{"选择了没有安装的光栅号！！", "The selected grating is not existed."};

// Run-face controls that stay off while the drive re-anchors.
const char* const kReAnchorLocked[] = {"CmdWaveLHandPlus", "CmdWaveLHandSub",    "Frame4",
                                       "CmdRelativeAddRun", "CmdRelativeCutRun", "CmdAbsoluteWaveLRun",
                                       "CmdToZero",         "CmdStopRun",         "Frame7",
                                       "CboSpeed",          "ChkUseDoubleOut"};
const char* const kReAnchorFreed[] = {"CmdWaveLHandSub",   "CmdWaveLHandPlus",    "CmdRelativeAddRun",
                                      "CmdRelativeCutRun", "CmdAbsoluteWaveLRun", "CmdToZero",
                                      "CmdStopRun",        "Frame7",              "CboSpeed"};

}  // namespace

void Motion::StartRun(double dblTargetWaveL) {
  ControlState& s = ctx_.s;
  MoveRecord rec;
  rec.started = true;
  rec.targetNm = dblTargetWaveL;
  if (s.BlnBusy == kTrue) {
    // Refused; the record of a move still under way stays as it is.
    rec.refused = true;
    if (!current_) last_ = rec;
    return;
  }
  struct Current {
    Motion& m;
    MoveRecord& rec;
    MoveRecord* outer;
    Current(Motion& mo, MoveRecord& r) : m(mo), rec(r), outer(mo.current_) { m.current_ = &rec; }
    ~Current() {
      m.current_ = outer;
      m.last_ = rec;
    }
  } current(*this, rec);
  HeldMark busy(ctx_);
  try {
    // A target that cannot be placed on this grating is not run to at all.
    const std::optional<i32> pos = ctx_.conv->tryWaveLToPos(s.IntCurrentGrating, dblTargetWaveL);
    if (!pos) {
      rec.refused = true;
      return;
    }
    ctx_.chan->send("B" + std::to_string(*pos), 2);
    rec.sent = true;
    followMove();
    ctx_.readback->readGrating(Wait::DelayRun);
    ctx_.readback->readPosition(Wait::DelayRun);
    rec.readBack = true;
    // The mark stays until the exit state has been read too, so nothing starts in between.
    if (ctx_.face.at("ChkUseDoubleOut").value == 1 && s.IntDoubleOutStype == 1) {
      ctx_.exitReadback->Ask_DoubleOutState();
      s.StrReceiver.clear();
    }
  } catch (const std::exception&) {
    // No message: the read-back state shows where the drive stands.
  }
}

const Text& Motion::stopRefusedText() { return kStopRefused; }

StopOutcome Motion::StopRun() { return note(stopRule()); }

StopOutcome Motion::stopRule() {
  ControlState& s = ctx_.s;
  if (s.BlnBusy == kTrue && s.BlnStopLocked == kTrue) {
    ctx_.say(kStopRefused);
    // One refusal spends the lock; a second request is sent.
    s.BlnStopLocked = kFalse;
    return StopOutcome::Refused;
  }
  if (moveWaits_ > 0) return sendStop();
  if (s.BlnBusy == kFalse) return StopOutcome::NothingToStop;
  // The move is over and its read-backs run: they are left to get their replies.
  return endSilentReadback();
}

StopOutcome Motion::hostStop() {
  const StopOutcome r = stopRule();
  if (r != StopOutcome::NothingToStop || ctx_.s.BlnBusy == kTrue) return note(r);
  // No operation holds the mark: a host's pause may be ended, and a read-back
  // made outside any operation is treated as inside one.
  switch (ctx_.chan->currentWait()) {
    case Channel::WaitKind::Pause:
      ctx_.chan->endCurrentWait();
      return note(StopOutcome::WaitEnded);
    case Channel::WaitKind::Reply:
      return note(endSilentReadback());
    default:
      return note(StopOutcome::NothingToStop);
  }
}

StopOutcome Motion::sendStop() {
  try {
    // No wait here: the operation whose move runs gets the rest of the stream.
    ctx_.chan->send("*", 2);
    ctx_.s.StrReceiver.clear();
    if (current_) current_->stopMade = true;
    return StopOutcome::Sent;
  } catch (const std::exception&) {
    ctx_.clearBusyIfOutermost();
    ctx_.say(opError("StopRun"));
    return StopOutcome::Refused;
  }
}

StopOutcome Motion::endSilentReadback() {
  // A reply still arriving is never cut; one that has not come for this long
  // would otherwise hold the wait to its limit.
  constexpr double kSilentFor = 2.0;
  if (ctx_.s.IntReceiveMode != 1 || ctx_.chan->currentWait() != Channel::WaitKind::Reply ||
      ctx_.chan->quietFor() < kSilentFor)
    return StopOutcome::NothingToStop;
  ctx_.chan->endCurrentWait();
  if (current_) current_->stopMade = true;
  return StopOutcome::SilentWaitEnded;
}

void Motion::armStop(std::function<void(StopOutcome)> done) { armed_.push_back(std::move(done)); }

void Motion::disarm() {
  auto armed = std::move(armed_);
  armed_.clear();
  for (auto& done : armed) done(StopOutcome::NothingToStop);
}

void Motion::ReAnchor() {
  ControlState& s = ctx_.s;
  Face& f = ctx_.face;
  if (s.BlnBusy == kTrue) return;
  HeldMark busy(ctx_);
  s.BlnStopLocked = kTrue;
  auto freeControls = [&] {
    for (const char* name : kReAnchorFreed) f.setEnabled(name, true);
    for (int i = 0; i < 3; ++i) f.setEnabled("OptGrating", i, true);
    applyExitEnableRule();
  };
  try {
    // Re-anchoring brings the mirror to exit 0; no exit command goes out for it.
    selectQuietly(ctx_, "OptOut", 0);
    for (const char* name : kReAnchorLocked) f.setEnabled(name, false);
    for (int i = 0; i < 3; ++i) f.setEnabled("OptGrating", i, false);
    f.setText("TxtWaveLDisplay", "Waiting...");
    f.setText("TxtGaratingDisplay", "");

    ctx_.chan->send("H", 1);
    followMove();

    freeControls();
    ctx_.readback->readGrating(Wait::Delay);
    ctx_.readback->readPosition(Wait::Delay);
    s.BlnStopLocked = kFalse;
  } catch (const std::exception&) {
    try {
      freeControls();
    } catch (const std::exception&) {
    }
    busy.release();
    s.BlnStopLocked = kFalse;
    ctx_.say(opError("ReAnchor"));
  }
}

void Motion::ChangeGrating(i16 Grating) {
  ControlState& s = ctx_.s;
  // No busy test: a grating change may be asked for at any time.
  HeldMark busy(ctx_);
  s.BlnStopLocked = kTrue;
  auto refuse = [&](const Text& why) {
    ctx_.say(why);
    busy.release();
    s.BlnStopLocked = kFalse;
  };
  try {
    if ((s.IntGratingCounts == 3 && (Grating < 1 || Grating > 3)) ||
        (s.IntGratingCounts == 2 && (Grating < 1 || Grating > 2))) {
      refuse(kWrongGrating);
      return;
    }
    if (s.IntGratingCounts != 2 && s.IntGratingCounts != 3) ctx_.say(kWrongParams);
    // A number outside 1..3 here fails as an index outside the array.
    if (s.GratingInstalled.at(static_cast<std::size_t>(Grating - 1)) == kFalse) {
      refuse(kNotInstalled);
      return;
    }

    ctx_.chan->send("G" + std::to_string(Grating), 2);
    followMove();

    s.IntReceiveMode = 1;
    if (ctx_.port) ctx_.port->setThreshold(1);
    ctx_.readback->readGrating(Wait::Delay);
    ctx_.readback->readPosition(Wait::Delay);
    // Its clearing of the mark is left to us (we are the outer holder).
    ctx_.exitPort->SetSwitchExport(s.IntSwitchExport);
    s.BlnStopLocked = kFalse;
  } catch (const std::exception&) {
    busy.release();
    s.BlnStopLocked = kFalse;
    ctx_.say(opError("ChangeGrating"));
  }
}

void Motion::ChangeRunSpeed(i16 speed) {
  ControlState& s = ctx_.s;
  if (s.BlnBusy == kTrue) return;
  HeldMark busy(ctx_);
  try {
    ctx_.chan->send("V" + std::to_string(speed), 1);
    ctx_.chan->Delay();
    if (s.StrReceiver == "OK\r") s.IntRunSpeed = speed;
  } catch (const std::exception&) {
    busy.release();
    ctx_.say(opError("ChangeRunSpeed"));
  }
}

void Motion::followMove() {
  struct Scope {
    int& n;
    explicit Scope(int& c) : n(c) { ++n; }
    ~Scope() { --n; }
  } scope(moveWaits_);
  ++streamsBegun_;
  if (!armed_.empty()) {
    // A stop that came before the stream began goes out with its first byte.
    auto armed = std::move(armed_);
    armed_.clear();
    const StopOutcome r = StopRun();
    for (auto& done : armed) done(r);
  }
  ctx_.chan->DelayRun();
}

void Motion::applyExitEnableRule() {
  Face& f = ctx_.face;
  f.setEnabled("ChkUseDoubleOut", ctx_.s.IntDoubleOutStype == 1);
  const bool inUse = f.at("ChkUseDoubleOut").value == 1;
  f.setEnabled("Frame4", inUse);
  f.setEnabled("Frame7", inUse);
}

}  // namespace dd
