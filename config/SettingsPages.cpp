#include "config/SettingsPages.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "config/Setup.h"
#include "core/FaceWrites.h"
#include "state/NumericText.h"

namespace dd {

namespace {

const Text kParaNotConnected{"与串口的通讯并没有成功，不能显示参数设置界面！",
                             "The parameters setting interface can't be displayed due to the failure of connection "
                             "to the serial port."};
const Text kRunNotConnected{"与串口的通讯并没有成功，不能显示运行界面！",
                            "The running interface can't be displayed due to the failure of connection to the "
                            "serial port."};
const Text kCloseCom{"关闭串口", "Close the serial port"};
const Text kOpenCom{"打开串口", "Open the serial port"};

const Text kResetAsk{"重新设置系统参数将导致光谱仪的其他参数的丢失，真的要进行这项操作吗？",
                     "Resetting the system parameters will cause the loss of the other parameters of the "
                     "spectrometer. Do you really want to do this?"};
const Text kEnterNumber{"请输入数值！", "Please enter a numerical value."};
const Text kSpecNoRange{"仪器编号的数值超出了0到166777215的范围！",
                        "The value of the instrument serial number exceeds the range from 0 to 166777215."};
const Text kGratingCounts{"光栅台类型的数值只能在2和3之间选择！", "The type value of grating must be between 2 and 3."};
const Text kTotalSteps{"仪器总步数的数值只能在1152000和2304000之间选择！",
                       "The total step value must be between 1152000 and 2304000. ! !"};
const Text kSystemDone = info("系统参数设定成功！", "System parameters set successfully.");

const Text kZeroBad{"光栅的零级位置数值错误！", "The zero-order position value of grating is not correct."};
const Text kEmendationBad{"光栅的校正系数数值错误！", "The correction factor value of grating is not correct."};
const Text kLinesBad{"光栅的刻线数值错误！", "The density of grating is not correct."};
const Text kBlazeBad{"光栅的闪耀波长数值错误！", "The blaze of grating is not correct."};
const Text kCheckInput{"请确认输入的数据的正确性！", "Please confirm the correctness of the input data."};

Text gratingDone(int n) {
  const std::string s = std::to_string(n);
  return info(s + "号光栅参数设置成功！", "The parameters of NO. " + s + "  grating set successfully.");
}

// Frames of the settings face that open the context menu.
constexpr int kFrame2Indices[] = {0, 1, 2, 4, 8, 9, 10};

std::string lastChars(std::string_view t, std::size_t n) {
  std::size_t at = t.size();
  while (n > 0 && at > 0) {
    --at;
    if ((static_cast<unsigned char>(t[at]) & 0xC0) != 0x80) --n;
  }
  return std::string(t.substr(at));
}

// Model number from the model designation: a four-character family prefix and
// three or four digits; any other length gives no model number. Characters,
// not bytes: the model box may hold Chinese text.
std::string modelNumber(std::string_view text) {
  const std::size_t n = charCount(text);
  if (n == 7) return lastChars(text, 3);
  if (n == 8) return lastChars(text, 4);
  return {};
}

// What the system page asked the instrument to hold.
struct SystemWrite {
  i32 serial = 0;
  i16 counts = 0;
  i32 totalSteps = 0;
  std::string model;  // model number, may be empty
  i16 type = -1;      // exit type, -1 when no type line was sent
};

bool systemReadsBack(const ControlState& s, const SystemWrite& w) {
  return isNumeric(s.StrSpecNo) && textToDouble(s.StrSpecNo) == w.serial && s.IntGratingCounts == w.counts &&
         s.LngSpecTotalSteps == w.totalSteps;
}

// An instrument that does not report its type shows these in the model box:
// nothing of the model line can be read back there.
bool typeReported(const Control& model) { return model.text != " 未知 " && model.text != " Unknow "; }

bool typeReadsBack(Context& ctx, const SystemWrite& w) {
  const ControlState& s = ctx.s;
  if (!typeReported(ctx.face.at("CboSpecModel"))) return true;
  if (w.type >= 0 && w.type <= 2 && s.IntDoubleOutStype != w.type) return false;
  // An empty model number sends "~" alone, which names no model.
  if (w.model.empty()) return true;
  return isNumeric(w.model) && textToDouble(w.model) == s.IntSpecType;
}

int itemIndex(const Control& c) {
  for (std::size_t i = 0; i < c.items.size(); ++i)
    if (c.items[i] == c.text) return static_cast<int>(i);
  return -1;
}

bool hasDot(std::string_view t) { return t.find('.') != std::string_view::npos; }

// Shows one face in place of the other, only while connected.
void switchFace(Context& ctx, const char* show, const char* hide, const Text& refused, const char* op) {
  try {
    if (ctx.s.BlnConnectStatus == kTrue) {
      ctx.face.setVisible(hide, false);
      ctx.face.setVisible(show, true);
    } else {
      ctx.say(refused);
    }
  } catch (const std::exception&) {
    ctx.say(opError(op));
  }
}

}  // namespace

void SettingsPages::attach() {
  Face& f = ctx_.face;
  f.on("MnuRun").click = [this] { ShowRunFace(); };
  f.on("MnuParaSet").click = [this] { ShowParaFace(); };
  f.on("Image1").mouseUp = [this](int b) {
    if (b == 2) openContextMenu(true);
  };
  for (int i : kFrame2Indices)
    f.on("Frame2", i).mouseUp = [this](int b) {
      if (b == 2) openContextMenu(false);
    };
  f.on("CmdSpecParameterOK").click = [this] { CmdSpecParameterOK_Click(); };
  f.on("CmdSpecParameterCancel").click = [this] { CmdSpecParameterCancel_Click(); };
  for (int j = 0; j < 3; ++j) {
    f.on("CmdGratingParaOK", j).click = [this, j] { CmdGratingParaOK_Click(j); };
    f.on("CmdGratingParaCancel", j).click = [this, j] { CmdGratingParaCancel_Click(j); };
  }
}

void SettingsPages::ShowParaFace() {
  switchFace(ctx_, "SSTabParaFace", "FraRunFace", kParaNotConnected, "ShowParaFace");
}

void SettingsPages::ShowRunFace() { switchFace(ctx_, "FraRunFace", "SSTabParaFace", kRunNotConnected, "ShowRunFace"); }

void SettingsPages::openContextMenu(bool overImage) {
  Face& f = ctx_.face;
  try {
    const bool connected = ctx_.s.BlnConnectStatus == kTrue;
    f.setCaption("MnuOpenCom", -1, (connected ? kCloseCom : kOpenCom).pick(ctx_.s.IntLanguage));
    f.setEnabled("MnuOpenCom", true);
    f.setEnabled("MnuRun", !overImage && connected);
    f.setEnabled("MnuParaSet", overImage && connected);
    f.setEnabled("MnuLoadPara", connected);
    f.setEnabled("MnuSavePara", connected);
    f.popupMenu("MnuPop");
  } catch (const std::exception&) {
  }
}

void SettingsPages::CmdSpecParameterOK_Click() {
  ControlState& s = ctx_.s;
  Face& f = ctx_.face;
  // Held for the whole handler: a click while another exchange runs is ignored,
  // so no success is reported for a write that never happened.
  if (s.BlnBusy == kTrue) return;
  HeldMark hold(ctx_);
  try {
    const bool yes = ctx_.say(kResetAsk, Icon::Information, Buttons::YesNo) == Answer::Yes;
    std::optional<SystemWrite> written;
    bool ran = false;
    if (yes) {
      const std::string specNo = f.at("CboSpecNO").text;
      const std::string counts = f.at("CboGratingCounts").text;
      const std::string total = f.at("CboTotalSteps").text;
      auto refuse = [&](const Text& msg, const char* focus) {
        ctx_.say(msg);
        if (focus) f.setFocus(focus);
        f.setEnabled("CmdSpecParameterOK", true);
        hold.release();
      };
      if (!isNumeric(specNo) || !isNumeric(counts) || !isNumeric(total)) return refuse(kEnterNumber, nullptr);
      SystemWrite w;
      w.serial = textToInt32(specNo);
      w.counts = textToInt16(counts);
      w.totalSteps = textToInt32(total);
      if (w.serial < 0 || w.serial > 166777215) return refuse(kSpecNoRange, "CboSpecNO");
      if (w.counts != 2 && w.counts != 3) return refuse(kGratingCounts, "CboGratingCounts");
      w.model = modelNumber(f.at("CboSpecModel").text);
      if (w.totalSteps != 1152000 && w.totalSteps != 2304000) return refuse(kTotalSteps, "CboTotalSteps");

      f.setEnabled("CmdSpecParameterOK", false);
      s.IntDoubleOutStype = static_cast<i16>(itemIndex(f.at("CboSpecType")));
      w.type = s.IntDoubleOutStype;
      written = w;
      ctx_.callHolding([&] { ran = ctx_.setup->SetNewInstrument(0, w.serial, w.counts, w.totalSteps); });
      // After a failed write the model line would only add a second box.
      if (ran) ctx_.callHolding([&] { ran = ctx_.setup->SetInstrumentType(w.model, std::to_string(w.type)); });
    }
    // The reconnection takes the mark itself and refills every page.
    hold.release();
    ctx_.lineControl->SpecClose();
    ctx_.lineControl->SpecOpen(s.IntComUsing);
    f.setEnabled("CmdSpecParameterOK", true);
    // Success only when the reconnection read the instrument back and shows
    // what was written: the state alone may still hold the values asked for.
    // A write that failed has already shown its own box.
    if (written && ran) {
      const bool readBack = ctx_.lineControl->lastOpen().readEverything();
      if (!readBack || s.BlnConnectStatus != kTrue || !systemReadsBack(s, *written))
        ctx_.setup->sayNewInstrumentFailed();
      else if (!typeReadsBack(ctx_, *written))
        ctx_.setup->sayInstrumentTypeFailed();
      else
        ctx_.say(kSystemDone);
    }
    ctx_.clearBusyIfOutermost();
  } catch (const std::exception&) {
    try {
      f.setEnabled("CmdSpecParameterOK", true);
    } catch (const std::exception&) {
    }
    // The mark may already have gone to the reconnection.
    hold.release();
    ctx_.clearBusyIfOutermost();
  }
}

void SettingsPages::CmdSpecParameterCancel_Click() {
  const ControlState& s = ctx_.s;
  Face& f = ctx_.face;
  try {
    f.setText("CboSpecNO", s.StrSpecNo);
    f.setText("CboGratingCounts", std::to_string(s.IntGratingCounts));
    f.setText("CboTotalSteps", std::to_string(s.LngSpecTotalSteps));
  } catch (const std::exception&) {
  }
}

void SettingsPages::CmdGratingParaOK_Click(int j) {
  ControlState& s = ctx_.s;
  Face& f = ctx_.face;
  if (s.BlnBusy == kTrue) return;
  HeldMark hold(ctx_);
  try {
    const std::string zero = f.at("CboGratingZero", j).text;
    const std::string emend = f.at("CboGratingEmendation", j).text;
    const std::string lines = f.at("CboGratingLines", j).text;
    const std::string blaze = f.at("CboGratingBlazeWaveL", j).text;
    auto refuse = [&](const Text& msg, const char* focus) {
      ctx_.say(msg);
      f.setFocus(focus, j);
      hold.release();
    };
    if (!isNumeric(zero) || hasDot(zero)) return refuse(kZeroBad, "CboGratingZero");
    if (!isNumeric(emend)) return refuse(kEmendationBad, "CboGratingEmendation");
    if (!isNumeric(lines) || hasDot(lines)) return refuse(kLinesBad, "CboGratingLines");
    if (!isNumeric(blaze) || hasDot(blaze)) return refuse(kBlazeBad, "CboGratingBlazeWaveL");

    const i32 zeroPos = textToInt32(zero);
    const i16 lineDensity = textToInt16(lines);
    // The instrument keeps the factor as a whole number: x100 for coarse gratings, x1000 otherwise.
    const i32 scaled = toInt32(textToDouble(emend) * (lineDensity < 150 ? 100.0 : 1000.0));
    const i32 blazeWaveL = textToInt32(blaze);

    const auto no = static_cast<i16>(j + 1);
    bool ran = false;
    ctx_.callHolding([&] { ran = ctx_.setup->SetNewGrating(0, no, zeroPos, scaled, lineDensity, blazeWaveL); });
    // A failed write has shown its own box; the entries stay as typed.
    if (!ran) return hold.release();
    if (ctx_.setup->gratingReadsBack(no, zeroPos, scaled, lineDensity, blazeWaveL)) {
      ctx_.say(gratingDone(j + 1));
      CmdGratingParaCancel_Click(j);
    } else {
      // The instrument kept other values: say so, and leave the entries as typed.
      ctx_.setup->sayNewGratingFailed();
    }

    f.setText("TxtGaratingDisplay", "No." + std::to_string(s.IntCurrentGrating));
    f.setText("TxtWaveLDisplay", formatWave(s.DblCurrentWaveL));
    f.setText("TxtSpeed", std::to_string(s.IntRunSpeed));
    f.setText("CboSpeed", std::to_string(s.IntRunSpeed));
    selectQuietly(ctx_, "OptGrating", s.IntCurrentGrating - 1);
    hold.release();
  } catch (const std::exception&) {
    ctx_.say(kCheckInput);
    hold.release();
  }
}

void SettingsPages::CmdGratingParaCancel_Click(int j) {
  const ControlState& s = ctx_.s;
  Face& f = ctx_.face;
  try {
    const auto g = static_cast<std::size_t>(j);
    // Picture 6: a grating in place; 5: none.
    f.setPicture("ImageGratingStatus", j, s.GratingInstalled.at(g) == kTrue ? 6 : 5);
    f.setText("CboGratingZero", j, std::to_string(s.GratingZeroPos.at(g)));
    f.setText("CboGratingEmendation", j, plainDecimal(s.GratingEmendation.at(g)));
    f.setText("CboGratingLines", j, std::to_string(s.GratingLines.at(g)));
    f.setText("CboGratingBlazeWaveL", j, plainDecimal(s.GratingBlazeWaveL.at(g)));
  } catch (const std::exception&) {
  }
}

}  // namespace dd
