#pragma once
// Dialogs for hosts without windows (the command line, scripts, benchmarks):
// message boxes are recorded and reported as "message: TEXT"; every question
// takes the next queued answer, or the yes/no policy for message boxes, and is
// reported as "ask: TEXT -> ANSWER"; unanswered input and file dialogs are
// cancelled.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"

namespace dd {

class ScriptedDialogs : public Dialogs {
 public:
  using Reporter = std::function<void(const std::string& line)>;

  explicit ScriptedDialogs(Reporter reporter = {}) : reporter_(std::move(reporter)) {}

  void setReporter(Reporter r) { reporter_ = std::move(r); }
  // Answer to message-box questions with nothing queued: Yes (or OK) when true, else No (or Cancel).
  void setDefaultYes(bool yes) { defaultYes_ = yes; }
  // The answer to the next dialog of any kind: "yes", "no", "ok", "cancel", or a text
  // for an input box or a file dialog ("cancel" cancels those).
  void queue(std::string answer) { queued_.push_back(std::move(answer)); }

  // Message box texts shown since the last take.
  std::vector<std::string> takeMessages() {
    auto m = std::move(messages_);
    messages_.clear();
    failures_.clear();
    return m;
  }
  // The same, each with whether it reports a failure.
  std::vector<std::pair<std::string, bool>> takeMessageKinds() {
    std::vector<std::pair<std::string, bool>> m;
    for (std::size_t i = 0; i < messages_.size(); ++i) m.emplace_back(messages_[i], i < failures_.size() && failures_[i]);
    takeMessages();
    return m;
  }
  const std::vector<std::string>& messages() const { return messages_; }

  Answer messageBox(const std::string& text, Icon icon, Buttons buttons, const std::string& title) override;
  Answer message(const std::string& text, Icon icon, Buttons buttons, const std::string& title,
                 bool failure) override;
  std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                      const std::string& defaultText) override;
  std::optional<std::string> openFile(const std::string& initialDir, const std::string& fileName,
                                      const std::string& filter) override;
  std::optional<std::string> saveFile(const std::string& initialDir, const std::string& fileName,
                                      const std::string& filter) override;

 private:
  std::optional<std::string> takeText(const std::string& what);
  void report(const std::string& line) {
    if (reporter_) reporter_(line);
  }
  Reporter reporter_;
  bool defaultYes_ = false;
  std::deque<std::string> queued_;
  std::vector<std::string> messages_;
  std::vector<bool> failures_;  // beside messages_; a box shown without its kind counts as a failure
};

}  // namespace dd
