// Loads the Designer plugin the way Qt Designer does and has it make the
// widget: `duradud-plugin-check PLUGIN.so` prints the widget's class and
// exits 0, or says what failed and exits 1.
#include <QApplication>
#include <QPluginLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: duradud-plugin-check PLUGIN\n");
    return 2;
  }
  QPluginLoader loader(QString::fromLocal8Bit(argv[1]));
  QObject* plugin = loader.instance();
  if (!plugin) {
    std::fprintf(stderr, "duradud-plugin-check: %s\n", qPrintable(loader.errorString()));
    return 1;
  }
  auto* face = qobject_cast<QDesignerCustomWidgetInterface*>(plugin);
  if (!face) {
    std::fprintf(stderr, "duradud-plugin-check: %s is no Designer widget plugin\n", argv[1]);
    return 1;
  }
  std::unique_ptr<QWidget> widget(face->createWidget(nullptr));
  if (!widget) {
    std::fprintf(stderr, "duradud-plugin-check: the plugin made no widget\n");
    return 1;
  }
  std::printf("%s %s\n", qPrintable(face->name()), widget->metaObject()->className());
  return 0;
}
