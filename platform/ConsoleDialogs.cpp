#include "platform/ConsoleDialogs.h"

namespace dd {

const char* ScriptedDialogs::answerText(Answer a) {
  switch (a) {
    case Answer::Ok:
      return "OK";
    case Answer::Cancel:
      return "Cancel";
    case Answer::Yes:
      return "Yes";
    case Answer::No:
      return "No";
  }
  return "?";
}

Answer ScriptedDialogs::messageBox(const std::string& text, Icon, Buttons buttons, const std::string&) {
  messages_.push_back(text);
  if (buttons == Buttons::Ok) {
    report("message: " + text);
    return Answer::Ok;
  }
  Answer a;
  if (!answers_.empty()) {
    a = answers_.front();
    answers_.pop_front();
  } else if (buttons == Buttons::YesNo) {
    a = defaultYes_ ? Answer::Yes : Answer::No;
  } else {
    a = defaultYes_ ? Answer::Ok : Answer::Cancel;
  }
  report("ask: " + text + " -> " + answerText(a));
  return a;
}

std::optional<std::string> ScriptedDialogs::inputBox(const std::string& prompt, const std::string&,
                                                     const std::string&) {
  if (inputs_.empty()) {
    report("input: " + prompt + " -> (cancelled)");
    return std::nullopt;
  }
  std::string a = inputs_.front();
  inputs_.pop_front();
  report("input: " + prompt + " -> " + a);
  return a;
}

std::optional<std::string> ScriptedDialogs::file(const char* kind, const std::string& fileName) {
  std::string what = std::string(kind) + ": " + fileName;
  if (files_.empty()) {
    report(what + " -> (cancelled)");
    return std::nullopt;
  }
  std::string a = files_.front();
  files_.pop_front();
  report(what + " -> " + a);
  return a;
}

std::optional<std::string> ScriptedDialogs::openFile(const std::string&, const std::string& fileName,
                                                     const std::string&) {
  return file("open", fileName);
}

std::optional<std::string> ScriptedDialogs::saveFile(const std::string&, const std::string& fileName,
                                                     const std::string&) {
  return file("save", fileName);
}

}  // namespace dd
