#pragma once
// Host services for a Qt host: the property store on QSettings, the user-mode
// flag, the component's folder (the user's) and its version.
#include <QString>
#include <functional>

#include "platform/Platform.h"

namespace dd {

class QtHost : public Host {
 public:
  // Properties live under organization/application in group `group`.
  explicit QtHost(QString group = QStringLiteral("DuraDudAvuv"),
                  QString organization = QStringLiteral("DuraDudAvuv"),
                  QString application = QStringLiteral("host"));

  std::int32_t readProperty(const std::string& key, std::int32_t defaultValue) override;
  // A value equal to its default is not stored, as form files keep only changed values.
  void writeProperty(const std::string& key, std::int32_t value, std::int32_t defaultValue) override;
  void propertyChanged(const std::string& key) override;
  bool userMode() override { return userMode_; }
  void setUserMode(bool on) { userMode_ = on; }
  // The user's folder (platform/UserFolder.h); a folder that cannot be
  // created is reported as a warning, once.
  std::string componentFolder() override;
  // The widget library's folder, where earlier versions kept the lists.
  std::string formerFolder() override;
  Version version() override;

  void setGroup(const QString& group) { group_ = group; }
  void onPropertyChanged(std::function<void(const std::string&)> f) { changed_ = std::move(f); }

  // The folder of the shared library holding this code.
  static std::string libraryFolder();

 private:
  QString key(const std::string& k) const;
  QString group_, organization_, application_;
  bool userMode_ = true;
  std::function<void(const std::string&)> changed_;
};

}  // namespace dd
