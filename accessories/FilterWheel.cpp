/*
 * Configures the filter wheel in three exchanges: the geometry with "F", the start-wavelength
 * table of each grating with "p", and switching the wheel on or off with "f". The public entry
 * points take a GuardedHold busy mark and check their arguments. They then call the helpers, which
 * send the settings inside settingBracket and read them back between "Q" and "E". applyFilterData
 * and applyStartTable parse those replies into ControlState, and the face is updated from that
 * state. The page handlers check the text of the boxes before calling the helpers.
 * BlnFilterChkArmed and BlnInnerChange keep check-box writes made by code from re-entering
 * ChkOpenFilterWheel_Click.
 */
#include "accessories/FilterWheel.h"

#include <cmath>
#include <exception>
#include <limits>

#include "config/SetupSupport.h"
#include "core/FaceWrites.h"
#include "core/Conversion.h"
#include "link/Channel.h"
#include "state/NumericText.h"

namespace dd {

namespace {

// Eight matches the fixed i32[8] array of positions that SetNewFilterWheel takes.
constexpr int kMaxFilters = 8;
// The start table holds at most five filters in use.
constexpr int kMaxFiltersInUse = 5;
constexpr double kTableEnd = 99999;  // clamped to the grating's reach: the end entry
constexpr double kMaxWheelSteps = 65535;
// The zero position comes back as a 16-bit field; a larger one could never be read again.
constexpr double kMaxZeroPos = std::numeric_limits<i16>::max();

// Accepts 0 to 8 inclusive and throws std::out_of_range otherwise. The callers' catch blocks turn
// that into a report or silence.
std::size_t filterIndex(long long i) {
  if (i < 0 || i > 8) throw std::out_of_range("filter index " + num(i));
  return static_cast<std::size_t>(i);
}

// The "F" reply: status, count, zero position, steps per turn, the filters' positions.
void applyFilterData(Context& ctx, const std::vector<std::string>& f) {
  ControlState& s = ctx.s;
  const i16 status = textToInt16(field(f, 0));
  // A status of 2 or more is stored as 2 and leaves count, zero, steps and positions as they were.
  if (status >= 2) {
    s.IntFilterStatus = 2;
    return;
  }
  s.IntFilterStatus = status;
  s.IntFilterCounts = textToInt16(field(f, 1));
  s.IntFilterZeroPos = textToInt16(field(f, 2));
  s.LngFilterTotalSteps = textToInt32(field(f, 3));
  // The positions start at field 4, and their number is the count from the same reply.
  for (int i = 0; i < s.IntFilterCounts; ++i)
    s.FilterPos[filterIndex(i)] = textToInt32(field(f, static_cast<std::size_t>(i) + 4));
}

// The "p" reply: entry count m, then pairs of drive position and filter number.
// The end entry is not stored.
void applyStartTable(Context& ctx, const std::vector<std::string>& f) {
  ControlState& s = ctx.s;
  // A first field of "/" leaves the table and the face unchanged.
  if (field(f, 0) == "/") return;
  const i16 m = textToInt16(f[0]);
  s.IntFilterCurrentCounts = m;
  ctx.face.setText("CboFilterUsed", num(m - 1));
  // Example: m = 4 is three filters plus the end entry. k runs 1, 3, 5 and reads the pairs (1,2),
  // (3,4) and (5,6); the end pair (7,8) is skipped.
  for (int k = 1; k <= 2 * m - 3; k += 2) {
    const std::size_t no = filterIndex(textToInt16(field(f, static_cast<std::size_t>(k) + 1)));
    // Each start position is stored at the index given by its filter number, not by its order in
    // the reply.
    s.FilterStartPos[no] = textToInt32(field(f, static_cast<std::size_t>(k)));
  }
  for (int j = 1; j <= kMaxFiltersInUse; ++j) {
    const bool used = j <= m - 1;
    ctx.face.setVisible("LblFilterNo", j, used);
    ctx.face.setVisible("TxtFilterStartWaveL", j, used);
    if (!used) continue;
    const auto k = static_cast<std::size_t>(j);
    // Positions are turned into wavelengths with the grating that intMinLinesGrating names, the
    // same grating the read-back table is asked for.
    s.FilterStartWaveL[k] = ctx.conv->DblPosToWaveL(ctx.conv->intMinLinesGrating(), s.FilterStartPos[k]);
    ctx.face.setText("TxtFilterStartWaveL", j, formatHash(s.FilterStartWaveL[k]));
  }
}

// Code puts the box back itself: the click that raises must not ask again.
void setCheckDisarmed(Context& ctx, int value) {
  // While the flag is false, the click that setCheckValue raises returns at once in
  // ChkOpenFilterWheel_Click.
  ctx.s.BlnFilterChkArmed = kFalse;
  ctx.face.setCheckValue("ChkOpenFilterWheel", -1, value);
  ctx.s.BlnFilterChkArmed = kTrue;
}

void showWheel(Context& ctx) {
  const ControlState& s = ctx.s;
  ctx.face.setText("CboFilterCounts", num(s.IntFilterCounts));
  ctx.face.setText("CboFilterTotalSteps", num(s.LngFilterTotalSteps));
  ctx.face.setText("TxtFirstFilterPos", num(s.IntFilterZeroPos));
}

// The caller holds the busy mark. False after a failure (already reported).
bool setNewFilterWheel(Context& ctx, i16 count, i32 firstPos, i32 totalSteps, const i32 (&pos)[8]) {
  ControlState& s = ctx.s;
  Channel& ch = *ctx.chan;
  return reportingFailure(ctx, Text{"SetNewFilterWheel发生错误！", "SetNewFilterWheel error！"}, [&] {
    settingBracket(ch, 0, [&] {
      // The reply to this "F" exchange is not parsed. The stored values come from the read-back
      // below.
      ch.sendWait("F" + num(count));
      ch.sendWait(num(firstPos));
      ch.sendWait(num(totalSteps));
      for (int i = 0; i < count; ++i) ch.sendWait(num(pos[i]));
    });
    ch.sendWait("Q");
    ch.sendWait("F");
    ch.splitReply();
    ch.sendWait("E");
    // Parses s.StrFields, filled by the splitReply just before, so the state reflects what the
    // instrument kept.
    applyFilterData(ctx, s.StrFields);

    checkQuietly(ctx, "ChkOpenFilterWheel", -1, s.IntFilterStatus);
    showWheel(ctx);
    // All eight anchor boxes get text; only the first IntFilterCounts are shown.
    for (int i = 0; i < kMaxFilters; ++i) {
      ctx.face.setVisible("TxtFilterAnchor", i, i < s.IntFilterCounts);
      ctx.face.setText("TxtFilterAnchor", i, num(s.FilterPos[static_cast<std::size_t>(i)]));
    }
    ctx.face.setTabVisible("SSTab2", 1, true);
    ctx.face.setVisible("ChkOpenFilterWheel", true);
    checkQuietly(ctx, "ChkOpenFilterWheel", -1, s.IntFilterStatus);
  });
}

// The caller holds the busy mark. Elements 1..n of startWaveL are used.
bool setFilterStartWavelen(Context& ctx, i16 n, const std::vector<double>& startWaveL) {
  const ControlState& s = ctx.s;
  Channel& ch = *ctx.chan;
  return reportingFailure(ctx, opError("SetFilterStartWavelen"), [&] {
    settingBracket(ch, 0, [&] {
      // One table per installed grating; the first grating missing ends the list.
      for (int g = 1; g <= 3 && s.GratingInstalled[static_cast<std::size_t>(g - 1)] != 0; ++g) {
        // Example: n = 3 on grating 1 sends "p" with the grating and entry count, then four
        // position and number pairs. The fourth pair is kTableEnd with number 4.
        ch.sendWait("p" + num(g) + num(n + 1));
        for (int i = 1; i <= n + 1; ++i) {
          const double waveL = i <= n ? startWaveL.at(static_cast<std::size_t>(i)) : kTableEnd;
          ch.sendWait(num(ctx.conv->lngWaveLToPos(static_cast<i16>(g), waveL)));
          ch.sendWait(num(i));
        }
      }
    });
    ch.sendWait("Q");
    // Only one table is read back, the one for intMinLinesGrating.
    ch.sendWait("p" + num(ctx.conv->intMinLinesGrating()) + "8");
    applyStartTable(ctx, ch.splitReply());
    ch.sendWait("E");
  });
}

// A box that reads as a whole number from 0 to limit, without a decimal point.
bool wholeInRange(const std::string& text, double limit) {
  // Rejects any decimal point, so "12.0" fails and "12" passes. Negative values fail the v >= 0
  // test.
  if (!isNumeric(text) || text.find('.') != std::string::npos) return false;
  const double v = textToDouble(text);
  return v >= 0 && v <= limit;
}

}  // namespace

void FilterWheel::attach() {
  Face& f = ctx_.face;
  f.on("CboFilterCounts").click = [this] { CboFilterCounts_Click(); };
  f.on("CboFilterTotalSteps").click = [this] { CboFilterTotalSteps_Click(); };
  f.on("CmdFilterPosOK").click = [this] { CmdFilterPosOK_Click(); };
  f.on("CmdFilterPosCancel").click = [this] { CmdFilterPosCancel_Click(); };
  f.on("CboFilterUsed").click = [this] { CboFilterUsed_Click(); };
  f.on("CmdFilterWorkWaveLOK", 0).click = [this] { CmdFilterWorkWaveLOK_Click(); };
  f.on("CmdFilterWorkWaveLCancel", 0).click = [this] { CmdFilterWorkWaveLCancel_Click(); };
  f.on("ChkOpenFilterWheel").click = [this] { ChkOpenFilterWheel_Click(); };
}

void FilterWheel::SetNewFilterWheel(i16 FilterCounts, i32 FirstFilterPos, i32 FilterTotalSteps,
                                    const i32 (&Filterpos)[8]) {
  GuardedHold hold(ctx_);
  // A false hold means another exchange holds the mark; the call then does nothing.
  if (!hold) return;
  // The call carries eight positions at most, and a zero position that does
  // not fit the 16-bit read-back would leave an instrument that cannot be opened.
  if (FilterCounts > kMaxFilters || FirstFilterPos > kMaxZeroPos || FirstFilterPos < -kMaxZeroPos - 1) return;
  setNewFilterWheel(ctx_, FilterCounts, FirstFilterPos, FilterTotalSteps, Filterpos);
}

void FilterWheel::SetFilterStartWavelen(i16 UsingFilterCounts, std::vector<double>& StartWaveLength) {
  GuardedHold hold(ctx_);
  if (!hold) return;
  // Elements 1 to n are read, so the size must be at least n + 1. Example: size 4 gives upperBound
  // 3 and allows n up to 3.
  const long long upperBound = static_cast<long long>(StartWaveLength.size()) - 1;
  if (UsingFilterCounts > kMaxFiltersInUse || upperBound < UsingFilterCounts) return;
  setFilterStartWavelen(ctx_, UsingFilterCounts, StartWaveLength);
}

void FilterWheel::SetFilterStatus(i16 intStatus) {
  ControlState& s = ctx_.s;
  Channel& ch = *ctx_.chan;
  guardedSetup(ctx_, opError("SetFilterStatus"), [&] {
    settingBracket(ch, 0, [&] {
      ch.sendWait("f" + num(intStatus));
      // Only "OK\r" changes IntFilterStatus. "E07\r" gives a message, and any other reply changes
      // nothing.
      if (s.StrReceiver == "OK\r")
        s.IntFilterStatus = intStatus;
      else if (s.StrReceiver == "E07\r")
        ctx_.say(Text{"请先设置滤光片轮参数！", "Please set the filter wheel parameters first."});
    });
  });
}

// Both parses run on a fresh splitReply of the reply now held.
void FilterWheel::parseFilterData() { applyFilterData(ctx_, ctx_.chan->splitReply()); }

void FilterWheel::parseStartTable() { applyStartTable(ctx_, ctx_.chan->splitReply()); }

void FilterWheel::CboFilterCounts_Click() {
  try {
    const std::string& text = ctx_.face.at("CboFilterCounts").text;
    if (!isNumeric(text)) return;
    const double n = textToDouble(text);
    // n may be fractional: 2.5 shows the first two boxes.
    for (int i = 0; i < kMaxFilters; ++i) ctx_.face.setVisible("TxtFilterAnchor", i, i + 1 <= n);
  } catch (const std::exception&) {
  }
}

// Even spacing of the first n positions round the wheel; the other boxes keep their text.
void FilterWheel::CboFilterTotalSteps_Click() {
  try {
    Face& f = ctx_.face;
    const i16 n = textToInt16(f.at("CboFilterCounts").text);
    const i32 total = textToInt32(f.at("CboFilterTotalSteps").text);
    // Example: total 1000 and n 4 give step 250, so the anchors become 0, 250, 500 and 750. The
    // product is taken in long long.
    const i32 step = toInt32(static_cast<double>(total) / n);
    for (int i = 0; i < n; ++i) f.setText("TxtFilterAnchor", i, num(static_cast<long long>(step) * i));
  } catch (const std::exception&) {
  }
}

void FilterWheel::CmdFilterPosOK_Click() {
  // A click while another exchange runs is ignored: nothing would be written.
  GuardedHold hold(ctx_);
  if (!hold) return;
  Face& f = ctx_.face;
  try {
    const std::string& countText = f.at("CboFilterCounts").text;
    // Unlike wholeInRange, this test accepts "3.0", because it only compares the value with its
    // floor.
    const bool countOk = isNumeric(countText) && [&] {
      const double v = textToDouble(countText);
      return v == std::floor(v) && v >= 1 && v <= kMaxFilters;
    }();
    if (!countOk) {
      ctx_.say(Text{"滤光片的数目只能是1到8之间的整数！", "The number of filters can only be an integer between 1 and 8."});
      f.setFocus("CboFilterCounts");
      return;
    }
    if (!wholeInRange(f.at("CboFilterTotalSteps").text, kMaxWheelSteps)) {
      ctx_.say(Text{"滤光片轮总步数只能是不超过65535的正数！",
                    "The total number of filter wheel steps must be a positive number not exceeding 65535."});
      f.setFocus("CboFilterTotalSteps");
      return;
    }
    if (!wholeInRange(f.at("TxtFirstFilterPos").text, kMaxZeroPos)) {
      ctx_.say(Text{"1号滤光片机械零位只能是不超过32767的正数！",
                    "The mechanical zero position of NO.1 filter must be a positive number not exceeding 32767."});
      f.setFocus("TxtFirstFilterPos");
      return;
    }
    // The first count anchor boxes are rewritten with even spacing before they are checked, so
    // their typed positions are replaced.
    CboFilterTotalSteps_Click();
    for (int i = 0; i < kMaxFilters; ++i) {
      // All eight boxes are checked, hidden ones included.
      if (!wholeInRange(f.at("TxtFilterAnchor", i).text, kMaxWheelSteps)) {
        ctx_.say(Text{"滤光片的定位位置只能是不超过65535的正数！",
                      "The location of filter wheel must be a positive number not exceeding 65535."});
        f.setFocus("TxtFilterAnchor", i);
        return;
      }
    }
    i32 pos[8];
    for (int i = 0; i < kMaxFilters; ++i) pos[i] = textToInt32(f.at("TxtFilterAnchor", i).text);
    if (setNewFilterWheel(ctx_, textToInt16(countText), textToInt32(f.at("TxtFirstFilterPos").text),
                          textToInt32(f.at("CboFilterTotalSteps").text), pos))
      ctx_.say(info("参数设置完成！", "Parameters set successfully."));
  } catch (const std::exception&) {
    // On an exception the boxes are put back to the stored geometry.
    ctx_.say(opError("CmdFilterPosOK"));
    CmdFilterPosCancel_Click();
  }
}

void FilterWheel::CmdFilterPosCancel_Click() {
  try {
    showWheel(ctx_);
    for (int i = 0; i < kMaxFilters; ++i)
      ctx_.face.setText("TxtFilterAnchor", i, num(ctx_.s.FilterPos[static_cast<std::size_t>(i)]));
  } catch (const std::exception&) {
  }
}

void FilterWheel::CboFilterUsed_Click() {
  try {
    const double u = leadingNumber(ctx_.face.at("CboFilterUsed").text);
    for (int i = 1; i <= kMaxFiltersInUse; ++i) {
      ctx_.face.setVisible("LblFilterNo", i, u >= i);
      ctx_.face.setVisible("TxtFilterStartWaveL", i, u >= i);
    }
  } catch (const std::exception&) {
  }
}

void FilterWheel::CmdFilterWorkWaveLOK_Click() {
  GuardedHold hold(ctx_);
  if (!hold) return;
  Face& f = ctx_.face;
  try {
    const double u = leadingNumber(f.at("CboFilterUsed").text);
    // u comes from the leading number, so text such as "3x" counts as 3.
    if (u < 1 || u > kMaxFiltersInUse) {
      ctx_.say(Text{"滤色片使用数目必须是1－5！", "The number of filters must be between 1 and 5."});
      return;
    }
    const i16 n = toInt16(u);
    // Index 0 stays unused, and the size n + 1 meets the contract of setFilterStartWavelen.
    std::vector<double> start(static_cast<std::size_t>(n) + 1, 0.0);
    auto startOf = [&](int i) { return leadingNumber(f.at("TxtFilterStartWaveL", i).text); };
    for (int i = 1; i <= n; ++i) {
      start[static_cast<std::size_t>(i)] = startOf(i);
      // Only negative values are refused; zero passes.
      if (start[static_cast<std::size_t>(i)] < 0) {
        ctx_.say(Text{"滤色片起始波长必须大于零！", "The initial wavelength of the filter must be greater than zero."});
        f.setFocus("TxtFilterStartWaveL", i);
        return;
      }
      // Each later row must be strictly greater. Example: 400, 500, 450 fails at i = 2, j = 3, and
      // focus goes to row 3.
      for (int j = i + 1; j <= n; ++j) {
        if (startOf(j) <= start[static_cast<std::size_t>(i)]) {
          ctx_.say(Text{"各滤色片起始波长必须从小到大！",
                        "The initial wavelength of each filter must be from small to large."});
          f.setFocus("TxtFilterStartWaveL", j);
          return;
        }
      }
    }
    if (setFilterStartWavelen(ctx_, n, start)) ctx_.say(info("设定参数完成！", "Parameters set successfully."));
  } catch (const std::exception&) {
    ctx_.say(opError("CmdFilterWorkWaveLOK"));
  }
}

void FilterWheel::CmdFilterWorkWaveLCancel_Click() {
  try {
    const ControlState& s = ctx_.s;
    // Entry m-2 is the text m-1, the number of filters in use; choosing it shows the rows.
    ctx_.face.setListIndex("CboFilterUsed", -1, s.IntFilterCurrentCounts - 2);
    for (int i = 1; i <= s.IntFilterCurrentCounts - 1; ++i)
      ctx_.face.setText("TxtFilterStartWaveL", i, formatHash(s.FilterStartWaveL.at(filterIndex(i))));
  } catch (const std::exception&) {
  }
}

void FilterWheel::ChkOpenFilterWheel_Click() {
  ControlState& s = ctx_.s;
  // A write by setCheckDisarmed raises this while the flag is false and is ignored.
  if (s.BlnFilterChkArmed != kTrue) return;
  if (s.BlnInnerChange == kTrue) {
    s.BlnInnerChange = kFalse;
    return;
  }
  try {
    const int value = ctx_.face.at("ChkOpenFilterWheel").value;
    // The box has already changed, so previous is the other value, used to undo the click.
    const int previous = value == 1 ? 0 : 1;
    GuardedHold hold(ctx_);
    if (!hold) {
      // Another exchange runs: the wheel cannot be switched now.
      setCheckDisarmed(ctx_, previous);
      return;
    }
    const Text question = value == 1 ? Text{"要启用滤光片轮吗？", "Enable the filter wheel?"}
                                     : Text{"要关闭滤光片轮吗？", "Disable the filter wheel?"};
    // Anything but OK undoes the click without sending.
    if (ctx_.say(question, Icon::Information, Buttons::OkCancel) != Answer::Ok) {
      setCheckDisarmed(ctx_, previous);
      return;
    }
    // SetFilterStatus runs through ctx_.callHolding while hold is still in scope.
    ctx_.callHolding([&] { SetFilterStatus(static_cast<i16>(value)); });
    // A status other than 0 or 1, such as 2 from a read-back, leaves the box as the click left it.
    if (s.IntFilterStatus != 0 && s.IntFilterStatus != 1) return;
    // A refused change (E07) puts the box back.
    setCheckDisarmed(ctx_, s.IntFilterStatus);
  } catch (const std::exception&) {
  }
}

}  // namespace dd
