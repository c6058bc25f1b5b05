#include "config/Setup.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/SetupSupport.h"
#include "core/Conversion.h"
#include "drive/DriveReadback.h"
#include "link/Channel.h"
#include "state/NumericText.h"

namespace dd {

namespace {

const Text kNewInstrumentFailed{"SetNewInstrument发生错误！", "SetNewInstrument  Error!"};
const Text kNewGratingFailed{"SetNewGrating发生错误！", "SetNewGrating  Error!"};

// The characters of a UTF-8 text, each as its bytes; a stray continuation
// byte stays with the character before it.
std::vector<std::string> utf8Chars(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) {
    if (out.empty() || (static_cast<unsigned char>(c) & 0xC0) != 0x80)
      out.emplace_back(1, c);
    else
      out.back() += c;
  }
  return out;
}

// "N" with the serial number, then the grating count and the total steps.
void sendSystemData(Channel& ch, i32 specNo, i16 gratingCounts, i32 totalSteps) {
  ch.sendWait("N" + num(specNo));
  ch.sendWait(num(gratingCounts));
  ch.sendWait(num(totalSteps));
}

}  // namespace

bool Setup::SetInstrumentType(const std::string& Instument, const std::string& Types) {
  GuardedHold hold(ctx_);
  if (!hold) return false;
  try {
    // Only the model number goes to the instrument; a longer text keeps
    // characters 1 to 3 and the last one. Characters, not bytes: a model text
    // in Chinese must not be cut inside a character.
    const std::vector<std::string> in = utf8Chars(Instument);
    std::string model = "~";
    if (!in.empty()) model += in[0];
    if (in.size() >= 2) model += in[1];
    if (in.size() < 4) {
      if (!in.empty()) model += in.back();
    } else {
      model += in[2];
      model += in.back();
    }
    ctx_.chan->sendWait(model);

    const double type = leadingNumber(Types);
    std::string typeLine;
    if (type == 1)
      typeLine = "1";
    else if (type == 2)
      typeLine = "2";
    else if (type == 0)
      typeLine = "0";
    else
      typeLine = model;
    ctx_.chan->sendWait(typeLine);
    return true;
  } catch (const std::exception&) {
    sayInstrumentTypeFailed();
    return false;
  }
}

void Setup::SetSystemParamter(i16 GratingDeskNO, i32 SpecNo, i16 SpecGratingCounts, i32 SpecTotalSteps) {
  Channel& ch = *ctx_.chan;
  guardedSetup(ctx_, Text{"SetSystemParamter发生错误！", "SetSystemParamter  Error!"}, [&] {
    settingBracket(ch, GratingDeskNO, [&] { sendSystemData(ch, SpecNo, SpecGratingCounts, SpecTotalSteps); });
  });
}

bool Setup::SetNewInstrument(i16 GratingDeskNO, i32 SpecNo, i16 SpecGratingCounts, i32 SpecTotalSteps) {
  Channel& ch = *ctx_.chan;
  return guardedSetup(ctx_, kNewInstrumentFailed, [&] {
    settingBracket(ch, GratingDeskNO, [&] {
      sendSystemData(ch, SpecNo, SpecGratingCounts, SpecTotalSteps);
      // A default set per grating: zero positions evenly round the turn, each
      // next grating half the line density and twice the factor.
      for (int i = 1; i <= SpecGratingCounts; ++i) {
        const double halvings = std::ldexp(1.0, i - 1);
        const long long zero = static_cast<long long>(SpecTotalSteps) * (i - 1) / SpecGratingCounts;
        const i32 factor = toInt32(std::trunc(1666666.6 * halvings));
        const i32 lines = toInt32(std::trunc(1200 / halvings));
        ch.sendWait("T" + num(GratingDeskNO) + num(i));
        ch.sendWait(num(zero));
        ch.sendWait(num(factor));
        ch.sendWait(num(lines));
        ch.sendWait("750");
      }
    });
  });
}

