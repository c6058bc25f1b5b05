#pragma once
// The dispatch interface as data: every member with its id, name, kind and
// parameter types, invocable by name or id with text arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dd {

class DuraDudAvuv;

enum class MemberKind { PropertyGet, PropertyPut, PropertyGetPut, Method };
enum class ValueType { None, I16, I32, Double, Text, Bool, BoolRef, DoubleArrayRef };

struct MemberParam {
  std::string_view name;
  ValueType type;
};

struct MemberInfo {
  std::uint32_t dispId;
  std::string_view name;
  MemberKind kind;
  std::vector<MemberParam> params;
  ValueType result;
};

// All members in the order of the type description.
const std::vector<MemberInfo>& dispatchTable();
const MemberInfo* findMember(std::string_view nameOrId);

// Invokes a member with text arguments (arrays comma-separated from element 0).
// A property put takes its value as the last argument ("ID 7"); reading ID
// takes none. Returns the result rendered as text (booleans -1/0, numbers in
// their shortest exact decimal text), or nullopt for a method without result.
// Throws std::invalid_argument for an unknown member or bad arguments and lets
// the component's own errors through.
std::optional<std::string> invoke(DuraDudAvuv& c, std::string_view nameOrId, const std::vector<std::string>& args);

}  // namespace dd
