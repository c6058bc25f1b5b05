#pragma once
// Parameter backup file and its two menu items.
#include <string>

#include "core/Context.h"

namespace dd {

std::string strReadFile(const std::string& path);
// Atomic replace (temporary file in the same folder, flush, rename) unless appending.
// Returns false when the write failed.
bool WriteTextFile(const std::string& text, const std::string& path, bool append);

class Backup {
 public:
  explicit Backup(Context& ctx) : ctx_(ctx) {}
  void attach();  // binds MnuSavePara / MnuLoadPara
  // Return true on success (the public methods ignore it).
  bool SaveParameter(const std::string& strFilePath);
  bool LoadParameter(const std::string& strFilePath);
  void MnuSavePara_Click();
  void MnuLoadPara_Click();

 private:
  Context& ctx_;
};

}  // namespace dd
