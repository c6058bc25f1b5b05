#pragma once
// One instance connected to the simulated controller on the virtual clock, in
// English, standing at 500 nm: the ground of the stop tests. The oracle reads
// the instrument's own state from the controller.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "component/DuraDudAvuv.h"
#include "support/DialogRecorder.h"
#include "support/FakeHost.h"
#include "support/SimPort.h"
#include "support/TempDir.h"
#include "support/VirtualLoop.h"

namespace dd::test {

struct SimInstance {
  // A 800 nm run takes about a second of the virtual clock.
  void connect(double timeScale = 0.2) {
    sim::Options o;
    o.timeScale = timeScale;
    auto p = std::make_unique<SimPort>(loop, o);
    port = p.get();
    c = std::make_unique<DuraDudAvuv>(PlatformServices{loop, dialogs, host, std::move(p)});
    c->setIntLanguage(1);
    c->SpecOpen(1);
    ASSERT_EQ(c->BlnConnectStatus(), kTrue) << dialogs.lastText();
    dialogs.clear();
  }
  // What the component shows is the instrument's own.
  void expectInstrumentsOwn() const {
    const sim::Store& st = port->store();
    EXPECT_FALSE(port->moving()) << "the drive still turns";
    EXPECT_EQ(c->IntCurrentGrating(), st.grating);
    EXPECT_EQ(c->state().LngCurrentPos, st.position);
    EXPECT_EQ(c->face().at("TxtGaratingDisplay").text, "No." + std::to_string(st.grating));
  }

  TempDir home;
  ScopedEnv homeEnv{"DURADUD_HOME", home.path()};
  VirtualLoop loop;
  DialogRecorder dialogs;
  FakeHost host{home.path()};
  SimPort* port = nullptr;
  std::unique_ptr<DuraDudAvuv> c;
};

}  // namespace dd::test
