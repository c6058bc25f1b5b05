/*
 * Reads grating, position and speed from the instrument with one-letter queries and parses each
 * reply left in StrReceiver into the state. It converts the position to a wavelength and updates
 * the run face's displays. The grating is read before the position because the wavelength
 * conversion uses the current grating.
 */
#include "drive/DriveReadback.h"

#include <stdexcept>
#include <string>

#include "accessories/ExitReadback.h"
#include "core/FaceWrites.h"
#include "core/Conversion.h"
#include "state/NumericText.h"

namespace dd {

void DriveReadback::readGrating(Wait w) {
  ctx_.chan->send("g");
  ctx_.chan->wait(w);
  // Only the grating digits count; "2\rOK\r" gives 2.
  ctx_.s.IntCurrentGrating = textToInt16(strKeepChars(ctx_.s.StrReceiver, "0123"));
  showGrating();
}

void DriveReadback::readPosition(Wait w) {
  ControlState& s = ctx_.s;
  ctx_.chan->send("b");
  ctx_.chan->wait(w);
  // Only digits are kept, so any sign or status text in the reply drops out.
  s.LngCurrentPos = textToInt32(strKeepChars(s.StrReceiver, "0123456789"));
  s.DblCurrentWaveL = ctx_.conv->DblPosToWaveL(s.IntCurrentGrating, s.LngCurrentPos);
  showWaveL();
}

void DriveReadback::RefreshPosition() {
  readGrating(Wait::Delay);
  readPosition(Wait::Delay);
  // Called inside another operation's wait, it leaves the mark to that operation.
  ctx_.clearBusyIfOutermost();
  ctx_.exitReadback->Ask_DoubleOutState();
}

void DriveReadback::Ask_WaveLGrating_Speed() {
  ControlState& s = ctx_.s;
  try {
    ctx_.chan->sendWait("v");
    s.IntRunSpeed = toInt16(leadingNumber(s.StrReceiver));
    ctx_.chan->sendWait("g");
    s.IntCurrentGrating = toInt16(leadingNumber(s.StrReceiver));
    ctx_.chan->sendWait("b");
    s.LngCurrentPos = textToInt32(strKeepChars(s.StrReceiver, "0123456789"));
    s.DblCurrentWaveL = ctx_.conv->DblPosToWaveL(s.IntCurrentGrating, s.LngCurrentPos);
  } catch (const std::exception&) {
    // A failure in any of the three exchanges is caught and shown here, and the fields already set
    // stay as they are.
    ctx_.say(Text{"Ask_WaveLGrating_Speed错误！！", "Ask_WaveLGrating_Speed error!"});
  }
}

void DriveReadback::showGrating() {
  const i16 g = ctx_.s.IntCurrentGrating;
  ctx_.face.setText("TxtGaratingDisplay", "No." + std::to_string(g));
  // The display is written before the check, so an out-of-range grating still shows No.N before
  // throwing. The error names the zero-based option index.
  if (g < 1 || g > 3) throw std::out_of_range("OptGrating(" + std::to_string(g - 1) + ")");
  // Selected by code: its click handler must not start a grating change.
  selectQuietly(ctx_, "OptGrating", g - 1);
}

void DriveReadback::showWaveL() { ctx_.face.setText("TxtWaveLDisplay", formatWave(ctx_.s.DblCurrentWaveL)); }

}  // namespace dd
