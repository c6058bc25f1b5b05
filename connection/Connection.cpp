#include "connection/Connection.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "accessories/ExitReadback.h"
#include "accessories/FilterWheel.h"
#include "config/Locks.h"
#include "core/FaceWrites.h"
#include "core/Conversion.h"
#include "drive/DriveReadback.h"
#include "link/Channel.h"
#include "state/NumericText.h"

namespace dd {

namespace {

constexpr int kPicDisconnected = 3;
constexpr int kPicConnected = 4;
constexpr int kPicNoGrating = 5;
constexpr int kPicGrating = 6;
constexpr int kOpenAttempts = 4;
constexpr int kFirstPort = 1;
constexpr int kLastPort = 16;
// Input still on its way when a "?" is about to go (a late reply, a move's
// progress) is read and dropped until the line has been quiet this long.
constexpr double kQuietBeforeAsk = 0.05;
// Bytes that follow the identify reply this soon mean it was an earlier
// command's late reply and the "?" is answered behind it.
constexpr double kQuietAfterReply = 0.05;
// An idle instrument never talks unasked for this long: a stream that does is a
// move still under way.
constexpr double kStreamLimit = 1.0;
// After a "?" that got bytes but no complete reply: a gap this long ends them.
constexpr double kStreamGap = 0.5;
constexpr double kEpsilon = 1e-4;

// A field the reply must have; a missing one ends the operation through its error path.
const std::string& field(const std::vector<std::string>& f, std::size_t i) {
  if (i >= f.size()) throw std::out_of_range("reply field " + std::to_string(i) + " missing");
  return f[i];
}

// What came in while the line was watched.
struct Settled {
  std::string bytes;
  bool stillArriving = false;  // no quiet gap before the limit
};

// The end mark of a move: byte 0, then "OK".
bool hasEndMark(const std::string& bytes) { return bytes.find(std::string("\0OK\r", 4)) != std::string::npos; }

// Model, exit type, "OK", and nothing after them.
bool isIdentity(const std::vector<std::string>& f) {
  return f.size() == 4 && !f[0].empty() && f[2] == "OK" && f[3].empty();
}

// The steps of one SpecOpen run.
class Opener {
 public:
  Opener(Context& ctx, OpenOutcome& outcome) : ctx_(ctx), out_(outcome) {}
  void openPort(i16 ComUsing);
  bool identify();
  void readParameters();
  void fillRunFace();
  void fillSettingsFace();
  void openFailed();

