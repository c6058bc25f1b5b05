#pragma once
// Dialogs for tests: every message box is kept, questions and input/file
// dialogs are answered from queues (default No, Cancel, or cancelled).
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace dd::test {

class DialogRecorder : public Dialogs {
 public:
  struct Message {
    std::string text;
    Icon icon;
    Buttons buttons;
    std::string title;
    Answer answer;
  };
  struct Prompt {
    std::string kind;  // "input", "open" or "save"
    std::string prompt;  // prompt text, or the initial folder of a file dialog
    std::string title;   // title, or the file name of a file dialog
    std::string extra;   // default text, or the filter of a file dialog
    std::optional<std::string> answer;
  };

  // Queued answers for Yes/No and OK/Cancel boxes (OK boxes take none).
  void answerNext(Answer a) { answers_.push_back(a); }
  void inputNext(std::optional<std::string> text) { inputs_.push_back(std::move(text)); }
  void fileNext(std::optional<std::string> path) { files_.push_back(std::move(path)); }
  // Runs inside each message box, as a modal box would let the test look around.
  void onMessage(std::function<void(const Message&)> cb) { onMessage_ = std::move(cb); }

  const std::vector<Message>& messages() const { return messages_; }
  const std::vector<Prompt>& prompts() const { return prompts_; }
  std::vector<std::string> texts() const;
  // Text of the last message box, or "" when none was shown.
  std::string lastText() const { return messages_.empty() ? std::string() : messages_.back().text; }
  void clear() {
    messages_.clear();
    prompts_.clear();
  }
  int unusedAnswers() const { return static_cast<int>(answers_.size() + inputs_.size() + files_.size()); }

  Answer messageBox(const std::string& text, Icon icon, Buttons buttons, const std::string& title) override;
  std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                      const std::string& defaultText) override;
  std::optional<std::string> openFile(const std::string& initialDir, const std::string& fileName,
                                      const std::string& filter) override;
  std::optional<std::string> saveFile(const std::string& initialDir, const std::string& fileName,
                                      const std::string& filter) override;

 private:
  std::optional<std::string> file(const char* kind, const std::string& dir, const std::string& name,
                                  const std::string& filter);
  std::deque<Answer> answers_;
  std::deque<std::optional<std::string>> inputs_, files_;
  std::vector<Message> messages_;
  std::vector<Prompt> prompts_;
  std::function<void(const Message&)> onMessage_;
};

}  // namespace dd::test
