/*
 * Binds the exit controls of the run face to handlers that check the link first (connected, and
 * not busy) and then call ExitPort. The longer handlers lock the related controls around that call
 * and restore the face afterwards. A change that code makes to a box is marked with
 * BlnInnerChange, so the handler it raises does nothing. All handlers share the one Context, and
 * the wait note is shown while the export is being changed.
 */
#include "accessories/ExitPanel.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <string>

#include "accessories/ExitPort.h"
#include "accessories/ExitReadback.h"
#include "core/FaceWrites.h"
#include "state/NumericText.h"

namespace dd {

namespace {

const Text kWaitNote = info("正转换出口，请稍等", "Converting the export, please wait");
const Text kEnterNumber{"请输入数值！", "Please enter a numerical value."};
const Text kBelowZero{"减小值过大，终值将小于零！",
                      "If the reduction value is too large, the final value will be less than zero."};

bool connected(const Context& ctx) { return ctx.s.BlnConnectStatus != 0; }
bool busy(const Context& ctx) { return ctx.s.BlnBusy == kTrue; }

// Both check boxes: put the second exit to use or out of use.
void useDoubleOut(Context& ctx, const char* box) {
  // This only tests the inner-change flag and does not clear it. A box value set by code therefore
  // never reaches SetDoubleOut.
  if (busy(ctx) || ctx.s.BlnInnerChange == kTrue) return;
  try {
    // The frames are enabled or disabled from the box value before the command is sent. A value
    // other than 1, such as 2 for a grayed box, sends 0.
    ctx.exitReadback->ShowDoubleOutEnabled();
    ctx.exitPort->SetDoubleOut(ctx.face.at(box).value == 1 ? 1 : 0);
  } catch (const std::exception&) {
  }
}

void OptOut_Click(Context& ctx, int index) {
  ControlState& s = ctx.s;
  Face& f = ctx.face;
  // A change raised by code is taken up here and goes no further.
  if (consumeInnerChange(s)) return;
  if (!connected(ctx)) return;
  try {
    if (busy(ctx)) {
      // Back to the exit in use.
      selectQuietly(ctx, "OptOut", s.IntDoubleOutStatus);
      return;
    }
    // Index 1 disables option 0 and index 0 disables option 1, so the other exit cannot be clicked
    // during the change.
    f.setEnabled("OptOut", index == 1 ? 0 : 1, false);
    setEnabled(f,
               {{"CboSpeed"}, {"CmdWaveLHandPlus"}, {"CmdWaveLHandSub"}, {"CmdRelativeAddRun"}, {"CmdRelativeCutRun"},
                {"CmdAbsoluteWaveLRun"}, {"Frame1"}, {"Frame7"}, {"CmdToZero"}, {"CmdStopRun"}, {"ChkUseDoubleOut"}},
               false);
    ctx.exitPanel->showWaitNote(true);
    // Index is 0 or 1, as given by the loop in attach. The re-enable steps below run only after
    // this call returns.
    ctx.exitPort->ChangeDoubleOutExport(static_cast<i16>(index));
    setEnabled(f,
               {{"Frame1"}, {"Frame7"}, {"CmdToZero"}, {"CmdStopRun"}, {"CmdWaveLHandPlus"}, {"CmdWaveLHandSub"},
                {"CmdRelativeAddRun"}, {"CmdRelativeCutRun"}, {"CmdAbsoluteWaveLRun"}, {"OptOut", 0}, {"OptOut", 1},
                {"ChkUseDoubleOut"}},
               true);
    ctx.exitPanel->showWaitNote(false);
    // CboSpeed is enabled again apart from the list, after the note is hidden.
    f.setEnabled("CboSpeed", true);
  } catch (const std::exception&) {
  }
}

void CmdSwitchSet_Click(Context& ctx) {
  ControlState& s = ctx.s;
  Face& f = ctx.face;
  try {
    const bool free = connected(ctx) && !busy(ctx);
    const std::string text = f.at("TxtSwitchWL").text;
    // Example: with the text "abc" while free, the user is told to enter a number and the box is
    // rewritten with the stored DblSwitchWaveL. When not free, only the rewrite happens.
    if (free && isNumeric(text)) {
      s.DblSwitchWaveL = leadingNumber(text);
      ctx.exitPort->SetDoubleOutSwitchWL(s.DblSwitchWaveL);
      return;
    }
    if (free) ctx.say(kEnterNumber);
    f.setText("TxtSwitchWL", plainDecimal(s.DblSwitchWaveL));
  } catch (const std::exception&) {
  }
}

void ChkSwitchExport_Click(Context& ctx) {
  ControlState& s = ctx.s;
  Face& f = ctx.face;
  if (consumeInnerChange(s)) return;
  try {
    const int value = f.at("ChkSwitchExport").value;
    const bool on = value == 1;
    // The box and the button follow the new check value even when the link test below undoes the
    // check.
    f.setEnabled("CmdSwitchSet", on);
    f.setEnabled("TxtSwitchWL", on);
    if (!connected(ctx) || busy(ctx)) {
      checkQuietly(ctx, "ChkSwitchExport", -1, s.IntSwitchExport);
      return;
    }
    const std::initializer_list<ControlRef> kLocked = {
        {"Frame7"},           {"CmdWaveLHandPlus"}, {"CmdWaveLHandSub"}, {"CmdRelativeAddRun"},
        {"CmdRelativeCutRun"}, {"CmdAbsoluteWaveLRun"}, {"OptGrating", 0}, {"OptGrating", 1},
        {"OptGrating", 2},    {"CmdToZero"},        {"CmdStopRun"},      {"CboSpeed"}};
    setEnabled(f, kLocked, false);
    // The state is stored before the command is sent, so it holds the requested value even if
    // SetSwitchExport does not confirm it.
    s.IntSwitchExport = static_cast<i16>(value);
    ctx.exitPort->SetSwitchExport(static_cast<i16>(value));
    setEnabled(f, kLocked, true);
  } catch (const std::exception&) {
  }
}

// Raised only by typing: a read-back that writes the box must not start another write.
void TxtSwitchWL_Change(Context& ctx) {
  Face& f = ctx.face;
  // The switch wavelength is sent on its own only when switch export is on and the text is exactly
  // four characters long, for example "6000".
  if (f.at("ChkSwitchExport").value != 0 && charCount(f.at("TxtSwitchWL").text) == 4) CmdSwitchSet_Click(ctx);
}

// Takes the leading number of the box text and converts it with toInt32.
i32 roundedLead(const Face& f, const char* box) { return toInt32(leadingNumber(f.at(box).text)); }

// The mirror buttons act only while connected and free; a failure ends them quietly.
template <class F>
void whenFree(Context& ctx, F&& act) {
  if (!connected(ctx) || busy(ctx)) return;
  try {
    act();
  } catch (const std::exception&) {
  }
}

void CmdDoubleOutRel_Click(Context& ctx, int index) {
  whenFree(ctx, [&] {
    // Only the size of the typed value counts; the button decides the direction. Working in long
    // long keeps cur ± d from overflowing 32 bits.
    const long long d = std::llabs(static_cast<long long>(roundedLead(ctx.face, "TxtDoubleOutRel")));
    const long long cur = ctx.s.LngDoubleOutCurPos;
    // Example: cur 100 with typed "-30" on button 0 gives d 30 and target 70. Typed "150" gives
    // -50, which is refused with a message.
    const long long target = index == 1 ? cur + d : cur - d;
    if (target < 0) {
      ctx.say(kBelowZero);
      return;
    }
    ctx.exitPort->MoveDoubleOutPos(toInt32(static_cast<double>(target)));
  });
}

void CmdDoubleOutAim_Click(Context& ctx) {
  whenFree(ctx, [&] { ctx.exitPort->MoveDoubleOutPos(roundedLead(ctx.face, "TxtDoubleOutAim")); });
}

void CmdDoubleOutAdjust_Click(Context& ctx) {
  whenFree(ctx, [&] { ctx.exitPort->SetDoubleOutAnchor(roundedLead(ctx.face, "TxtDoubleOutAnchor")); });
}

}  // namespace

void ExitPanel::attach() {
  Context& ctx = ctx_;
  Face& f = ctx.face;
  // Every handler captures the context that ctx_ refers to, so that Context must outlive the
  // face's handlers.
  f.on("ChkUseDoubleOut").click = [&ctx] { useDoubleOut(ctx, "ChkUseDoubleOut"); };
  f.on("ChkDoubleOutEnabled").click = [&ctx] { useDoubleOut(ctx, "ChkDoubleOutEnabled"); };
  for (int i = 0; i < 2; ++i) f.on("OptOut", i).click = [&ctx, i] { OptOut_Click(ctx, i); };
  f.on("ChkSwitchExport").click = [&ctx] { ChkSwitchExport_Click(ctx); };
  // TxtSwitchWL_Change reads boxes outside any try, so this wrapper keeps an exception from
  // leaving the change event.
  f.on("TxtSwitchWL").change = [&ctx] {
    try {
      TxtSwitchWL_Change(ctx);
    } catch (const std::exception&) {
    }
  };
  f.on("CmdSwitchSet").click = [&ctx] { CmdSwitchSet_Click(ctx); };
  for (int i = 0; i < 2; ++i) f.on("CmdDoubleOutRel", i).click = [&ctx, i] { CmdDoubleOutRel_Click(ctx, i); };
  f.on("CmdDoubleOutAim").click = [&ctx] { CmdDoubleOutAim_Click(ctx); };
  f.on("CmdDoubleOutAdjust").click = [&ctx] { CmdDoubleOutAdjust_Click(ctx); };
  // A double click copies the current mirror position shown in LblDoubleOutPos into the anchor
  // box.
  f.on("TxtDoubleOutAnchor").dblClick = [&ctx] {
    try {
      ctx.face.setText("TxtDoubleOutAnchor", ctx.face.at("LblDoubleOutPos").caption);
    } catch (const std::exception&) {
    }
  };
}

void ExitPanel::showWaitNote(bool on) {
  Face& f = ctx_.face;
  // The caption is set in the current language only when showing. Hiding leaves it as it is.
  if (on) f.setCaption("LblWaiting", -1, kWaitNote.pick(ctx_.s.IntLanguage));
  f.setVisible("FrmWaiting", on);
}

}  // namespace dd