bool Setup::SetNewGrating(i16 GratingDeskNO, i16 GratingNO, i32 ZeroPos, i32 EmendationValue, i16 GratingLines,
                          i32 GratingBlazeWaveL) {
  ControlState& s = ctx_.s;
  Channel& ch = *ctx_.chan;
  readBackAbsent_ = false;
  return guardedSetup(ctx_, kNewGratingFailed, [&] {
    settingBracket(ch, GratingDeskNO, [&] {
      ch.sendWait("T" + num(GratingDeskNO) + num(GratingNO));
      ch.sendWait(num(ZeroPos));
      ch.sendWait(num(EmendationValue));
      ch.sendWait(num(GratingLines));
      ch.sendWait(num(GratingBlazeWaveL));
    });

    // Read back with the desk number the instrument reported, not the argument.
    ch.sendWait("Q");
    ch.sendWait("T" + num(s.IntGratingDeskNo) + num(GratingNO));
    const std::size_t g = gratingIndex(GratingNO);
    readBackAbsent_ = s.StrReceiver == "N\r";
    if (readBackAbsent_) {
      s.GratingInstalled[g] = kFalse;
    } else {
      const auto& f = ch.splitReply();
      s.GratingZeroPos[g] = textToInt32(field(f, 0));
      s.GratingLines[g] = textToInt16(field(f, 2));
      s.GratingEmendation[g] = textToDouble(field(f, 1)) / factorScale(s.GratingLines[g]);
      s.GratingBlazeWaveL[g] = textToInt32(field(f, 3));
      s.GratingInstalled[g] = s.GratingBlazeWaveL[g] != 0 ? kTrue : kFalse;
    }
    ch.sendWait("E");
    ctx_.readback->Ask_WaveLGrating_Speed();
  });
}

bool Setup::gratingReadsBack(i16 GratingNO, i32 ZeroPos, i32 EmendationValue, i16 GratingLines,
                             i32 GratingBlazeWaveL) const {
  const ControlState& s = ctx_.s;
  if (GratingNO < 1 || GratingNO > 3) return false;
  const auto g = static_cast<std::size_t>(GratingNO - 1);
  if (readBackAbsent_) return GratingBlazeWaveL == 0;
  return s.GratingZeroPos[g] == ZeroPos && s.GratingLines[g] == GratingLines &&
         s.GratingBlazeWaveL[g] == GratingBlazeWaveL &&
         std::llround(s.GratingEmendation[g] * factorScale(s.GratingLines[g])) == EmendationValue;
}

void Setup::sayInstrumentTypeFailed() { ctx_.say(Text{"错误", "Error"}, Icon::None); }
void Setup::sayNewInstrumentFailed() { ctx_.say(kNewInstrumentFailed); }
void Setup::sayNewGratingFailed() { ctx_.say(kNewGratingFailed); }

void Setup::SetRealyZeroPos(i16 GratingDeskNO, i16 GratingNO, double ZeroWaveL) {
  ControlState& s = ctx_.s;
  Channel& ch = *ctx_.chan;
  guardedSetup(ctx_, Text{"SetRealyZeroPos发生错误！", "SetRealyZeroPos  Error!"}, [&] {
    // The deviation allowed is judged on the grating in use, whatever GratingNO is.
    const double factor = s.GratingEmendation.at(gratingIndex(s.IntCurrentGrating));
    double limit = 0;
    if (s.IntGratingCounts == 3)
      limit = std::sin(10.0 / 360.0) * factor;
    else if (s.IntGratingCounts == 2)
      limit = std::sin(40.0 / 360.0) * factor;
    else
      throw std::runtime_error("grating count");
    if (std::fabs(ZeroWaveL) > limit) {
      const std::string l = formatDotHash(limit);
      ctx_.say(Text{"校正的零级波长偏差不能大于" + l + "nm，请重新调整光谱仪！",
                    "The zero-order wavelength deviation of correction should not be greater than " + l +
                        "nm，please readjust the spectrometer."});
      return;
    }
    // A zero position that could not be computed would wipe the grating's calibration.
    const std::optional<i32> zero = ctx_.conv->tryWaveLToPos(GratingNO, ZeroWaveL);
    if (!zero) return;
    settingBracket(ch, GratingDeskNO, [&] {
      ch.sendWait("Z" + num(GratingDeskNO) + num(GratingNO));
      ch.sendWait(num(*zero));
    });
  });
}

void Setup::SetRealyEmendation(i16 GratingDeskNO, i16 GratingNO, double StandWaveL, double EmendationWaveL) {
  ControlState& s = ctx_.s;
  Channel& ch = *ctx_.chan;
  guardedSetup(ctx_, Text{"SetRealyEmendation发生错误！", "SetRealyEmendation error!"}, [&] {
    settingBracket(ch, GratingDeskNO, [&] {
      ch.sendWait("C" + num(GratingDeskNO) + num(GratingNO));
      // Shown wavelength = factor x sine, so factor x true / shown moves the line onto its true place.
      const std::size_t g = gratingIndex(GratingNO);
      const i32 scaled =
          toInt32(factorScale(s.GratingLines[g]) * StandWaveL * s.GratingEmendation[g] / EmendationWaveL);
      ch.sendWait(num(scaled));
    });
  });
}

}  // namespace dd
