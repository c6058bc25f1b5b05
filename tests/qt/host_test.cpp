// Host services on Qt: the property store, the component's folder, the version.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <utility>

#include "QtHost.h"

namespace dd {
namespace {

TEST(QtHost, PropertiesRoundTripAndDefaultsAreNotStored) {
  QtHost host(QStringLiteral("HostTest"));
  host.writeProperty("ID", 7, 0);
  EXPECT_EQ(host.readProperty("ID", 0), 7);
  // Writing the default value 0 leaves nothing stored, so the read returns whatever default the
  // caller passes, here 5.
  host.writeProperty("ID", 0, 0);
  EXPECT_EQ(host.readProperty("ID", 5), 5);  // nothing stored: the caller's default
  int told = 0;
  // Adds 1 only when the key is "ID".
  host.onPropertyChanged([&](const std::string& key) { told += key == "ID"; });
  host.propertyChanged("ID");
  EXPECT_EQ(told, 1);
}

TEST(QtHost, ComponentFolderIsTheUsersAndFormerListsAreBesideTheLibrary) {
  QtHost host;
  // formerFolder is expected to be the directory that holds the built library.
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(host.formerFolder()) + QStringLiteral("/libduradudavuv.so")))
      << host.formerFolder();
  const QByteArray saved = qgetenv("DURADUD_HOME");
  const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
  QTemporaryDir dir;
  // With DURADUD_HOME unset, componentFolder falls back to XDG_DATA_HOME plus "/duradud" and
  // creates that folder.
  qunsetenv("DURADUD_HOME");
  qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
  EXPECT_EQ(host.componentFolder(), (dir.path() + QStringLiteral("/duradud")).toStdString());
  EXPECT_TRUE(QFileInfo(dir.path() + QStringLiteral("/duradud")).isDir());
  // The trailing slash is expected to be dropped from the folder returned.
  qputenv("DURADUD_HOME", (dir.path() + QStringLiteral("/own/")).toLocal8Bit());
  EXPECT_EQ(host.componentFolder(), (dir.path() + QStringLiteral("/own")).toStdString());
  // Both variables are restored, unset again if they were unset, so later tests see the
  // environment they started with.
  for (const auto& [name, value] : {std::pair{"DURADUD_HOME", saved}, std::pair{"XDG_DATA_HOME", savedXdg}}) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  EXPECT_TRUE(host.userMode());
  host.setUserMode(false);
  EXPECT_FALSE(host.userMode());
  const Version v = host.version();
  EXPECT_GE(v.major, 1);
}

}  // namespace
}  // namespace dd
