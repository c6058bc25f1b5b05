/*
 * Answers the component's dialogs from the command line: each box's text is kept and written out
 * through emit. An OK-only box is a plain message. Any other box, and any text or file prompt,
 * takes the front of a queue of scripted answers. An empty queue falls back to yesByDefault for
 * boxes and to cancel for text.
 */
#include "duradud/CliDialogs.h"

namespace dd::cli {

Answer CliDialogs::messageBox(const std::string& text, Icon, Buttons buttons, const std::string&) {
  messages_.push_back(text);
  if (buttons == Buttons::Ok) {
    emit("message: " + text);
    return Answer::Ok;
  }
  const bool yesNo = buttons == Buttons::YesNo;
  bool positive = yesByDefault;
  if (!queued_.empty()) {
    std::string a = queued_.front();
    queued_.pop_front();
    // Only "yes", "ok" and "y" count as positive; any other queued word gives No or Cancel.
    positive = a == "yes" || a == "ok" || a == "y";
  }
  const Answer answer = yesNo ? (positive ? Answer::Yes : Answer::No) : (positive ? Answer::Ok : Answer::Cancel);
  const char* name = answer == Answer::Yes ? "yes" : answer == Answer::No ? "no" : answer == Answer::Ok ? "ok" : "cancel";
  emit("ask: " + text + " -> " + name);
  return answer;
}

std::optional<std::string> CliDialogs::takeText(const std::string& what) {
  std::optional<std::string> answer;
  if (!queued_.empty()) {
    // A queued "cancel" is consumed and gives no text, the same as an empty queue.
    if (queued_.front() != "cancel") answer = queued_.front();
    queued_.pop_front();
  }
  emit("ask: " + what + " -> " + (answer ? *answer : std::string("cancel")));
  return answer;
}

std::optional<std::string> CliDialogs::inputBox(const std::string& prompt, const std::string&, const std::string&) {
  return takeText(prompt);
}

std::optional<std::string> CliDialogs::openFile(const std::string&, const std::string&, const std::string& filter) {
  return takeText("open file (" + filter + ")");
}

std::optional<std::string> CliDialogs::saveFile(const std::string&, const std::string&, const std::string& filter) {
  return takeText("save file (" + filter + ")");
}

}  // namespace dd::cli