 private:
  void markConnected();
  void noInstrument(OpenEnd why = OpenEnd::NoInstrument);
  void powerOnText();
  Settled settle(double quiet, double limit);
  Context& ctx_;
  OpenOutcome& out_;
};

}  // namespace

void Connection::attach() {
  ctx_.face.on("MnuOpenCom").click = [this] { MnuOpenCom_Click(); };
}

void Connection::SpecOpen(i16 ComUsing) {
  ControlState& s = ctx_.s;
  if (s.BlnBusy != 0) {
    last_ = OpenOutcome{};
    return;
  }
  ctx_.acquireBusy();
  moduleFlags().BlnRunClickReady = kTrue;
  // Published when this open ends, whichever way: a refused open inside one of
  // its waits must not mix into what it records.
  OpenOutcome outcome;
  struct Publish {
    OpenOutcome& to;
    const OpenOutcome& from;
    ~Publish() { to = from; }
  } publish{last_, outcome};
  Opener run(ctx_, outcome);
  try {
    run.openPort(ComUsing);
    if (!run.identify()) return;
    if (s.StrReceiver == "OK\r") {
      run.readParameters();
      outcome.readBack = true;
    }
    ctx_.chan->sendWait("E");  // closes the query bracket, read-back or not
    ctx_.exitReadback->Ask_DoubleOutPara();
    ctx_.exitReadback->Ask_DoubleOutPos();
    ctx_.exitReadback->Ask_DoubleOutState();
    ctx_.exitReadback->GetDoubleOutSwitchStatus();
    ctx_.readback->Ask_WaveLGrating_Speed();
    run.fillRunFace();
    run.fillSettingsFace();
    ctx_.releaseBusy();
    s.BlnFilterChkArmed = kTrue;
    outcome.end = OpenEnd::Done;
  } catch (const SerialError& e) {
    if (e.code == kErrInvalidPort && outcome.end == OpenEnd::PortFailed) {
      ctx_.releaseBusy();
      return;
    }
    run.openFailed();
  } catch (const std::exception&) {
    run.openFailed();
  }
}

void Opener::openPort(i16 ComUsing) {
  ControlState& s = ctx_.s;
  if (!ctx_.port) {
    out_.end = OpenEnd::PortFailed;
    out_.portError = kErrInvalidPort;
    out_.portErrorText = "no serial service";
    throw SerialError(kErrInvalidPort, "no serial service");
  }
  // After a hang-up the old handle is released before the device is opened again.
  if (ctx_.port->isOpen() || ctx_.chan->hungUp()) {
    ctx_.port->close();
    // Whatever the new port turns out to be, the old connection is gone.
    s.BlnConnectStatus = kFalse;
    ctx_.face.setPicture("Image1", -1, kPicDisconnected);
  }
  s.IntComUsing = ComUsing;
  ctx_.port->setThreshold(1);
  try {
    ctx_.port->open(s.IntComUsing);
  } catch (const SerialError& e) {
    ctx_.chan->logNote("open port " + std::to_string(ComUsing) + " failed: " + e.what());
    out_.end = OpenEnd::PortFailed;
    out_.portError = e.code;
    out_.portErrorText = e.what();
    throw;
  }
  // The device is back (or was never gone).
  ctx_.chan->clearHangup();
}

Settled Opener::settle(double quiet, double limit) {
  ControlState& s = ctx_.s;
  EventLoop& loop = ctx_.loop;
  Settled out;
  s.IntReceiveMode = 1;
  s.StrReceiver.clear();
  const double t0 = loop.now();
  double last = t0;
  auto collect = [&] {
    ctx_.chan->onReceive();
    if (s.StrReceiver.empty()) return;
    out.bytes += s.StrReceiver;
    s.StrReceiver.clear();
    last = loop.now();
  };
  collect();
  for (;;) {
    loop.pumpOnce();
    collect();
    const double now = loop.now();
    if (now - last >= quiet || ctx_.chan->hungUp() || !ctx_.port->isOpen()) break;
    if (now - t0 >= limit) {
      out.stillArriving = true;
      break;
    }
    loop.waitUntil(std::min(last + quiet, t0 + limit) + kEpsilon);
  }
  s.BlnReplyDone = kFalse;
  return out;
}

// Identifies the instrument and opens the query bracket. Returns false when the
// operation has ended; true with the "Q" reply in StrReceiver.
bool Opener::identify() {
  ControlState& s = ctx_.s;
  Face& face = ctx_.face;
  // Set when an attempt saw no answer of its own (a late reply, a move's end).
  bool unanswered = false;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    unanswered = false;
    // An idle instrument is quiet: one that still streams a move cannot be asked yet.
    if (settle(kQuietBeforeAsk, kStreamLimit).stillArriving) {
      noInstrument(OpenEnd::Moving);
      return false;
    }
    ctx_.chan->sendWait("?");
    const std::string reply = s.StrReceiver;
    if (!reply.empty() && !Channel::endsWithTerminator(reply)) {
      // Bytes but no reply: a move's progress that goes on is no garbled instrument.
      const Settled more = settle(kStreamGap, kStreamLimit);
      noInstrument(more.stillArriving ? OpenEnd::Moving : OpenEnd::NoInstrument);
      return false;
    }
    if (hasEndMark(reply)) {
      // A move ended while we waited; the "?" is answered, if at all, behind it.
      unanswered = true;
      continue;
    }
    if (!reply.empty() && !settle(kQuietAfterReply, kStreamLimit).bytes.empty()) {
      // More came behind it: that reply was an earlier command's, late.
      unanswered = true;
      continue;
    }
    s.StrReceiver = reply;
    if (reply.size() < 6) {
      if (reply == "OK\r") {
        // An instrument that does not report its type.
        face.setEnabled("ChkUseDoubleOut", false);
        const std::string unknown = s.IntLanguage == 1 ? " Unknow " : " 未知 ";
        face.setText("CboSpecModel", unknown);
        face.setText("CboSpecType", unknown);
        markConnected();
      } else if (reply == "E02\r") {
        // A bracket was left open: leave it and ask again.
        ctx_.chan->sendWait("E");
        continue;
      } else {
        noInstrument();
        return false;
      }
    } else {
      const auto& f = ctx_.chan->splitReply();
      if (!isIdentity(f)) {
        noInstrument();
        return false;
      }
      const std::string& model = field(f, 0);
      const std::string tail = model.size() > 4 ? model.substr(model.size() - 4) : model;
      const double number = leadingNumber(tail);
      const i16 type = toInt16(number);
      face.setText("CboSpecModel", model.substr(0, 4) + plainDecimal(number));
      s.IntSpecType = type;
      const i16 exitType = toInt16(leadingNumber(field(f, 1)));
      const auto& items = face.at("CboSpecType").items;
      if (exitType < 0 || static_cast<std::size_t>(exitType) >= items.size())
        throw std::out_of_range("CboSpecType item " + std::to_string(exitType));
      face.setText("CboSpecType", items[static_cast<std::size_t>(exitType)]);
      s.IntDoubleOutStype = exitType;
      markConnected();
    }

    const bool motorizedExit = s.IntDoubleOutStype == 1;
    face.setEnabled("ChkUseDoubleOut", motorizedExit);
    face.setEnabled("Frame7", motorizedExit);
    face.setEnabled("Frame4", motorizedExit);
    Bool16 lock = kTrue;
    ctx_.locks->SetLimit(lock);

    ctx_.chan->sendWait("Q");
    // Silence is no answer: the faces must not show the last instrument's values as read.
    if (s.StrReceiver.empty()) throw std::runtime_error("no reply to Q");
    if (s.StrReceiver == "E03\r") {
      out_.end = OpenEnd::NoParameters;
      ctx_.say(Text{"未找到光谱仪参数！", "Please set the parameters first."});
      ctx_.releaseBusy();
      s.BlnFilterChkArmed = kTrue;
      return false;
    }
    if (s.StrReceiver != "E06\r") return true;
    // Known fault: repaired by switching the filter wheel off inside a setting bracket.
    ctx_.chan->sendWait("S");
    ctx_.chan->sendWait("f0");
    ctx_.chan->sendWait("E01");
  }
  if (unanswered) {
    // No attempt got an answer of its own.
    noInstrument();
    return false;
  }
  out_.end = OpenEnd::Unidentified;
  ctx_.releaseBusy();
  s.BlnFilterChkArmed = kTrue;
  return false;
}

