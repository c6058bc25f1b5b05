// Host services on Qt: the property store, the component's folder, the version.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <cstdlib>

#include "QtHost.h"

namespace dd {
namespace {

TEST(QtHost, PropertiesRoundTripAndDefaultsAreNotStored) {
  QtHost host(QStringLiteral("HostTest"));
  host.writeProperty("ID", 7, 0);
  EXPECT_EQ(host.readProperty("ID", 0), 7);
  host.writeProperty("ID", 0, 0);
  EXPECT_EQ(host.readProperty("ID", 5), 5);  // nothing stored: the caller's default
  int told = 0;
  host.onPropertyChanged([&](const std::string& key) { told += key == "ID"; });
  host.propertyChanged("ID");
  EXPECT_EQ(told, 1);
}

TEST(QtHost, ComponentFolderIsTheLibrarysUnlessDuradudHomeSaysOtherwise) {
  QtHost host;
  const QByteArray saved = qgetenv("DURADUD_HOME");
  qunsetenv("DURADUD_HOME");
  const QString folder = QString::fromStdString(host.componentFolder());
  EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/libduradudavuv.so"))) << folder.toStdString();
  qputenv("DURADUD_HOME", "/opt/duradud/");
  EXPECT_EQ(host.componentFolder(), "/opt/duradud");
  if (saved.isNull())
    qunsetenv("DURADUD_HOME");
  else
    qputenv("DURADUD_HOME", saved);
  EXPECT_TRUE(host.userMode());
  host.setUserMode(false);
  EXPECT_FALSE(host.userMode());
  const Version v = host.version();
  EXPECT_GE(v.major, 1);
}

}  // namespace
}  // namespace dd
