#pragma once
// A text in both languages. Message boxes take English when the language is
// nonzero; captions switch to English only when it is exactly 1.
#include <string>

namespace dd {

struct Text {
  std::string zh;
  std::string en;
  const std::string& pick(int language) const { return language != 0 ? en : zh; }
};

// The usual failure box of an operation: "<name>发生错误！" / "<name> error!".
inline Text opError(const std::string& name) { return {name + "发生错误！", name + " error!"}; }

}  // namespace dd