void Opener::markConnected() {
  ctx_.face.setEnabled("FraRunFace", true);
  ctx_.s.BlnConnectStatus = kTrue;
  ctx_.face.setPicture("Image1", -1, kPicConnected);
}

void Opener::noInstrument(OpenEnd why) {
  ControlState& s = ctx_.s;
  out_.end = why;
  s.BlnConnectStatus = kFalse;
  ctx_.face.setPicture("Image1", -1, kPicDisconnected);
  ctx_.port->close();
  ctx_.releaseBusy();
  s.BlnFilterChkArmed = kTrue;
}

void Opener::readParameters() {
  ControlState& s = ctx_.s;
  Face& face = ctx_.face;
  Channel& chan = *ctx_.chan;

  chan.sendWait("L");
  {
    // All four read before any is kept: an error code in place of the reply
    // must not stay behind as the serial number.
    const auto& f = chan.splitReply();
    const std::string specNo = field(f, 0);
    const i16 counts = textToInt16(field(f, 1));
    const i32 totalSteps = textToInt32(field(f, 2));
    const i16 deskNo = textToInt16(field(f, 3));
    s.StrSpecNo = specNo;
    s.IntGratingCounts = counts;
    s.LngSpecTotalSteps = totalSteps;
    s.IntGratingDeskNo = deskNo;
  }
  for (int j = 0; j < 3; ++j) {
    const bool present = j < s.IntGratingCounts;
    face.setTabVisible("SSTab1", j, present);
    s.GratingInstalled[j] = present ? kTrue : kFalse;
  }
  for (int j = 0; j < s.IntGratingCounts; ++j) {
    chan.sendWait("T" + std::to_string(s.IntGratingDeskNo) + std::to_string(j + 1));
    // .at(): a grating count above 3 ends the open through its error path.
    if (s.StrReceiver == "N\r") {
      s.GratingInstalled.at(j) = kFalse;
      continue;
    }
    const auto& f = chan.splitReply();
    s.GratingZeroPos.at(j) = textToInt32(field(f, 0));
    s.GratingLines.at(j) = textToInt16(field(f, 2));
    // Coarse gratings keep their factor in hundredths, the others in thousandths.
    s.GratingEmendation.at(j) = textToDouble(field(f, 1)) / (s.GratingLines[j] < 150 ? 100.0 : 1000.0);
    s.GratingBlazeWaveL.at(j) = textToInt32(field(f, 3));
    if (s.GratingBlazeWaveL[j] == 0) s.GratingInstalled[j] = kFalse;
  }
  for (int j = 0; j < 3; ++j) {
    const bool shown = s.GratingInstalled[j] != 0;
    face.setVisible("OptGrating", j, shown);
    face.setVisible("TxtChangeGratingPos", j, shown);
  }

  chan.sendWait("P");
  {
    const auto& f = chan.splitReply();
    s.IntPowerOnMode = textToInt16(field(f, 0));
    for (int j = 0; j < s.IntGratingCounts; ++j) {
      s.GratingSwitchPos.at(j) = textToInt32(field(f, j + 1));
      s.GratingSwitchWaveL.at(j) =
          s.GratingInstalled[j] == kTrue ? ctx_.conv->DblPosToWaveL(static_cast<i16>(j + 1), s.GratingSwitchPos[j]) : 0.888;
    }
    s.LngPowerOnPos = textToInt32(field(f, 4));
  }
  powerOnText();

  // The filter wheel's own parses, shared with its set-up operations.
  chan.sendWait("F");
  ctx_.filter->parseFilterData();
  const i16 g = ctx_.conv->intMinLinesGrating();
  chan.sendWait("p" + std::to_string(g) + "8");
  ctx_.filter->parseStartTable();
}

