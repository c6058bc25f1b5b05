// The Designer plugin: the widget in the widget box, ID saved in a form and read back.
#include <gtest/gtest.h>

#ifdef DD_DESIGNER_PLUGIN
#include <QBuffer>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QtDesigner/QFormBuilder>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <memory>

#include "DuraDudAvuvWidget.h"

namespace dd {
namespace {

// Returns null instead of stopping when the plugin fails to load; the EXPECT records the loader's
// error and the caller's ASSERT_NE ends the test.
QDesignerCustomWidgetInterface* loadPlugin(QPluginLoader& loader) {
  QObject* root = loader.instance();
  EXPECT_NE(root, nullptr) << loader.errorString().toStdString();
  return qobject_cast<QDesignerCustomWidgetInterface*>(root);
}

TEST(DesignerPlugin, OffersTheWidgetInDesignModeWithADesignableId) {
  // The whole file is compiled only when the build defines DD_DESIGNER_PLUGIN as the plugin file's
  // path.
  QPluginLoader loader(QStringLiteral(DD_DESIGNER_PLUGIN));
  QDesignerCustomWidgetInterface* plugin = loadPlugin(loader);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(plugin->name(), QStringLiteral("dd::DuraDudAvuvWidget"));
  EXPECT_EQ(plugin->includeFile(), QStringLiteral("DuraDudAvuvWidget.h"));
  EXPECT_FALSE(plugin->isContainer());
  // domXml is the snippet Designer places into a new form, so the ID property must already appear
  // in it.
  EXPECT_TRUE(plugin->domXml().contains(QStringLiteral("<property name=\"ID\">")));
  EXPECT_FALSE(plugin->icon().isNull());

  // Created without a parent, so the unique_ptr is its only owner.
  std::unique_ptr<QWidget> made(plugin->createWidget(nullptr));
  auto* w = qobject_cast<DuraDudAvuvWidget*>(made.get());
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->designMode());
  w->show();
  // Set after show() on purpose: in design mode the ID is expected to be accepted even on a widget
  // already shown.
  w->setProperty("ID", 5);  // design time: taken even once shown
  EXPECT_EQ(w->ID(), 5);
  const QMetaProperty id = w->metaObject()->property(w->metaObject()->indexOfProperty("ID"));
  EXPECT_TRUE(id.isDesignable());
  EXPECT_TRUE(id.isStored());
}

TEST(DesignerPlugin, FormSavesIdAndLoadsItBack) {
  QFormBuilder builder;
  // The plugin directory lets the builder turn the custom class in the form into the plugin's
  // widget; findChild below looks for that exact type.
  builder.addPluginPath(QStringLiteral(DD_DESIGNER_PLUGIN_DIR));
  const QString form = QStringLiteral(
      "<ui version=\"4.0\"><class>Form</class>"
      "<widget class=\"QWidget\" name=\"Form\">"
      "<widget class=\"dd::DuraDudAvuvWidget\" name=\"duraDudAvuv\">"
      "<property name=\"ID\"><number>7</number></property></widget></widget>"
      "<customwidgets><customwidget><class>dd::DuraDudAvuvWidget</class><extends>QWidget</extends>"
      "<header>DuraDudAvuvWidget.h</header></customwidget></customwidgets></ui>");
  QBuffer in;
  in.setData(form.toUtf8());
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  std::unique_ptr<QWidget> loaded(builder.load(&in));
  ASSERT_NE(loaded, nullptr) << builder.errorString().toStdString();
  auto* w = loaded->findChild<DuraDudAvuvWidget*>(QStringLiteral("duraDudAvuv"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ID(), 7);

  // Changed after loading so that the saved form can contain 11 only if save reads the live
  // property rather than the text loaded.
  w->setProperty("ID", 11);
  QBuffer out;
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  // The builder also walks the widget's own children and complains about their enum properties.
  auto old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  builder.save(&out, loaded.get());
  qInstallMessageHandler(old);
  const QString saved = QString::fromUtf8(out.data());
  EXPECT_TRUE(saved.contains(QStringLiteral("<property name=\"ID\">"))) << saved.toStdString();
  EXPECT_TRUE(saved.contains(QStringLiteral("<number>11</number>"))) << saved.toStdString();
}

}  // namespace
}  // namespace dd
#endif
