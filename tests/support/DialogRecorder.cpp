/*
 * Stands in for the platform dialogs in tests. Each message box, input box and file dialog is
 * logged, and its answer is taken from the front of its own queue. Message boxes go to messages_
 * and can trigger a callback; input and file dialogs share prompts_.
 */
#include "DialogRecorder.h"

namespace dd::test {

std::vector<std::string> DialogRecorder::texts() const {
  std::vector<std::string> out;
  for (const auto& m : messages_) out.push_back(m.text);
  return out;
}

Answer DialogRecorder::messageBox(const std::string& text, Icon icon, Buttons buttons, const std::string& title) {
  Answer a = Answer::Ok;
  // OK-only boxes never use a queued answer and always return Ok.
  if (buttons != Buttons::Ok) {
    if (!answers_.empty()) {
      a = answers_.front();
      answers_.pop_front();
    } else {
      // With the queue empty, a Yes/No box answers No and any other button set answers Cancel.
      a = buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
    }
  }
  messages_.push_back(Message{text, icon, buttons, title, a});
  // The callback runs after the message and its answer are recorded, so messages() already
  // includes it.
  if (onMessage_) onMessage_(messages_.back());
  return a;
}

std::optional<std::string> DialogRecorder::inputBox(const std::string& prompt, const std::string& title,
                                                    const std::string& defaultText) {
  std::optional<std::string> a;
  if (!inputs_.empty()) {
    a = inputs_.front();
    inputs_.pop_front();
  }
  // An empty queue gives nullopt, which the caller sees as a cancelled dialog.
  prompts_.push_back(Prompt{"input", prompt, title, defaultText, a});
  return a;
}

std::optional<std::string> DialogRecorder::file(const char* kind, const std::string& dir, const std::string& name,
                                                const std::string& filter) {
  std::optional<std::string> a;
  if (!files_.empty()) {
    a = files_.front();
    files_.pop_front();
  }
  // File dialogs reuse the Prompt fields: prompt holds the folder, title the file name, and extra
  // the filter.
  prompts_.push_back(Prompt{kind, dir, name, filter, a});
  return a;
}

std::optional<std::string> DialogRecorder::openFile(const std::string& initialDir, const std::string& fileName,
                                                    const std::string& filter) {
  return file("open", initialDir, fileName, filter);
}

std::optional<std::string> DialogRecorder::saveFile(const std::string& initialDir, const std::string& fileName,
                                                    const std::string& filter) {
  return file("save", initialDir, fileName, filter);
}

}  // namespace dd::test