// Which grating's sector holds the power-on position, and its wavelength.
void Opener::powerOnText() {
  ControlState& s = ctx_.s;
  const double t = s.LngSpecTotalSteps;
  const double p = s.LngPowerOnPos;
  int g = 0;
  if (s.IntGratingCounts == 3) {
    if (p <= t / 6 || p >= 5 * t / 6)
      g = 1;
    else if (t / 6 <= p && p <= t / 2)
      g = 2;
    else if (t / 2 <= p && p <= 5 * t / 6)
      g = 3;
  } else if (s.IntGratingCounts == 2) {
    if (p <= t / 4 || p >= 3 * t / 4)
      g = 1;
    else if (t / 2 - t / 4 <= p && p <= t / 2 + t / 4)
      g = 2;
  } else {
    return;
  }
  s.StrPowerOnPos = std::to_string(g) + "," + plainDecimal(ctx_.conv->dblPosToWaveLengh(s.LngPowerOnPos));
}

void Opener::fillRunFace() {
  ControlState& s = ctx_.s;
  Face& face = ctx_.face;
  const i16 g = s.IntCurrentGrating;
  // The texts show what was read back, also a grating 0 that then fails the selection.
  face.setText("TxtGaratingDisplay", "No." + std::to_string(g));
  face.setText("TxtWaveLDisplay", formatWave(s.DblCurrentWaveL));
  face.setText("TxtSpeed", std::to_string(s.IntRunSpeed));
  face.setText("CboSpeed", std::to_string(s.IntRunSpeed));
  if (g < 1 || g > 3) throw std::out_of_range("no grating in use");
  InnerChange guard(s);
  face.selectOption("OptGrating", g - 1);
}

