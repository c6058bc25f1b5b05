/*
 * Puts the widget in Qt Designer's widget box: the text methods describe it, createWidget builds a
 * design-mode instance that Designer owns through its parent, and domXml seeds each new form with
 * the object name duraDudAvuv and ID 0.
 */
#include "DuraDudAvuvPlugin.h"

#include "DuraDudAvuvWidget.h"
#include "FaceArt.h"

namespace dd {

// The name keeps the namespace and matches the class in domXml, which Designer needs in order to
// pair the two.
QString DuraDudAvuvPlugin::name() const { return QStringLiteral("dd::DuraDudAvuvWidget"); }
QString DuraDudAvuvPlugin::group() const { return QStringLiteral("Instruments"); }
QString DuraDudAvuvPlugin::toolTip() const { return QStringLiteral("DuraDudAvuv monochromator control"); }
QString DuraDudAvuvPlugin::whatsThis() const {
  return QStringLiteral("Runs a motor-driven grating monochromator over one serial port.");
}
QString DuraDudAvuvPlugin::includeFile() const { return QStringLiteral("DuraDudAvuvWidget.h"); }
QIcon DuraDudAvuvPlugin::icon() const { return faceIcon(6); }

QWidget* DuraDudAvuvPlugin::createWidget(QWidget* parent) {
  WidgetOptions o;
  o.designMode = true;
  // Designer takes the widget through its parent.
  return new DuraDudAvuvWidget(std::move(o), parent);
}

// The editor interface is unused; isInitialized reports true from here on.
void DuraDudAvuvPlugin::initialize(QDesignerFormEditorInterface*) { initialized_ = true; }

QString DuraDudAvuvPlugin::domXml() const {
  return QStringLiteral(
      "<ui language=\"c++\">\n"
      " <widget class=\"dd::DuraDudAvuvWidget\" name=\"duraDudAvuv\">\n"
      "  <property name=\"ID\">\n"
      "   <number>0</number>\n"
      "  </property>\n"
      " </widget>\n"
      "</ui>\n");
}

}  // namespace dd
