#include "persist/Presets.h"

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "link/Channel.h"
#include "persist/Backup.h"
#include "state/NumericText.h"
#include "texts/Messages.h"

namespace dd {

namespace {

constexpr const char* kAbsoluteFile = "Absolute.List";
constexpr const char* kRelativeFile = "Relative.List";
constexpr const char* kEntryChars = "-1234567890.";
constexpr const char* kListChars = "-1234567890,.";

std::string listPath(Context& ctx, const std::string& fileName) {
  std::string folder = ctx.host.componentFolder();
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
  return folder + fileName;
}

// The user's list; while there is none, one an earlier version kept beside the
// program is read (and left where it is).
std::string readablePath(Context& ctx, const std::string& fileName) {
  std::string path = listPath(ctx, fileName);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  if (std::string former = ctx.host.formerFolder(); !former.empty()) {
    former = former + '/' + fileName;
    if (std::filesystem::is_regular_file(former, ec)) return former;
  }
  return path;
}

// One item per comma-separated entry, reduced to number characters; empty
// entries stay as empty items.
void loadList(Context& ctx, const char* box, const std::string& fileName) {
  std::vector<std::string> items;
  for (const std::string& entry : Channel::split(strReadFile(readablePath(ctx, fileName)), ','))
    items.push_back(strKeepChars(entry, kEntryChars));
  ctx.face.setItems(box, -1, std::move(items));
}

void editList(Context& ctx, const char* box, const std::string& fileName) {
  try {
    const std::string path = listPath(ctx, fileName);
    const std::string offered = strKeepChars(strReadFile(readablePath(ctx, fileName)), kListChars);
    const Text prompt{"    请输入您想在左边列表里出现的数值，数值之间请用逗号分隔！",
                      "     Please enter the number you want to display in the list on the left, separate the "
                      "numbers with commas!"};
    const auto answer = ctx.dialogs.inputBox(prompt.pick(ctx.s.IntLanguage), "", offered);
    // An empty answer (or a cancelled box) keeps the file; the list is written as typed.
    if (answer && !answer->empty() && !WriteTextFile(*answer, path, false))
      ctx.say(kPresetListSaveFailed);
    loadList(ctx, box, fileName);
  } catch (const std::exception&) {
  }
}

}  // namespace

void Presets::attach() {
  ctx_.face.on("CmdAbsoluteList").click = [this] { CmdAbsoluteList_Click(); };
  ctx_.face.on("CmdRelativeList").click = [this] { CmdRelativeList_Click(); };
}

void Presets::loadAll() {
  try {
    loadList(ctx_, "CboAbsoluteWaveL", kAbsoluteFile);
  } catch (const std::exception&) {
  }
  try {
    loadList(ctx_, "CboRelativeWaveL", kRelativeFile);
  } catch (const std::exception&) {
  }
}

void Presets::CmdAbsoluteList_Click() { editList(ctx_, "CboAbsoluteWaveL", kAbsoluteFile); }

void Presets::CmdRelativeList_Click() { editList(ctx_, "CboRelativeWaveL", kRelativeFile); }

}  // namespace dd
