#include "persist/Backup.h"

namespace dd {

void Backup::attach() {}

std::string strReadFile(const std::string& path) { return {}; }
bool WriteTextFile(const std::string& text, const std::string& path, bool append) { return {}; }
bool Backup::SaveParameter(const std::string& strFilePath) { return {}; }
bool Backup::LoadParameter(const std::string& strFilePath) { return {}; }
void Backup::MnuSavePara_Click() { }
void Backup::MnuLoadPara_Click() { }

}  // namespace dd
