#pragma once
// A window that hosts the widget the way an application would: a panel of the
// public methods and a live view of the properties.
#include <QMainWindow>
#include <QString>

class QDoubleSpinBox;
class QSpinBox;
class QComboBox;
class QTableWidget;
class QLabel;

namespace dd {

class DuraDudAvuvWidget;

class DemoWindow : public QMainWindow {
  Q_OBJECT
 public:
  // `portText` says where port 1 leads (shown in the panel).
  explicit DemoWindow(const QString& portText, QWidget* parent = nullptr);
  DuraDudAvuvWidget& widget() { return *widget_; }
  // IntLanguage of the component: 0 Chinese, 1 English, 2 Chinese captions with English messages.
  void setLanguage(int language);
  // SpecOpen on the port chosen in the panel (1 at start).
  void openPort();

 private:
  QWidget* makePanel(const QString& portText);
  void refresh();

  DuraDudAvuvWidget* widget_ = nullptr;
  QSpinBox* port_ = nullptr;
  QDoubleSpinBox* target_ = nullptr;
  QSpinBox* grating_ = nullptr;
  QSpinBox* speed_ = nullptr;
  QComboBox* language_ = nullptr;
  QTableWidget* props_ = nullptr;
};

}  // namespace dd
