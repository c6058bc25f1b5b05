// Qt dialogs: the filter text and the message box's icon, title and answers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "QtDialogs.h"

namespace dd {
namespace {

// Each input is "description|patterns" pairs; several patterns of one pair joined by ";" come out
// space separated in parentheses, pairs are joined by ";;", and a description already holding its
// pattern in parentheses is kept as it is.
TEST(QtDialogs, FilterPairsBecomeQtFilters) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Bak Files(*.bak)|*.bak", "Bak Files(*.bak)"},
      {"Bak Files(*.bak)|*.bak|All Files|*.*", "Bak Files(*.bak);;All Files (*.*)"},
      {"Lists|*.List;*.txt", "Lists (*.List *.txt)"},
      {"|*.bak", "(*.bak)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QtDialogs::qtFilter(c.in).toStdString(), c.out) << c.in;
}

// Answers the next modal message box with `button` and reports what it showed.
struct BoxSpy {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title = QStringLiteral("unset"), text;
  void answer(QMessageBox::StandardButton button) {
    // A zero-delay single shot runs on the first pass of an event loop, which is the modal box's
    // own loop, so the box is already the active modal widget when the lambda looks for it.
    QTimer::singleShot(0, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      icon = box->icon();
      title = box->windowTitle();
      text = box->text();
      box->button(button)->click();
    });
  }
};

TEST(QtDialogs, MessageBoxShowsTheIconTextAndEmptyTitleAndMapsAnswers) {
  QtDialogs dialogs;
  BoxSpy spy;
  spy.answer(QMessageBox::No);
  // A non-ASCII text and an empty title, which must stay empty rather than take a default.
  EXPECT_EQ(dialogs.messageBox("真的要进行这项操作吗？", Icon::Information, Buttons::YesNo, ""), Answer::No);
  EXPECT_EQ(spy.icon, QMessageBox::Information);
  EXPECT_TRUE(spy.title.isEmpty());
  EXPECT_EQ(spy.text, QStringLiteral("真的要进行这项操作吗？"));

  spy.answer(QMessageBox::Yes);
  EXPECT_EQ(dialogs.messageBox("?", Icon::Information, Buttons::YesNo, ""), Answer::Yes);
  spy.answer(QMessageBox::Cancel);
  EXPECT_EQ(dialogs.messageBox("?", Icon::Information, Buttons::OkCancel, ""), Answer::Cancel);
  spy.answer(QMessageBox::Ok);
  // Icon::Exclamation is expected to appear as QMessageBox::Warning, and a non-empty title is
  // kept.
  EXPECT_EQ(dialogs.messageBox("?", Icon::Exclamation, Buttons::Ok, "t"), Answer::Ok);
  EXPECT_EQ(spy.icon, QMessageBox::Warning);
  EXPECT_EQ(spy.title, QStringLiteral("t"));
}

}  // namespace
}  // namespace dd
