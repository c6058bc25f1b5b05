// Loads the form, shows it and reports what the component says about itself.
#include <QApplication>
#include <cstdio>

#include "component/DuraDudAvuv.h"
#include "ui_form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget form;
  Ui::HostForm ui;
  ui.setupUi(&form);
  form.show();
  QApplication::processEvents();
  dd::DuraDudAvuv& c = ui.duraDudAvuv->component();
  std::printf("ID=%d edition=%s connected=%d\n", ui.duraDudAvuv->ID(), c.StrEdition().c_str(),
              static_cast<int>(c.BlnConnectStatus()));
  return ui.duraDudAvuv->ID() == 7 ? 0 : 1;
}
