/*
 * Edits the power-on record: a mode, the switch positions of gratings 1..3 and a power-on
 * position. ChangePowerOnWaveL, ChangePowerOnPos and the OK click each take the exchange hold and
 * build a five-value Record. writePowerOn sends that record, reads it back into ControlState and
 * redraws the page from there. The wavelength paths convert through Conversion first and send
 * nothing if the conversion fails. Cancel only redraws the page from the state.
 */
#include "config/PowerOn.h"

#include <array>
#include <exception>

#include "config/SetupSupport.h"
#include "core/FaceWrites.h"
#include "core/Conversion.h"
#include "link/Channel.h"
#include "state/NumericText.h"

namespace dd {

namespace {

using Record = std::array<i32, 5>;  // mode, switch positions of gratings 1..3, power-on position

void showPowerOnText(Context& ctx) {
  // StrPowerOnPos holds "grating,wavelength", so "2,500.5" puts 2 in the grating box and 500.5 in
  // the text box.
  const auto parts = Channel::split(ctx.s.StrPowerOnPos, ',');
  ctx.face.setText("CboOpenPosGratingNo", field(parts, 0));
  ctx.face.setText("TxtOpenPos", field(parts, 1));
}

void selectMode(Context& ctx) {
  const i16 mode = ctx.s.IntPowerOnMode;
  // Any mode other than 0 or 1 throws before the option is touched, leaving it as it was.
  if (mode != 0 && mode != 1) throw std::out_of_range("power-on mode " + num(mode));
  selectQuietly(ctx, "OptOpenPos", mode);
}

void showSwitchWaveL(Context& ctx) {
  for (int i = 0; i < 3; ++i)
    ctx.face.setText("TxtChangeGratingPos", i, plainDecimal(ctx.s.GratingSwitchWaveL[static_cast<std::size_t>(i)]));
}

// Parses the "P" reply in StrReceiver: all three switch positions, and 0 for a
// grating that is not installed.
void parsePowerOnRecord(Context& ctx) {
  ControlState& s = ctx.s;
  // Reply fields 0..4 are the mode, three switch positions and the power-on position. Switch
  // wavelengths are computed only for installed gratings.
  const auto& f = ctx.chan->splitReply();
  s.IntPowerOnMode = textToInt16(field(f, 0));
  for (std::size_t i = 0; i < 3; ++i) s.GratingSwitchPos[i] = textToInt32(field(f, i + 1));
  s.LngPowerOnPos = textToInt32(field(f, 4));
  for (std::size_t i = 0; i < 3; ++i)
    s.GratingSwitchWaveL[i] = s.GratingInstalled[i] == kTrue
                                  ? ctx.conv->DblPosToWaveL(static_cast<i16>(i + 1), s.GratingSwitchPos[i])
                                  : 0.0;
  // With any other grating count, StrPowerOnPos keeps its earlier value.
  if (s.IntGratingCounts == 2 || s.IntGratingCounts == 3) {
    // The label's grating comes from the position itself, not its offset from grating 1's zero.
    const int g = Conversion::sectorOf(s.LngPowerOnPos, s.LngSpecTotalSteps, s.IntGratingCounts);
    s.StrPowerOnPos = num(g) + "," + plainDecimal(ctx.conv->dblPosToWaveLengh(s.LngPowerOnPos));
  }
}

// Writes the record, reads it back and fills the page. The caller holds the
// busy mark. Returns false after a failure (already reported).
bool writePowerOn(Context& ctx, const Record& r, bool askT01, const Text& failure) {
  Channel& ch = *ctx.chan;
  // After "l<mode>", each value goes as its own awaited send. Parsing must follow "P" because it
  // reads that reply. The page is drawn only after parsing, so it shows the values read back
  // rather than the request.
  return reportingFailure(ctx, failure, [&] {
    ch.sendWait("l" + num(r[0]));
    for (std::size_t i = 1; i < 5; ++i) ch.sendWait(num(r[i]));
    ch.DelaySecond(0.1);
    ch.sendWait("Q");
    if (askT01) ch.sendWait("T01");
    ch.sendWait("P");
    parsePowerOnRecord(ctx);
    ch.sendWait("E");
    selectMode(ctx);
    showPowerOnText(ctx);
    showSwitchWaveL(ctx);
  });
}

bool changePowerOnWaveL(Context& ctx, i16 mode, const std::array<double, 3>& switchWaveL, i16 powerOnGrating,
                        double powerOnWaveL) {
  const ControlState& s = ctx.s;
  const Text failure = opError("ChangePowerOnWaveL");
  Record r{};
  // The positions are computed before anything is sent. If a conversion throws, the failure is
  // reported and the && skips writePowerOn.
  const bool computed = reportingFailure(ctx, failure, [&] {
    r[0] = mode;
    for (std::size_t g = 0; g < 3; ++g)
      r[g + 1] = s.GratingInstalled[g] == kTrue ? ctx.conv->lngWaveLToPos(static_cast<i16>(g + 1), switchWaveL[g]) : 0;
    // The power-on position is written in both modes.
    r[4] = s.GratingInstalled[gratingIndex(powerOnGrating)] == kTrue
               ? ctx.conv->lngWaveLToPos(powerOnGrating, powerOnWaveL)
               : 0;
  });
  return computed && writePowerOn(ctx, r, true, failure);
}

}  // namespace

void PowerOn::attach() {
  ctx_.face.on("CmdOpenPosOK").click = [this] { CmdOpenPosOK_Click(); };
  ctx_.face.on("CmdOpenPosCancel").click = [this] { CmdOpenPosCancel_Click(); };
}

void PowerOn::ChangePowerOnWaveL(i16 PowerOnMode, double WaveL1, double WaveL2, double WaveL3, i16 PowerOnGratingNO,
                                 double PowerOnWaveL) {
  // When another exchange holds the line, the call returns at once, sending and reporting nothing.
  GuardedHold hold(ctx_);
  if (!hold) return;
  changePowerOnWaveL(ctx_, PowerOnMode, {WaveL1, WaveL2, WaveL3}, PowerOnGratingNO, PowerOnWaveL);
}

void PowerOn::ChangePowerOnPos(i16 PowerOnMode, i32 SwitchPos1, i32 SwitchPos2, i32 SwitchPos3, i32 PowerOnPos) {
  GuardedHold hold(ctx_);
  if (!hold) return;
  const auto& installed = ctx_.s.GratingInstalled;
  // Positions are sent as given, except that a grating not installed gets 0; this path asks for no
  // T01.
  const Record r{PowerOnMode, installed[0] == kTrue ? SwitchPos1 : 0, installed[1] == kTrue ? SwitchPos2 : 0,
                 installed[2] == kTrue ? SwitchPos3 : 0, PowerOnPos};
  writePowerOn(ctx_, r, false, opError("ChangePowerOnPos"));
}

void PowerOn::CmdOpenPosOK_Click() {
  // A click while another exchange runs is ignored: nothing was written, so nothing is reported.
  GuardedHold hold(ctx_);
  if (!hold) return;
  Face& f = ctx_.face;
  try {
    // Option 0 set means mode 0; otherwise the mode is 1.
    const i16 mode = f.at("OptOpenPos", 0).value != 0 ? 0 : 1;
    const std::string& gratingText = f.at("CboOpenPosGratingNo").text;
    if (!isNumeric(gratingText)) {
      ctx_.say(Text{"请输入数值！", "Please enter a numerical value."});
      f.setFocus("CboOpenPosGratingNo");
      return;
    }
    const double grating = textToDouble(gratingText);
    // Checked as a double against 1, 2 and 3 before anything is converted or sent.
    if (grating != 1 && grating != 2 && grating != 3) {
      ctx_.say(Text{"光栅号数值错误！", "The grating number is not correct."});
      f.setFocus("CboOpenPosGratingNo");
      return;
    }
    // Hidden boxes are checked too: their values are written all the same.
    bool allNumeric = isNumeric(f.at("TxtOpenPos").text);
    for (int i = 0; i < 3; ++i) allNumeric = allNumeric && isNumeric(f.at("TxtChangeGratingPos", i).text);
    if (!allNumeric) {
      ctx_.say(Text{"请输入数值！", "Please enter a numerical value."});
      return;
    }
    const std::array<double, 3> switchWaveL{textToDouble(f.at("TxtChangeGratingPos", 0).text),
                                            textToDouble(f.at("TxtChangeGratingPos", 1).text),
                                            textToDouble(f.at("TxtChangeGratingPos", 2).text)};
    const double powerOnWaveL = textToDouble(f.at("TxtOpenPos").text);
    // The success message appears only when both the conversion and the write succeeded.
    if (changePowerOnWaveL(ctx_, mode, switchWaveL, textToInt16(gratingText), powerOnWaveL))
      ctx_.say(info("设定参数完成！", "Parameters set successfully."));
  } catch (const std::exception&) {
    ctx_.say(opError("CmdOpenPosOK"));
  }
}

void PowerOn::CmdOpenPosCancel_Click() {
  // Redraws the page from ControlState alone; nothing is sent and no hold is taken.
  try {
    selectMode(ctx_);
    showSwitchWaveL(ctx_);
    showPowerOnText(ctx_);
  } catch (const std::exception&) {
    // What was put back before the failure stays.
  }
}

}  // namespace dd
