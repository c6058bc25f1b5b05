/*
 * Gives scripted answers for the Dialogs interface. messageBox records each text with a failure
 * flag that starts as true, and message calls it and then overwrites that flag. The input and file
 * dialogs all go through takeText, which takes one queued answer or cancels when none is queued.
 */
#include "platform/ConsoleDialogs.h"

namespace dd {

Answer ScriptedDialogs::message(const std::string& text, Icon icon, Buttons buttons, const std::string& title,
                                bool failure) {
  const Answer a = messageBox(text, icon, buttons, title);
  // messageBox always pushes exactly one flag, so back() is this box's entry, and the caller's
  // kind replaces the default of true.
  failures_.back() = failure;
  return a;
}

Answer ScriptedDialogs::messageBox(const std::string& text, Icon, Buttons buttons, const std::string&) {
  messages_.push_back(text);
  failures_.push_back(true);
  if (buttons == Buttons::Ok) {
    report("message: " + text);
    return Answer::Ok;
  }
  bool positive = defaultYes_;
  if (!queued_.empty()) {
    const std::string a = queued_.front();
    queued_.pop_front();
    // Any other queued word, such as "no" or "cancel", counts as negative, and the comparison is
    // case-sensitive: a queued "Yes" gives No.
    positive = a == "yes" || a == "ok" || a == "y";
  }
  const bool yesNo = buttons == Buttons::YesNo;
  const Answer answer = yesNo ? (positive ? Answer::Yes : Answer::No) : (positive ? Answer::Ok : Answer::Cancel);
  const char* name = yesNo ? (positive ? "yes" : "no") : (positive ? "ok" : "cancel");
  report("ask: " + text + " -> " + name);
  return answer;
}

std::optional<std::string> ScriptedDialogs::takeText(const std::string& what) {
  std::optional<std::string> answer;
  if (!queued_.empty()) {
    // A queued "cancel" is used up but gives nullopt; any other text, even an empty one, is
    // returned as it was queued.
    if (queued_.front() != "cancel") answer = queued_.front();
    queued_.pop_front();
  }
  report("ask: " + what + " -> " + (answer ? *answer : std::string("cancel")));
  return answer;
}

std::optional<std::string> ScriptedDialogs::inputBox(const std::string& prompt, const std::string&,
                                                     const std::string&) {
  return takeText(prompt);
}

std::optional<std::string> ScriptedDialogs::openFile(const std::string&, const std::string& fileName,
                                                     const std::string& filter) {
  return takeText("open " + fileName + " (" + filter + ")");
}

std::optional<std::string> ScriptedDialogs::saveFile(const std::string&, const std::string& fileName,
                                                     const std::string& filter) {
  return takeText("save " + fileName + " (" + filter + ")");
}

}  // namespace dd
