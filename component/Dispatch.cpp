/*
 * Builds the member table once and serves two lookups from it: findMember resolves a text name or
 * an eight-digit hex dispatch id to a table entry, and invoke checks the argument count against
 * that entry, parses each text argument into the declared type and calls the matching DuraDudAvuv
 * member. Results come back as text through render, with nullopt for members that return nothing.
 * Parse failures become std::invalid_argument naming the parameter; errors thrown by the component
 * pass through unchanged.
 */
#include "component/Dispatch.h"

#include <cctype>
#include <charconv>
#include <stdexcept>

#include "component/DuraDudAvuv.h"
#include "state/NumericText.h"

namespace dd {

namespace {

using K = MemberKind;
using T = ValueType;

// prop makes read-only properties, which take optional index parameters and give a result; meth
// makes methods, whose result defaults to None. The put-only IntLanguage and the get-put ID are
// written out as full MemberInfo because neither helper makes those kinds.
std::vector<MemberInfo> buildTable() {
  auto prop = [](std::uint32_t id, std::string_view n, T r, std::vector<MemberParam> p = {}) {
    return MemberInfo{id, n, K::PropertyGet, std::move(p), r};
  };
  auto meth = [](std::uint32_t id, std::string_view n, std::vector<MemberParam> p = {}, T r = T::None) {
    return MemberInfo{id, n, K::Method, std::move(p), r};
  };
  // SetNewInstrument and SetSystemParamter declare the same four parameters, so one list is shared
  // by both entries.
  const std::vector<MemberParam> system = {
      {"GratingDeskNO", T::I16}, {"SpecNo", T::I32}, {"SpecGratingCounts", T::I16}, {"SpecTotalSteps", T::I32}};
  return {
      prop(0x68030019, "StrSpecNo", T::Text),
      prop(0x68030018, "IntSpecType", T::I16),
      prop(0x68030017, "LngSpecTotalSteps", T::I32),
      prop(0x68030016, "IntGratingCounts", T::I16),
      prop(0x68030015, "BlnGratingStatus", T::Bool, {{"i", T::I16}}),
      prop(0x68030014, "IntGratingLineCounts", T::I16, {{"i", T::I16}}),
      prop(0x68030013, "DblGratingEmendations", T::Double, {{"Index", T::I16}}),
      prop(0x68030012, "LngGratingBlazeWaveL", T::I32, {{"i", T::I16}}),
      prop(0x68030011, "LngGratingZeroPos", T::I32, {{"i", T::I16}}),
      prop(0x68030010, "DblFilterStartWavelen", T::Double, {{"intFilterNo", T::I16}}),
      prop(0x6803000f, "IntFilterStatus", T::I16),
      prop(0x6803000e, "IntFilterCounts", T::I16),
      prop(0x6803000d, "IntFilterCurrentCounts", T::I16),
      prop(0x6803000c, "IntFilterZeroPos", T::I16),
      prop(0x6803000b, "LngDoubleOutCurPos", T::I32),
      prop(0x6803000a, "IntDoubleOutStatus", T::I16),
      prop(0x68030009, "IntDoubleOutStype", T::I16),
      prop(0x68030008, "LngDoubleOutAnchor", T::I32),
      prop(0x68030007, "IntRunSpeed", T::I16),
      prop(0x68030006, "IntCurrentGrating", T::I16),
      prop(0x68030005, "DblCurrentWaveL", T::Double),
      prop(0x68030004, "IntComUsing", T::I16),
      prop(0x68030003, "BlnConnectStatus", T::Bool),
      prop(0x68030002, "StrEdition", T::Text),
      MemberInfo{0x68030001, "IntLanguage", K::PropertyPut, {{"mintLanguage", T::I16}}, T::None},
      meth(0x6003001b, "SpecOpen", {{"ComUsing", T::I16}}),
      meth(0x6003001c, "SpecClose"),
      meth(0x6003001d, "SetInstrumentType", {{"Instument", T::Text}, {"Types", T::Text}}),
      meth(0x6003001e, "SetNewInstrument", system),
      meth(0x6003001f, "SetSystemParamter", system),
      meth(0x60030020, "SetNewGrating",
           {{"GratingDeskNO", T::I16},
            {"GratingNO", T::I16},
            {"ZeroPos", T::I32},
            {"EmendationValue", T::I32},
            {"GratingLines", T::I16},
            {"GratingBlazeWaveL", T::I32}}),
      meth(0x60030021, "SetRealyZeroPos", {{"GratingDeskNO", T::I16}, {"GratingNO", T::I16}, {"ZeroWaveL", T::Double}}),
      meth(0x60030022, "SetRealyEmendation",
           {{"GratingDeskNO", T::I16},
            {"GratingNO", T::I16},
            {"StandWaveL", T::Double},
            {"EmendationWaveL", T::Double}}),
      meth(0x60030023, "SetNewFilterWheel",
           {{"FilterCounts", T::I16},
            {"FirstFilterPos", T::I32},
            {"FilterTotalSteps", T::I32},
            {"Filterpos1", T::I32},
            {"Filterpos2", T::I32},
            {"Filterpos3", T::I32},
            {"Filterpos4", T::I32},
            {"Filterpos5", T::I32},
            {"Filterpos6", T::I32},
            {"Filterpos7", T::I32},
            {"Filterpos8", T::I32}}),
      meth(0x60030024, "SetFilterStartWavelen", {{"UsingFilterCounts", T::I16}, {"StartWaveLength", T::DoubleArrayRef}}),
      meth(0x60030025, "SetFilterStatus", {{"intStatus", T::I16}}),
      meth(0x60030027, "ChangePowerOnWaveL",
           {{"PowerOnMode", T::I16},
            {"WaveL1", T::Double},
            {"WaveL2", T::Double},
            {"WaveL3", T::Double},
            {"PowerOnGratingNO", T::I16},
            {"PowerOnWaveL", T::Double}}),
      meth(0x60030028, "ReAnchor"),
      meth(0x60030029, "ChangeRunSpeed", {{"speed", T::I16}}),
      meth(0x6003002a, "StartRun", {{"dblTargetWaveL", T::Double}}),
      meth(0x6003002b, "StopRun"),
      meth(0x6003002c, "SaveParameter", {{"strFilePath", T::Text}}),
      meth(0x6003002d, "LoadParameter", {{"strFilePath", T::Text}}),
      meth(0x6003002e, "ChangeGrating", {{"Grating", T::I16}}),
      meth(0x6003002f, "ShowParaFace"),
      meth(0x60030030, "ShowRunFace"),
      meth(0x60030066, "DblPosToWaveL", {{"intGratingNO", T::I16}, {"lngPos", T::I32}}, T::Double),
      meth(0x60030068, "SetLimit", {{"isTrue", T::BoolRef}}),
      meth(0x60030069, "SetTabEnabled", {{"isTrue", T::BoolRef}}),
      meth(0x6003006e, "ChangeDoubleOutExport", {{"Index", T::I16}}),
      meth(0x6003006f, "MoveDoubleOutPos", {{"lngPos", T::I32}}),
      meth(0x60030070, "SetDoubleOutAnchor", {{"lngPos", T::I32}}),
      meth(0x60030071, "SetDoubleOutSwitchWL", {{"WaveLength", T::Double}}),
      MemberInfo{0x68030000, "ID", K::PropertyGetPut, {}, T::I32},
      meth(0x60030076, "GetDoubleOutSwitchStatus"),
      meth(0x60030077, "Delay5"),
      meth(0x60030078, "RefreshPosition"),
      meth(0x6003007a, "SetDoubleOut", {{"Index", T::I16}}, T::Bool),
      meth(0x6003007b, "StopDelay"),
  };
}

// Lengths are compared first, so "ab" against "abc" fails without a loop. Each byte is cast to
// unsigned char before tolower, because passing a negative char to tolower is undefined.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// isNumeric gates textToDouble, so text that is not a number is refused here with the parameter
// name and the original text in the message.
double argDouble(const std::string& s, std::string_view name) {
  if (!isNumeric(s)) throw std::invalid_argument(std::string(name) + ": not a number: '" + s + "'");
  return textToDouble(s);
}
// The text is read as a double first and then narrowed. A ConversionError from the narrowing
// becomes invalid_argument. Text that is not a number still fails inside argDouble with its own
// message.
i16 argI16(const std::string& s, std::string_view name) {
  try {
    return toInt16(argDouble(s, name));
  } catch (const ConversionError&) {
    throw std::invalid_argument(std::string(name) + ": out of the 16-bit range: '" + s + "'");
  }
}
// Same path as argI16 but narrows to 32 bits, and the range message says so.
i32 argI32(const std::string& s, std::string_view name) {
  try {
    return toInt32(argDouble(s, name));
  } catch (const ConversionError&) {
    throw std::invalid_argument(std::string(name) + ": out of the 32-bit range: '" + s + "'");
  }
}
// "true" and "false" are accepted in any letter case and map to kTrue and kFalse; any other text
// must parse as a 16-bit number.
Bool16 argBool(const std::string& s, std::string_view name) {
  if (equalsNoCase(s, "true")) return kTrue;
  if (equalsNoCase(s, "false")) return kFalse;
  return argI16(s, name);
}
// Splits on commas and parses every piece as a double, starting from element 0. Example: "1,2.5,3"
// gives {1, 2.5, 3}. A trailing comma leaves an empty last piece, which still goes through
// argDouble, because the loop runs while start is at most the size.
std::vector<double> argArray(const std::string& s, std::string_view name) {
  std::vector<double> out;
  std::string::size_type start = 0;
  while (start <= s.size()) {
    auto comma = s.find(',', start);
    std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    out.push_back(argDouble(item, name));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Doubles go through plainDecimal; integers, including 16-bit values and booleans widened to long
// long, go through to_string.
std::string render(double v) { return plainDecimal(v); }
std::string render(long long v) { return std::to_string(v); }

}  // namespace

// The function-local static builds the table on first use; C++ runs that initialisation once even
// if threads race. Later calls return the same vector, so pointers into it stay valid.
const std::vector<MemberInfo>& dispatchTable() {
  static const std::vector<MemberInfo> table = buildTable();
  return table;
}

// A leading "0x" or "0X" is stripped only when more text follows, because from_chars in base 16
// does not accept the prefix. The input counts as an id only when exactly eight hex digits remain
// and all of them were consumed. For example "0x6003002a" and "6003002a" both find StartRun, while
// "startrun" matches StartRun by name. An eight-character name made only of hex digits is always
// read as an id.
const MemberInfo* findMember(std::string_view nameOrId) {
  std::uint32_t id = 0;
  std::string_view digits = nameOrId;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id, 16);
  const bool isId = ec == std::errc() && p == digits.data() + digits.size() && digits.size() == 8;
  for (const MemberInfo& m : dispatchTable()) {
    if (isId ? m.dispId == id : equalsNoCase(m.name, nameOrId)) return &m;
  }
  return nullptr;
}

// Resolution goes through findMember, so an id and a name reach the same entry. All later
// comparisons use the table's own spelling n, so the caller's letter case does not matter.
std::optional<std::string> invoke(DuraDudAvuv& c, std::string_view nameOrId, const std::vector<std::string>& args) {
  const MemberInfo* m = findMember(nameOrId);
  if (!m) throw std::invalid_argument("no member named '" + std::string(nameOrId) + "'");
  const std::string_view n = m->name;

  // ID is the only get-put member and has no params entry, so it is handled before the arity
  // check. No argument reads it; exactly one argument writes it as a 32-bit value.
  if (m->kind == K::PropertyGetPut) {  // ID
    if (args.empty()) return render(static_cast<long long>(c.ID()));
    if (args.size() != 1) throw std::invalid_argument("ID takes one value to write");
    c.setID(argI32(args[0], "value"));
    return std::nullopt;
  }
  // The count is checked against the declared parameters before any parsing, so every args[k]
  // index used below is in range.
  if (args.size() != m->params.size())
    throw std::invalid_argument(std::string(n) + " takes " + std::to_string(m->params.size()) + " argument(s), got " +
                                std::to_string(args.size()));
  // Each helper takes its error label from the table's parameter name, so a message reads like
  // "speed: not a number: 'x'".
  auto i16At = [&](std::size_t k) { return argI16(args[k], m->params[k].name); };
  auto i32At = [&](std::size_t k) { return argI32(args[k], m->params[k].name); };
  auto dblAt = [&](std::size_t k) { return argDouble(args[k], m->params[k].name); };
  auto num = [](long long v) { return std::optional<std::string>(render(v)); };
  auto dbl = [](double v) { return std::optional<std::string>(render(v)); };

  // Text getters return the component's string as it is; numeric getters are rendered through num
  // or dbl.
  if (n == "StrSpecNo") return c.StrSpecNo();
  if (n == "IntSpecType") return num(c.IntSpecType());
  if (n == "LngSpecTotalSteps") return num(c.LngSpecTotalSteps());
  if (n == "IntGratingCounts") return num(c.IntGratingCounts());
  // Indexed getters read their single index as a 16-bit value before calling the component.
  if (n == "BlnGratingStatus") return num(c.BlnGratingStatus(i16At(0)));
  if (n == "IntGratingLineCounts") return num(c.IntGratingLineCounts(i16At(0)));
  if (n == "DblGratingEmendations") return dbl(c.DblGratingEmendations(i16At(0)));
  if (n == "LngGratingBlazeWaveL") return num(c.LngGratingBlazeWaveL(i16At(0)));
  if (n == "LngGratingZeroPos") return num(c.LngGratingZeroPos(i16At(0)));
  if (n == "DblFilterStartWavelen") return dbl(c.DblFilterStartWavelen(i16At(0)));
  if (n == "IntFilterStatus") return num(c.IntFilterStatus());
  if (n == "IntFilterCounts") return num(c.IntFilterCounts());
  if (n == "IntFilterCurrentCounts") return num(c.IntFilterCurrentCounts());
  if (n == "IntFilterZeroPos") return num(c.IntFilterZeroPos());
  if (n == "LngDoubleOutCurPos") return num(c.LngDoubleOutCurPos());
  if (n == "IntDoubleOutStatus") return num(c.IntDoubleOutStatus());
  if (n == "IntDoubleOutStype") return num(c.IntDoubleOutStype());
  if (n == "LngDoubleOutAnchor") return num(c.LngDoubleOutAnchor());
  if (n == "IntRunSpeed") return num(c.IntRunSpeed());
  if (n == "IntCurrentGrating") return num(c.IntCurrentGrating());
  if (n == "DblCurrentWaveL") return dbl(c.DblCurrentWaveL());
  if (n == "IntComUsing") return num(c.IntComUsing());
  if (n == "BlnConnectStatus") return num(c.BlnConnectStatus());
  if (n == "StrEdition") return c.StrEdition();
  // IntLanguage is a put: its single argument is the value to write, and nothing is returned.
  if (n == "IntLanguage") {
    c.setIntLanguage(i16At(0));
    return std::nullopt;
  }
  // Methods in this chain return nothing unless a branch returns a value itself, as DblPosToWaveL
  // and SetDoubleOut do. All others fall through to nullopt at the end.
  if (n == "SpecOpen") c.SpecOpen(i16At(0));
  else if (n == "SpecClose") c.SpecClose();
  else if (n == "SetInstrumentType") c.SetInstrumentType(args[0], args[1]);
  else if (n == "SetNewInstrument") c.SetNewInstrument(i16At(0), i32At(1), i16At(2), i32At(3));
  else if (n == "SetSystemParamter") c.SetSystemParamter(i16At(0), i32At(1), i16At(2), i32At(3));
  else if (n == "SetNewGrating") c.SetNewGrating(i16At(0), i16At(1), i32At(2), i32At(3), i16At(4), i32At(5));
  else if (n == "SetRealyZeroPos") c.SetRealyZeroPos(i16At(0), i16At(1), dblAt(2));
  else if (n == "SetRealyEmendation") c.SetRealyEmendation(i16At(0), i16At(1), dblAt(2), dblAt(3));
  else if (n == "SetNewFilterWheel")
    c.SetNewFilterWheel(i16At(0), i32At(1), i32At(2), i32At(3), i32At(4), i32At(5), i32At(6), i32At(7), i32At(8),
                        i32At(9), i32At(10));
  else if (n == "SetFilterStartWavelen") {
    // The array is parsed before the count argument, so a bad element is reported even when the
    // count is also bad.
    std::vector<double> a = argArray(args[1], m->params[1].name);
    c.SetFilterStartWavelen(i16At(0), a);
  } else if (n == "SetFilterStatus") c.SetFilterStatus(i16At(0));
  else if (n == "ChangePowerOnWaveL") c.ChangePowerOnWaveL(i16At(0), dblAt(1), dblAt(2), dblAt(3), i16At(4), dblAt(5));
  else if (n == "ReAnchor") c.ReAnchor();
  else if (n == "ChangeRunSpeed") c.ChangeRunSpeed(i16At(0));
  else if (n == "StartRun") c.StartRun(dblAt(0));
  else if (n == "StopRun") c.StopRun();
  else if (n == "SaveParameter") c.SaveParameter(args[0]);
  else if (n == "LoadParameter") c.LoadParameter(args[0]);
  else if (n == "ChangeGrating") c.ChangeGrating(i16At(0));
  else if (n == "ShowParaFace") c.ShowParaFace();
  else if (n == "ShowRunFace") c.ShowRunFace();
  else if (n == "DblPosToWaveL") return dbl(c.DblPosToWaveL(i16At(0), i32At(1)));
  else if (n == "SetLimit") {
    // The table types this parameter as BoolRef, so the parsed value is held in a named local that
    // the call receives. The error label is fixed to "isTrue", matching the table.
    Bool16 b = argBool(args[0], "isTrue");
    c.SetLimit(b);
  } else if (n == "SetTabEnabled") {
    Bool16 b = argBool(args[0], "isTrue");
    c.SetTabEnabled(b);
  } else if (n == "ChangeDoubleOutExport") c.ChangeDoubleOutExport(i16At(0));
  else if (n == "MoveDoubleOutPos") c.MoveDoubleOutPos(i32At(0));
  else if (n == "SetDoubleOutAnchor") c.SetDoubleOutAnchor(i32At(0));
  else if (n == "SetDoubleOutSwitchWL") c.SetDoubleOutSwitchWL(dblAt(0));
  else if (n == "GetDoubleOutSwitchStatus") c.GetDoubleOutSwitchStatus();
  else if (n == "Delay5") c.Delay5();
  else if (n == "RefreshPosition") c.RefreshPosition();
  else if (n == "SetDoubleOut") return num(c.SetDoubleOut(i16At(0)));
  else if (n == "StopDelay") c.StopDelay();
  else throw std::logic_error("member without binding: " + std::string(n));
  // Reached by every method branch that did not return; a table entry with no branch above throws
  // logic_error instead.
  return std::nullopt;
}

}  // namespace dd
