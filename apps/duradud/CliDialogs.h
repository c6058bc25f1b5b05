#pragma once
// Dialogs for a terminal or a script: message boxes are reported as lines,
// questions take a queued answer or the --yes/--no policy, input and file
// dialogs take a queued answer or are cancelled.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace dd::cli {

class CliDialogs : public Dialogs {
 public:
  bool yesByDefault = false;
  // Receives "message: TEXT" and "ask: TEXT -> ANSWER" lines.
  std::function<void(const std::string&)> report;

  void queue(std::string answer) { queued_.push_back(std::move(answer)); }
  // Message boxes shown since the last call.
  std::vector<std::string> takeMessages() {
    auto m = std::move(messages_);
    messages_.clear();
    return m;
  }

  Answer messageBox(const std::string& text, Icon icon, Buttons buttons, const std::string& title) override;
  std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                      const std::string& defaultText) override;
  std::optional<std::string> openFile(const std::string& initialDir, const std::string& fileName,
                                      const std::string& filter) override;
  std::optional<std::string> saveFile(const std::string& initialDir, const std::string& fileName,
                                      const std::string& filter) override;

 private:
  std::optional<std::string> takeText(const std::string& what);
  void emit(const std::string& line) {
    if (report) report(line);
  }
  std::deque<std::string> queued_;
  std::vector<std::string> messages_;
};

}  // namespace dd::cli
