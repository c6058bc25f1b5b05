/*
 * Wires one instance together. The constructor gives the shared Context a pointer to each
 * operation object and binds the handlers of those with attach(); create() then runs the face
 * setup steps. ctx is declared first, so it is built before the operation objects take it by
 * reference.
 */
#include "component/Instance.h"

namespace dd {

Instance::Instance(PlatformServices services) : ctx(std::move(services)) {
  ctx.chan = &chan;
  ctx.conv = &conv;
  ctx.conn = &conn;
  // The same Connection object fills two roles in the Context.
  ctx.lineControl = &conn;
  ctx.readback = &readback;
  ctx.motion = &motion;
  ctx.runPanel = &runPanel;
  ctx.setup = &setup;
  ctx.powerOn = &powerOn;
  ctx.pages = &pages;
  ctx.locks = &locks;
  ctx.filter = &filter;
  ctx.exitPort = &exitPort;
  ctx.exitPanel = &exitPanel;
  ctx.exitReadback = &exitReadback;
  ctx.backup = &backup;
  ctx.presets = &presets;
  ctx.language = &language;
  chan.attach();
  conn.attach();
  runPanel.attach();
  powerOn.attach();
  pages.attach();
  filter.attach();
  exitPanel.attach();
  backup.attach();
  presets.attach();
}

void Instance::create() {
  Face& f = ctx.face;
  // Every step ignores its own errors.
  auto step = [](auto&& fn) {
    try {
      fn();
    } catch (...) {
    }
  };
  step([&] { f.setVisible("SSTabParaFace", false); });
  step([&] { f.setVisible("FraRunFace", true); });
  step([&] { f.setPicture("CmdWaveLHandSub", -1, 1); });
  step([&] { f.setPicture("CmdWaveLHandPlus", -1, 2); });
  step([&] { presets.loadAll(); });
  step([&] {
    f.setItems("CboFilterUsed", -1, {"1", "2", "3", "4", "5"});
  });
  step([&] { language.ApplyLanguage(); });
}

}  // namespace dd
