#pragma once
// The component as a Qt widget: it owns one DuraDudAvuv, draws every control of
// its face model with Qt widgets and binds them both ways. Model changes are
// drawn without raising handlers; the operator's actions reach the handlers
// through the face's operator actions.
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/Platform.h"

class QAction;
class QMenu;

namespace dd {

class DuraDudAvuv;
class QtEventLoop;

struct WidgetOptions {
  // Placed in a form designer: ID may be written, no port is opened by anyone.
  bool designMode = false;
  // Defaults: QtDialogs on the widget, QtHost on QSettings, the termios port.
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<Host> host;
  std::function<std::unique_ptr<SerialPort>(EventLoop&)> makePort;
};

class DuraDudAvuvWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int ID READ ID WRITE setID NOTIFY idChanged DESIGNABLE true STORED true)

 public:
  explicit DuraDudAvuvWidget(QWidget* parent = nullptr);
  explicit DuraDudAvuvWidget(WidgetOptions options, QWidget* parent = nullptr);
  ~DuraDudAvuvWidget() override;

  DuraDudAvuv& component();
  EventLoop& eventLoop();
  Host& host();
  bool designMode() const;

  int ID() const;
  // At design time, and while a form loads (before the widget is first shown),
  // the value is taken; at run time the write is refused (error 382) and the
  // refusal is reported with qWarning.
  void setID(int value);

  // The Qt widget drawing one control ("Name" or "Name(i)"); nullptr when none.
  QWidget* control(const QString& key) const;
  QAction* menuItem(const QString& key) const;
  QMenu* contextMenu() const;
  QWidget* waitNote() const;

  // The designed size of the faces at the screen's resolution (445 x 403 at 96 dpi).
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void idChanged(int value);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace dd
