#pragma once
// Host services for hosts without a window toolkit: properties in memory
// (optionally kept in a key=value file), the user-mode flag, the component's
// folder and version.
#include <map>
#include <string>

#include "platform/Platform.h"

namespace dd {

class PosixHost : public Host {
 public:
  // With a file, properties are loaded from it now and saved on every write.
  explicit PosixHost(std::string propertyFile = "");

  std::int32_t readProperty(const std::string& key, std::int32_t defaultValue) override;
  void writeProperty(const std::string& key, std::int32_t value, std::int32_t defaultValue) override;
  void propertyChanged(const std::string&) override {}
  bool userMode() override { return userMode_; }
  void setUserMode(bool on) { userMode_ = on; }
  // The user's folder (platform/UserFolder.h); a folder that cannot be
  // created is reported on stderr, once.
  std::string componentFolder() override;
  // The running program's folder, where earlier versions kept the lists.
  std::string formerFolder() override;
  Version version() override;

 private:
  void load();
  void save() const;
  std::string file_;
  std::map<std::string, std::int32_t> props_;
  bool userMode_ = true;
};

}  // namespace dd
