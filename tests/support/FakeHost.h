#pragma once
// Host services for tests: an in-memory property store, a settable user-mode
// flag, folder and version.
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace dd::test {

class FakeHost : public Host {
 public:
  explicit FakeHost(std::string folder = ".") : folder_(std::move(folder)) {}

  std::int32_t readProperty(const std::string& key, std::int32_t defaultValue) override {
    reads.push_back(key);
    auto it = properties.find(key);
    return it == properties.end() ? defaultValue : it->second;
  }
  void writeProperty(const std::string& key, std::int32_t value, std::int32_t) override {
    properties[key] = value;
    writes.push_back(key);
  }
  void propertyChanged(const std::string& key) override { changed.push_back(key); }
  bool userMode() override { return userModeFlag; }
  std::string componentFolder() override { return folder_; }
  std::string formerFolder() override { return former; }
  Version version() override { return ver; }

  void setFolder(std::string f) { folder_ = std::move(f); }

  std::map<std::string, std::int32_t> properties;
  std::vector<std::string> reads, writes, changed;
  bool userModeFlag = true;
  std::string former;  // where an earlier version kept the lists
  Version ver{1, 4, 9};

 private:
  std::string folder_;
};

}  // namespace dd::test
