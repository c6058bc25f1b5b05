/*
 * Shows message boxes, the input box and file dialogs with Qt, turning the platform's icon, button
 * and filter values into Qt's and the user's choice back into an Answer or an optional string.
 * Each dialog is modal and parented to the widget given at construction or through setParent. A
 * cancelled file or input dialog gives std::nullopt.
 */
#include "QtDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace dd {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The final return covers enum values outside the listed cases.
QMessageBox::Icon qtIcon(Icon icon) {
  switch (icon) {
    case Icon::None: return QMessageBox::NoIcon;
    case Icon::Information: return QMessageBox::Information;
    case Icon::Question: return QMessageBox::Question;
    case Icon::Exclamation: return QMessageBox::Warning;
    case Icon::Critical: return QMessageBox::Critical;
  }
  return QMessageBox::Information;
}

// With only one of folder and file name given, that one is the start path; with both, the file
// name is joined inside the folder.
QString startPath(const std::string& dir, const std::string& file) {
  if (dir.empty()) return q(file);
  if (file.empty()) return q(dir);
  return QDir(q(dir)).filePath(q(file));
}

}  // namespace

Answer QtDialogs::messageBox(const std::string& text, Icon icon, Buttons buttons, const std::string& title) {
  QMessageBox box(qtIcon(icon), q(title), q(text), QMessageBox::NoButton, parent_);
  switch (buttons) {
    case Buttons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case Buttons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
  }
  const int r = box.exec();
  // With a single OK button any way of closing the box answers Ok; for the other sets, anything
  // but the affirmative button, closing the box included, answers Cancel or No.
  switch (buttons) {
    case Buttons::Ok: return Answer::Ok;
    case Buttons::OkCancel: return r == QMessageBox::Ok ? Answer::Ok : Answer::Cancel;
    case Buttons::YesNo: return r == QMessageBox::Yes ? Answer::Yes : Answer::No;
  }
  return Answer::Ok;
}

std::optional<std::string> QtDialogs::inputBox(const std::string& prompt, const std::string& title,
                                               const std::string& defaultText) {
  bool ok = false;
  QString s = QInputDialog::getText(parent_, q(title), q(prompt), QLineEdit::Normal, q(defaultText), &ok);
  // An accepted empty text gives an empty string, not nullopt; only cancelling gives nullopt.
  if (!ok) return std::nullopt;
  return s.toStdString();
}

std::optional<std::string> QtDialogs::openFile(const std::string& initialDir, const std::string& fileName,
                                               const std::string& filter) {
  QString s = QFileDialog::getOpenFileName(parent_, QString(), startPath(initialDir, fileName), qtFilter(filter));
  // Qt returns an empty name when the dialog is cancelled.
  if (s.isEmpty()) return std::nullopt;
  return s.toStdString();
}

std::optional<std::string> QtDialogs::saveFile(const std::string& initialDir, const std::string& fileName,
                                               const std::string& filter) {
  QString s = QFileDialog::getSaveFileName(parent_, QString(), startPath(initialDir, fileName), qtFilter(filter));
  if (s.isEmpty()) return std::nullopt;
  return s.toStdString();
}

QString QtDialogs::qtFilter(const std::string& filter) {
  // An empty filter splits into one empty part, which adds nothing, so the result is an empty
  // string and Qt shows every file.
  const QStringList parts = q(filter).split(u'|');
  QStringList out;
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    const QString description = parts[i].trimmed();
    // A description left over without patterns, as in an odd number of parts, is kept alone.
    if (i + 1 >= parts.size()) {
      if (!description.isEmpty()) out << description;
      break;
    }
    // The toolkit of the filter separates patterns with ';', Qt with blanks.
    const QString patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts).join(u' ').trimmed();
    // Example: "Text|*.txt;*.log" gives "Text (*.txt *.log)", while "|*.txt" gives "(*.txt)".
    if (description.isEmpty())
      out << QStringLiteral("(%1)").arg(patterns);
    else if (description.endsWith(QStringLiteral("(%1)").arg(patterns)))
      out << description;
    else
      out << QStringLiteral("%1 (%2)").arg(description, patterns);
  }
  return out.join(QStringLiteral(";;"));
}

}  // namespace dd
