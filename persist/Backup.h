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
  // True when the last LoadParameter began to write the instrument, whether it
  // ended well or not: the set-up then no longer matches what the faces show
  // (the system write alone resets every grating), so the line must be opened
  // again and read back. False when it sent nothing (not connected, busy, a
  // file that does not read).
  bool lastLoadSent() const { return lastLoadSent_; }
  void MnuSavePara_Click();
  void MnuLoadPara_Click();

 private:
  Context& ctx_;
  bool lastLoadSent_ = false;
};

}  // namespace dd
