/*
 * Keeps integer properties in memory. When a file name was given, they are loaded from a key=value
 * file at construction and the whole file is rewritten on each write; with an empty name they stay
 * only in memory. The component folder comes from userFolder, which reports problems on standard
 * error, and the former folder is the directory of the running executable.
 */
#include "platform/PosixHost.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/UserFolder.h"

namespace dd {

namespace {
std::string withoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}
}  // namespace

PosixHost::PosixHost(std::string propertyFile) : file_(std::move(propertyFile)) {
  if (!file_.empty()) load();
}

std::int32_t PosixHost::readProperty(const std::string& key, std::int32_t defaultValue) {
  auto it = props_.find(key);
  return it == props_.end() ? defaultValue : it->second;
}

void PosixHost::writeProperty(const std::string& key, std::int32_t value, std::int32_t) {
  props_[key] = value;
  if (!file_.empty()) save();
}

void PosixHost::load() {
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    try {
      // Only the first '=' splits the line, so a key cannot contain one. A duplicate key keeps its
      // last value, and stol reads a leading number while ignoring any text after it.
      props_[line.substr(0, eq)] = static_cast<std::int32_t>(std::stol(line.substr(eq + 1)));
    } catch (...) {
      // A damaged line is skipped; the default then applies.
    }
  }
}

void PosixHost::save() const {
  std::ofstream out(file_, std::ios::trunc);
  for (const auto& [k, v] : props_) out << k << '=' << v << '\n';
}

std::string PosixHost::componentFolder() {
  return userFolder([](const std::string& problem) { std::cerr << "DuraDudAvuv: " << problem << std::endl; });
}

std::string PosixHost::formerFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return withoutTrailingSlash(exe.parent_path().string());
}

Version PosixHost::version() { return Version{DD_VERSION_MAJOR, DD_VERSION_MINOR, DD_VERSION_PATCH}; }

}  // namespace dd
