#pragma once
// Message boxes, the input box and the file dialogs on Qt dialogs.
#include <QPointer>
#include <QString>
#include <QWidget>

#include "platform/Platform.h"

namespace dd {

class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }

  Answer messageBox(const std::string& text, Icon icon, Buttons buttons, const std::string& title) override;
  std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                      const std::string& defaultText) override;
  std::optional<std::string> openFile(const std::string& initialDir, const std::string& fileName,
                                      const std::string& filter) override;
  std::optional<std::string> saveFile(const std::string& initialDir, const std::string& fileName,
                                      const std::string& filter) override;

  // "Bak Files(*.bak)|*.bak|All(*.*)|*.*" -> "Bak Files(*.bak);;All(*.*)": pairs of
  // description and patterns; a description that does not show its patterns gets them.
  static QString qtFilter(const std::string& filter);

 private:
  QPointer<QWidget> parent_;
};

}  // namespace dd
