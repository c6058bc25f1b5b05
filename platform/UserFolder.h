#pragma once
// The per-user folder of the component's own files: the preset lists, stored
// properties, and where the backup file dialogs start. Installed programs live
// in folders their users cannot write, so these files go to the user's data
// folder, never beside the program.
#include <functional>
#include <string>

namespace dd {

// $DURADUD_HOME when set, else $XDG_DATA_HOME/duradud (an absolute
// XDG_DATA_HOME only, as the XDG rules say), else ~/.local/share/duradud;
// without a trailing slash. The folder (and its parents) is created when
// missing. When it cannot be, `say` gets one message naming it, once per
// process and folder; the path is returned all the same, so that later writes
// fail as writes.
std::string userFolder(const std::function<void(const std::string&)>& say);

}  // namespace dd