void Opener::fillSettingsFace() {
  ControlState& s = ctx_.s;
  Face& face = ctx_.face;
  face.setText("CboSpecNO", s.StrSpecNo);
  face.setText("CboGratingCounts", std::to_string(s.IntGratingCounts));
  face.setText("CboTotalSteps", std::to_string(s.LngSpecTotalSteps));

  face.selectOption("OptOpenPos", s.IntPowerOnMode);
  s.StrFields = Channel::split(s.StrPowerOnPos, ',');
  face.setText("CboOpenPosGratingNo", field(s.StrFields, 0));
  face.setText("TxtOpenPos", field(s.StrFields, 1));
  for (int j = 0; j < 3; ++j) face.setText("TxtChangeGratingPos", j, plainDecimal(s.GratingSwitchWaveL[j]));

  const std::string none = s.IntLanguage == 1 ? "nothing" : "无";
  for (int j = 0; j < 3; ++j) {
    const bool installed = s.GratingInstalled[j] == kTrue;
    face.setPicture("ImageGratingStatus", j, installed ? kPicGrating : kPicNoGrating);
    face.setText("CboGratingZero", j, installed ? std::to_string(s.GratingZeroPos[j]) : none);
    face.setText("CboGratingEmendation", j, installed ? plainDecimal(s.GratingEmendation[j]) : none);
    face.setText("CboGratingLines", j, installed ? std::to_string(s.GratingLines[j]) : none);
    face.setText("CboGratingBlazeWaveL", j, installed ? plainDecimal(s.GratingBlazeWaveL[j]) : none);
  }

  if (s.IntFilterStatus == 0 || s.IntFilterStatus == 1) {
    {
      InnerChange guard(s);
      face.setCheckValue("ChkOpenFilterWheel", -1, s.IntFilterStatus);
    }
    face.setText("CboFilterCounts", std::to_string(s.IntFilterCounts));
    face.setText("CboFilterTotalSteps", std::to_string(s.LngFilterTotalSteps));
    face.setText("TxtFirstFilterPos", std::to_string(s.IntFilterZeroPos));
    for (int j = 0; j < 8; ++j) {
      face.setVisible("TxtFilterAnchor", j, j < s.IntFilterCounts);
      face.setText("TxtFilterAnchor", j, std::to_string(s.FilterPos[j]));
    }
  } else if (s.IntFilterStatus == 2) {
    face.setTabVisible("SSTab2", 1, false);
    face.setVisible("ChkOpenFilterWheel", false);
  }
}

// Error path: leave any open bracket, clear the mark, say so.
void Opener::openFailed() {
  ControlState& s = ctx_.s;
  s.IntReceiveMode = 1;
  s.StrReceiver.clear();
  try {
    ctx_.chan->writeRaw("E");
  } catch (const std::exception&) {
    // Port not ours or gone: nothing to leave.
  }
  ctx_.releaseBusy();
  if (out_.end != OpenEnd::PortFailed) out_.end = OpenEnd::Failed;
  const Text failed{"SpecOpen发生错误！", "Error in calling function SepcOpen."};
  out_.message = failed.pick(s.IntLanguage);
  ctx_.say(failed);
}

void Connection::SpecClose() {
  ControlState& s = ctx_.s;
  try {
    if (ctx_.port && ctx_.port->isOpen()) ctx_.port->close();
    s.BlnConnectStatus = kFalse;
    ctx_.face.setPicture("Image1", -1, kPicDisconnected);
    for (int j = 0; j < 3; ++j) ctx_.face.setPicture("ImageGratingStatus", j, kPicNoGrating);
    s.BlnFilterChkArmed = kFalse;
    ctx_.forceClearBusy();
  } catch (const std::exception&) {
    // Whatever held the mark is over: its port is gone.
    ctx_.forceClearBusy();
    ctx_.say(Text{"SpecClose发生错误！", "SpecClose  Error!"});
  }
}

void Connection::MnuOpenCom_Click() {
  ControlState& s = ctx_.s;
  const std::string& caption = ctx_.face.at("MnuOpenCom").caption;
  if (caption != "打开串口" && caption != "Open the serial port") {
    SpecClose();
    return;
  }
  const bool en = ctx_.english();
  const auto answer = ctx_.dialogs.inputBox(en ? "Please enter the serial number:" : "请输入串口号:",
                                            en ? "Connect the serial port" : "连接串口", std::to_string(s.IntComUsing));
  i16 port = 0;
  try {
    port = toInt16(answer ? leadingNumber(*answer) : 0.0);
  } catch (const ConversionError&) {
    return;  // far out of range: not a port
  }
  if (port < kFirstPort || port > kLastPort) return;
  SpecClose();
  SpecOpen(port);
}

}  // namespace dd
