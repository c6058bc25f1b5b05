#pragma once
// Dialogs for hosts without windows: message boxes are recorded (and reported
// through a callback), questions answered from a queue or by a fixed policy,
// input and file dialogs cancelled unless an answer is queued.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace dd {

class ScriptedDialogs : public Dialogs {
 public:
  // Gets one line per dialog: "message: TEXT", "ask: TEXT -> Yes", "input: PROMPT -> 42".
  using Reporter = std::function<void(const std::string& line)>;

  explicit ScriptedDialogs(Reporter reporter = {}) : reporter_(std::move(reporter)) {}

  void setReporter(Reporter r) { reporter_ = std::move(r); }
  // Answer to questions with no queued answer: Yes (or OK) when true, else No (or Cancel).
  void setDefaultYes(bool yes) { defaultYes_ = yes; }
  void queueAnswer(Answer a) { answers_.push_back(a); }
  void queueInput(std::string text) { inputs_.push_back(std::move(text)); }
  void queueFile(std::string path) { files_.push_back(std::move(path)); }

  // Every message box text, in order.
  const std::vector<std::string>& messages() const { return messages_; }
  static const char* answerText(Answer a);

  Answer messageBox(const std::string& text, Icon icon, Buttons buttons, const std::string& title) override;
  std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                      const std::string& defaultText) override;
  std::optional<std::string> openFile(const std::string& initialDir, const std::string& fileName,
                                      const std::string& filter) override;
  std::optional<std::string> saveFile(const std::string& initialDir, const std::string& fileName,
                                      const std::string& filter) override;

 private:
  std::optional<std::string> file(const char* kind, const std::string& fileName);
  void report(const std::string& line) {
    if (reporter_) reporter_(line);
  }
  Reporter reporter_;
  bool defaultYes_ = false;
  std::deque<Answer> answers_;
  std::deque<std::string> inputs_, files_;
  std::vector<std::string> messages_;
};

}  // namespace dd
