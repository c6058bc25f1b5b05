#pragma once
// A text in both languages. Message boxes take English when the language is
// nonzero; captions switch to English only when it is exactly 1.
#include <string>

namespace dd {

// Whether a message reports a failure (errors, refusals, range checks, failed
// saves) or is information (a success box). Hosts without a person in front of
// them (exit status, exceptions, fault states) go by this.
enum class MessageKind : unsigned char { Failure, Information };

struct Text {
  std::string zh;
  std::string en;
  MessageKind kind = MessageKind::Failure;
  const std::string& pick(int language) const { return language != 0 ? en : zh; }
  bool failure() const { return kind == MessageKind::Failure; }
};

// A text that reports success or gives information.
inline Text info(std::string zh, std::string en) { return {std::move(zh), std::move(en), MessageKind::Information}; }

// The usual failure box of an operation: "<name>发生错误！" / "<name> error!".
inline Text opError(const std::string& name) { return {name + "发生错误！", name + " error!"}; }

}  // namespace dd
