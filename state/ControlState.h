#pragma once
// The per-instance record and the two module-wide flags. Member names are the
// names every operation uses; booleans are 16-bit -1/0 as at the interface.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dd {

using i16 = std::int16_t;
using i32 = std::int32_t;
using Bool16 = std::int16_t;  // -1 true, 0 false
inline constexpr Bool16 kTrue = -1;
inline constexpr Bool16 kFalse = 0;

struct ControlState {
  i16 IntComUsing = 0;
  Bool16 BlnConnectStatus = 0;
  Bool16 BlnBusy = 0;
  std::string StrReceiver;
  std::string StrSend;
  Bool16 BlnReplyDone = 0;
  i16 IntReceiveMode = 0;
  Bool16 BlnInnerChange = 0;
  std::string StrRunReceiver;
  i16 IntDoubleOutStype = 0;
  i16 IntSpecType = 0;
  i16 IntGratingDeskNo = 0;
  i32 LngSpecTotalSteps = 0;
  std::string StrSpecNo;
  i16 IntGratingCounts = 0;
  std::array<double, 3> GratingEmendation{};
  std::array<i32, 3> GratingZeroPos{};
  std::array<i16, 3> GratingLines{};
  std::array<double, 3> GratingBlazeWaveL{};
  std::array<Bool16, 3> GratingInstalled{};
  i16 IntPowerOnMode = 0;
  std::array<i32, 3> GratingSwitchPos{};
  std::array<double, 3> GratingSwitchWaveL{};
  i32 LngPowerOnPos = 0;
  std::string StrPowerOnPos;
  i16 IntFilterStatus = 0;
  i32 LngFilterTotalSteps = 0;
  std::array<i32, 9> FilterPos{};
  std::array<i32, 9> FilterStartPos{};
  std::array<double, 9> FilterStartWaveL{};
  i16 IntFilterCounts = 0;
  i16 IntFilterCurrentCounts = 0;
  i16 IntFilterZeroPos = 0;
  i32 LngDoubleOutCurPos = 0;
  i16 IntDoubleOutStatus = 0;
  i32 LngDoubleOutAnchor = 0;
  double DblSwitchWaveL = 0;
  i16 IntSwitchExport = 0;
  i16 IntRunSpeed = 0;
  i32 LngCurrentPos = 0;
  double DblCurrentWaveL = 0;
  i16 IntCurrentGrating = 0;
  Bool16 BlnStopLocked = 0;
  std::vector<std::string> StrFields;
  Bool16 BlnFilterChkArmed = 0;
  i32 ID = 0;
  i16 IntLanguage = 0;
};

// Shared by every instance on one thread (one event loop); zero at start, never reset by a new instance.
struct ModuleFlags {
  Bool16 BlnRunClickReady = 0;
  Bool16 BlnStopWait = 0;
};
ModuleFlags& moduleFlags();

}  // namespace dd
