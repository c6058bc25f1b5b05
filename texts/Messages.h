#pragma once
// Message texts kept apart from the code that shows them.
#include "texts/Text.h"

namespace dd {

// Failures.
inline const Text kPresetListSaveFailed{"预设波长列表保存失败！", "Failed to save the preset wavelength list."};

}  // namespace dd
