/*
 * Handlers of the run face turn presses, clicks and speed entries into Motion calls, gated on
 * BlnConnectStatus, BlnBusy and, for the target and increment buttons, the module's
 * BlnRunClickReady flag. Each run handler first checks the target against the current grating's
 * reach from ctx_.conv and disables the controls that must not be used during the move. It then
 * calls Motion, which returns only after the move's stream and its read-backs, re-enables the
 * controls and lets applyExitEnableRule settle ChkUseDoubleOut, Frame4 and Frame7. attach must run
 * after the face exists, since Face::on throws for a control it does not hold.
 */
#include "drive/RunPanel.h"

#include <cmath>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

#include "accessories/ExitReadback.h"
#include "core/FaceWrites.h"
#include "core/Conversion.h"
#include "drive/Motion.h"
#include "link/Channel.h"
#include "state/NumericText.h"

namespace dd {

namespace {

// What the manual mode locks while the drive runs (the + and - buttons stay
// live so that their release reaches them).
constexpr std::initializer_list<ControlRef> kManualRunSet = {
    {"CmdRelativeAddRun"}, {"CmdRelativeCutRun"}, {"CmdAbsoluteWaveLRun"}, {"OptGrating", 0},
    {"OptGrating", 1},     {"OptGrating", 2},     {"CmdToZero"},           {"CmdStopRun"},
    {"Frame7"},            {"CboSpeed"}};

// What a target run gives back when it ends, whichever way.
constexpr std::initializer_list<ControlRef> kTargetFreed = {
    {"CmdWaveLHandPlus"}, {"CmdWaveLHandSub"}, {"CmdRelativeAddRun"}, {"CmdRelativeCutRun"},
    {"CboSpeed"},         {"Frame1"},          {"CmdToZero"}};

// Range message for a target or increment run, with the 1-based IntCurrentGrating spliced into
// both languages.
Text targetRange(int g) {
  const std::string n = std::to_string(g);
  return {"要运行的目标波长不在" + n + "号光栅覆盖的波长以内！",
          "The target wavelength is not covered by the NO. " + n + " grating."};
}

// Shown when a manual press would start at or beyond the end of the reach it runs toward.
Text manualRange(int g) {
  const std::string n = std::to_string(g);
  return {"波长已超出" + n + "号光栅范围，请切换光栅！",
          "The wavelength has exceeded the range of NO." + n + " grating, please switch to another grating."};
}

// kNotANumber answers the target box, kEnterNumber the increment box, and kPositive refuses a
// negative increment.
const Text kNotANumber{"您输入的不是数值！", "Please enter a numerical value."};
const Text kEnterNumber{"请输入数值！", "Please enter a numerical value."};
const Text kPositive{"请输入正数！", "Please enter a positive number."};

// A check box counts as checked only at value 1; any other value reads as unchecked.
bool checked(Face& f, const char* name) { return f.at(name).value == 1; }

}  // namespace

// Binding goes through Face::on, which throws std::out_of_range for a missing control, so every
// name here must exist on the face; assigning again replaces the earlier handler.
void RunPanel::attach() {
  Face& f = ctx_.face;
  f.on("CmdWaveLHandSub").mouseDown = [this](int b) { CmdWaveLHand_MouseDown(false, b); };
  f.on("CmdWaveLHandPlus").mouseDown = [this](int b) { CmdWaveLHand_MouseDown(true, b); };
  f.on("CmdWaveLHandSub").mouseUp = [this](int b) { CmdWaveLHand_MouseUp(b); };
  f.on("CmdWaveLHandPlus").mouseUp = [this](int b) { CmdWaveLHand_MouseUp(b); };
  f.on("CmdAbsoluteWaveLRun").click = [this] { CmdAbsoluteWaveLRun_Click(); };
  f.on("CmdRelativeAddRun").click = [this] { CmdRelativeRun_Click(true); };
  f.on("CmdRelativeCutRun").click = [this] { CmdRelativeRun_Click(false); };
  // Each option captures its own 0-based index; OptGrating_Click turns it into grating number
  // index + 1.
  for (int i = 0; i < 3; ++i) f.on("OptGrating", i).click = [this, i] { OptGrating_Click(i); };
  f.on("CmdToZero").click = [this] { CmdToZero_Click(); };
  f.on("CmdStopRun").click = [this] { CmdStopRun_Click(); };
  f.on("CboSpeed").click = [this] { CboSpeed_Click(); };
  f.on("CboSpeed").lostFocus = [this] { CboSpeed_LostFocus(); };
  f.on("CboSpeed").keyDown = [this](int code) { CboSpeed_KeyDown(code); };
}

// One press is one run to the end of the reach; the release stops it.
void RunPanel::CmdWaveLHand_MouseDown(bool plus, int button) {
  ControlState& s = ctx_.s;
  Face& f = ctx_.face;
  // Only the left button (1) starts a run, and only when connected and idle; any other press does
  // nothing.
  if (s.BlnConnectStatus == 0 || s.BlnBusy == kTrue || button != 1) return;
  try {
    const int g = s.IntCurrentGrating;
    // The run goes to plus or minus the reach of the current grating, and the displayed wavelength
    // decides whether there is room. Example with r = 1000: + starts only below 899 and - only
    // above -1000, so a display of 950 lets - run but refuses +.
    const double r = ctx_.conv->reach(static_cast<i16>(g));
    const double shown = leadingNumber(f.at("TxtWaveLDisplay").text);
    // Not symmetric: + stops short of the reach by 101 nm, - may start anywhere above it.
    const bool inside = plus ? shown < r - 101 : shown > -r;
    if (!inside) {
      ctx_.say(manualRange(g));
      return;
    }
    // Frame4, the manual set and ChkUseDoubleOut go off before StartRun; the + and - buttons stay
    // enabled so that their release can reach MouseUp and stop the move.
    f.setEnabled("Frame4", false);
    setEnabled(f, kManualRunSet, false);
    f.setEnabled("ChkUseDoubleOut", false);
    // StartRun returns only after the move's stream and the read-backs; a release during the
    // stream makes StopRun send "*" into it.
    ctx_.motion->StartRun(plus ? r : -r);
    // Frame7 is left to applyExitEnableRule, which enables it, together with Frame4, only while
    // ChkUseDoubleOut is checked.
    for (const ControlRef& c : kManualRunSet)
      if (std::string_view(c.name) != "Frame7") f.setEnabled(c.name, c.index, true);
    ctx_.motion->applyExitEnableRule();
  } catch (const std::exception&) {
    // On failure the controls are restored without the rule call; ChkUseDoubleOut is re-enabled
    // only on the + path, and a failure while restoring is swallowed.
    try {
      f.setEnabled("CmdWaveLHandPlus", true);
      f.setEnabled("CmdWaveLHandSub", true);
      setEnabled(f, kManualRunSet, true);
      const bool use = checked(f, "ChkUseDoubleOut");
      f.setEnabled("Frame4", use);
      f.setEnabled("Frame7", use);
      if (plus) f.setEnabled("ChkUseDoubleOut", s.IntDoubleOutStype == 1);
    } catch (const std::exception&) {
    }
  }
}

// Both buttons share this release. It calls StopRun rather than hostStop, so with no move
// streaming it can still end a read-back that has been silent for two seconds, but never a host's
// pause.
void RunPanel::CmdWaveLHand_MouseUp(int button) {
  if (button == 1) ctx_.motion->StopRun();  // ends a move; a host's pause is not the release's to end
}

void RunPanel::CmdAbsoluteWaveLRun_Click() {
  ControlState& s = ctx_.s;
  ModuleFlags& flags = moduleFlags();
  Face& f = ctx_.face;
  // BlnRunClickReady blocks a second click while this one runs; it is cleared before any work and
  // set again on both the normal path and the catch.
  if (s.BlnConnectStatus == 0 || s.BlnBusy == kTrue || flags.BlnRunClickReady == 0) return;
  flags.BlnRunClickReady = kFalse;
  try {
    const std::string text = f.at("CboAbsoluteWaveL").text;
    if (!isNumeric(text)) {
      ctx_.say(kNotANumber);
      f.setFocus("CboAbsoluteWaveL");
    } else {
      const double v = textToDouble(text);
      const int g = s.IntCurrentGrating;
      const double r = ctx_.conv->reach(static_cast<i16>(g));
      // A target must lie at least 100 nm inside the reach on either side: with r = 1000, 900 and
      // -900 run, while 900.5 is refused.
      if (std::fabs(v) > r - 100) {
        ctx_.say(targetRange(g));
        f.setFocus("CboAbsoluteWaveL");
      } else {
        setEnabled(f,
                   {{"CmdWaveLHandPlus"}, {"CmdWaveLHandSub"}, {"CmdRelativeAddRun"}, {"CmdRelativeCutRun"},
                    {"Frame1"}, {"CmdToZero"}, {"Frame4"}, {"CboSpeed"}, {"ChkUseDoubleOut"}},
                   false);
        // The target goes straight to StartRun, which still refuses it if Conversion cannot place
        // it on this grating.
        ctx_.motion->StartRun(v);
        setEnabled(f, kTargetFreed, true);
        ctx_.motion->applyExitEnableRule();
      }
    }
    // These steps run after a refused entry as well as after a run: clearBusyIfOutermost is called
    // and the exit position is asked for.
    ctx_.clearBusyIfOutermost();
    ctx_.exitReadback->Ask_DoubleOutPos();
    flags.BlnRunClickReady = kTrue;
  } catch (const std::exception&) {
    try {
      setEnabled(f, kTargetFreed, true);
      f.setEnabled("ChkUseDoubleOut", s.IntDoubleOutStype == 1);
      f.setEnabled("Frame4", checked(f, "ChkUseDoubleOut"));
    } catch (const std::exception&) {
    }
    flags.BlnRunClickReady = kTrue;
  }
}

void RunPanel::CmdRelativeRun_Click(bool add) {
  ControlState& s = ctx_.s;
  ModuleFlags& flags = moduleFlags();
  Face& f = ctx_.face;
  if (s.BlnConnectStatus == 0 || s.BlnBusy == kTrue || flags.BlnRunClickReady == 0) return;
  // armed records whether this call cleared BlnRunClickReady, so the catch restores the flag only
  // then; a throw during validation leaves the flag as it was.
  bool armed = false;
  try {
    const std::string text = f.at("CboRelativeWaveL").text;
    if (!isNumeric(text)) {
      ctx_.say(kEnterNumber);
      f.setFocus("CboRelativeWaveL");
      return;
    }
    const double a = textToDouble(text);
    bool failed = false;
    // A negative amount is reported, but the range test still runs, so one click can show two
    // messages; focus goes back to the box here only for the add button.
    if (a < 0) {
      ctx_.say(kPositive);
      if (add) f.setFocus("CboRelativeWaveL");
      failed = true;
    }
    // The amount goes onto the stored wavelength, not onto the displayed text.
    const double t = add ? s.DblCurrentWaveL + a : s.DblCurrentWaveL - a;
    const int g = s.IntCurrentGrating;
    const double r = ctx_.conv->reach(static_cast<i16>(g));
    // Same 100 nm margin as the target mode. Example: with DblCurrentWaveL 500 and amount 450, add
    // gives 950, which exceeds 900 when r = 1000 and is refused, while subtract gives 50 and runs.
    if (std::fabs(t) > r - 100) {
      ctx_.say(targetRange(g));
      f.setFocus("CboRelativeWaveL");
      failed = true;
    }
    // A refused increment only re-applies the exit enable rule, since no control has been disabled
    // yet.
    if (failed) {
      ctx_.motion->applyExitEnableRule();
      return;
    }
    // From here on the click holds BlnRunClickReady until StartRun and the re-enabling are done.
    flags.BlnRunClickReady = kFalse;
    armed = true;
    setEnabled(f,
               {{"CmdRelativeAddRun"}, {"CmdRelativeCutRun"}, {"CmdWaveLHandPlus"}, {"CmdWaveLHandSub"},
                {"CmdAbsoluteWaveLRun"}, {"Frame1"}, {"CmdToZero"}, {"CboSpeed"}, {"ChkUseDoubleOut"}, {"Frame4"}},
               false);
    ctx_.motion->StartRun(t);
    setEnabled(f,
               {{"CmdWaveLHandPlus"}, {"CmdWaveLHandSub"}, {"CmdAbsoluteWaveLRun"}, {"Frame1"}, {"CmdToZero"},
                {"CboSpeed"}, {"CmdRelativeAddRun"}, {"CmdRelativeCutRun"}},
               true);
    ctx_.motion->applyExitEnableRule();
    flags.BlnRunClickReady = kTrue;
  } catch (const std::exception&) {
    // Ends quietly; the run buttons must not stay dead, though.
    if (armed) flags.BlnRunClickReady = kTrue;
  }
}

void RunPanel::OptGrating_Click(int index) {
  ControlState& s = ctx_.s;
  Face& f = ctx_.face;
  // When consumeInnerChange reports true, the click ends here with no effect, before the
  // connection test.
  if (consumeInnerChange(s)) return;
  if (s.BlnConnectStatus != kTrue) return;
  try {
    // While busy no change is made, and the selection is put back on IntCurrentGrating - 1
    // (grating 2 shows option 1); a failure doing so is ignored.
    if (s.BlnBusy == kTrue) {
      // The choice springs back to the grating in use.
      try {
        selectQuietly(ctx_, "OptGrating", s.IntCurrentGrating - 1);
      } catch (const std::exception&) {
      }
      return;
    }
    const std::initializer_list<ControlRef> kLocked = {
        {"CmdWaveLHandPlus"}, {"CmdWaveLHandSub"}, {"CmdRelativeAddRun"}, {"CmdRelativeCutRun"},
        {"CmdAbsoluteWaveLRun"}, {"OptGrating", 0},  {"OptGrating", 1},    {"OptGrating", 2},
        {"CmdToZero"},        {"CmdStopRun"},      {"Frame7"},           {"CboSpeed"},
        {"ChkUseDoubleOut"},  {"Frame4"}};
    setEnabled(f, kLocked, false);
    // ChangeGrating takes the 1-based number; when it refuses, IntCurrentGrating stays as it was.
    ctx_.motion->ChangeGrating(static_cast<i16>(index + 1));
    // The drive reads back on the installed grating chosen only when the change
    // ran. A refused one (not installed, wrong number) left it where it was:
    // the choice springs back, and the exit mirror stays where it is too.
    const bool changed = s.GratingInstalled.at(static_cast<std::size_t>(index)) == kTrue &&
                         s.IntCurrentGrating == index + 1;
    // Any mismatch between the clicked option and the grating now in use puts the selection back,
    // whether the change was refused or failed.
    if (s.IntCurrentGrating != index + 1) {
      try {
        selectQuietly(ctx_, "OptGrating", s.IntCurrentGrating - 1);
      } catch (const std::exception&) {
      }
    }
    // The exit is switched only when the change ran, ChkSwitchExport is checked and the exit type
    // is 1.
    if (changed && checked(f, "ChkSwitchExport") && s.IntDoubleOutStype == 1) {
      // Automatic switching starts from exit 0 on the new grating. The mark is
      // held through the read-backs so nothing else starts inside their waits.
      HeldMark busy(ctx_);
      ctx_.chan->send("w0");
      // DelayRun waits out the w0 move before the switch status, exit state and exit position are
      // read.
      ctx_.chan->DelayRun();
      ctx_.exitReadback->GetDoubleOutSwitchStatus();
      ctx_.exitReadback->Ask_DoubleOutState();
      ctx_.exitReadback->Ask_DoubleOutPos();
    }
    // The same set is re-enabled on the refused, changed and switched paths; Frame7 comes back
    // here whatever the state of ChkUseDoubleOut, while Frame4 follows the check box.
    setEnabled(f,
               {{"CmdToZero"}, {"CmdStopRun"}, {"Frame7"}, {"OptGrating", 0}, {"OptGrating", 1}, {"OptGrating", 2},
                {"CmdWaveLHandPlus"}, {"CmdWaveLHandSub"}, {"CmdRelativeAddRun"}, {"CmdRelativeCutRun"},
                {"CmdAbsoluteWaveLRun"}, {"CboSpeed"}},
               true);
    f.setEnabled("ChkUseDoubleOut", s.IntDoubleOutStype == 1);
    f.setEnabled("Frame4", checked(f, "ChkUseDoubleOut"));
  } catch (const std::exception&) {
  }
}

// Re-anchoring runs only when connected and idle, and the switch status is read after ReAnchor
// returns, whatever ReAnchor did.
void RunPanel::CmdToZero_Click() {
  ControlState& s = ctx_.s;
  if (s.BlnConnectStatus == 0 || s.BlnBusy == kTrue) return;
  ctx_.motion->ReAnchor();
  ctx_.exitReadback->GetDoubleOutSwitchStatus();
}

// Unlike the release of + and -, this uses hostStop, which, when no operation holds the busy mark,
// can also end a host's pause.
void RunPanel::CmdStopRun_Click() {
  // The stop alone: the move's own wait takes the end mark and reads grating and
  // position back; a read-back under way, or one after a refusal, is never cut.
  ctx_.motion->hostStop();
}

void RunPanel::CboSpeed_Click() {
  ControlState& s = ctx_.s;
  Face& f = ctx_.face;
  try {
    // A connected, idle click changes the speed only when the leading number differs from
    // IntRunSpeed; otherwise the box shows the stored speed again. No 0..255 check is made here,
    // unlike LostFocus.
    if (s.BlnConnectStatus != 0 && s.BlnBusy != kTrue) {
      const double lead = leadingNumber(f.at("CboSpeed").text);
      if (lead != s.IntRunSpeed) ctx_.motion->ChangeRunSpeed(toInt16(lead));
    } else {
      f.setText("CboSpeed", std::to_string(s.IntRunSpeed));
    }
  } catch (const std::exception&) {
  }
}

void RunPanel::CboSpeed_LostFocus() {
  ControlState& s = ctx_.s;
  Face& f = ctx_.face;
  try {
    const double lead = leadingNumber(f.at("CboSpeed").text);
    bool fits = true;
    i16 n = 0;
    // fits is false when the leading number does not convert to i16, and that case resets the box
    // instead of ending in the catch.
    try {
      n = toInt16(lead);
    } catch (const ConversionError&) {
      fits = false;
    }
    // The speed is accepted only if it fits i16, lies within 0..255 and the drive is connected and
    // idle. For example, "300" resets the box to IntRunSpeed, and a value equal to IntRunSpeed
    // sends nothing.
    if (fits && n >= 0 && n <= 255 && s.BlnConnectStatus != 0 && s.BlnBusy != kTrue) {
      if (lead != s.IntRunSpeed) ctx_.motion->ChangeRunSpeed(n);
    } else {
      f.setText("CboSpeed", std::to_string(s.IntRunSpeed));
    }
  } catch (const std::exception&) {
  }
}

// Key code 13 (Enter) commits the entry the same way as leaving the box.
void RunPanel::CboSpeed_KeyDown(int keyCode) {
  if (keyCode == 13) CboSpeed_LostFocus();
}

}  // namespace dd
