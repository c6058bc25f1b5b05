#pragma once
// Owns one instance's context and every operation object, wired together.
#include <memory>

#include "accessories/ExitPanel.h"
#include "accessories/ExitPort.h"
#include "accessories/ExitReadback.h"
#include "accessories/FilterWheel.h"
#include "config/Locks.h"
#include "config/PowerOn.h"
#include "config/SettingsPages.h"
#include "config/Setup.h"
#include "core/Context.h"
#include "core/Conversion.h"
#include "drive/DriveReadback.h"
#include "drive/Motion.h"
#include "drive/RunPanel.h"
#include "link/Channel.h"
#include "connection/Connection.h"
#include "persist/Backup.h"
#include "persist/Presets.h"
#include "texts/Language.h"

namespace dd {

class Instance {
 public:
  // Builds the context, wires the operations and binds every handler. Does not
  // run the creation steps (see create()).
  explicit Instance(PlatformServices services);
  // The creation steps: faces, pictures, preset lists, filter-use box, Chinese texts.
  void create();

  Context ctx;
  Channel chan{ctx};
  Conversion conv{ctx};
  Connection conn{ctx};
  DriveReadback readback{ctx};
  Motion motion{ctx};
  RunPanel runPanel{ctx};
  Setup setup{ctx};
  PowerOn powerOn{ctx};
  SettingsPages pages{ctx};
  Locks locks{ctx};
  FilterWheel filter{ctx};
  ExitPort exitPort{ctx};
  ExitPanel exitPanel{ctx};
  ExitReadback exitReadback{ctx};
  Backup backup{ctx};
  Presets presets{ctx};
  Language language{ctx};
};

}  // namespace dd
