#pragma once
// One instance's context: its state, its face, its platform and the objects
// of every operation. The component object owns the operation objects; they
// reach each other through here.
#include <memory>
#include <string>

#include "core/OpenOutcome.h"
#include "face/Face.h"
#include "platform/Platform.h"
#include "state/ControlState.h"
#include "texts/Text.h"

namespace dd {

class Channel;
class Conversion;
class Connection;
class DriveReadback;
class Motion;
class RunPanel;
class Setup;
class PowerOn;
class SettingsPages;
class Locks;
class FilterWheel;
class ExitPort;
class ExitPanel;
class ExitReadback;
class Backup;
class Presets;
class Language;

// Opening and closing the line, as the operations below the connection need it
// (the settings pages and the backup loader reopen it); the connection implements it.
class ConnectionControl {
 public:
  virtual void SpecOpen(i16 ComUsing) = 0;
  virtual void SpecClose() = 0;
  // How the last SpecOpen ended.
  virtual const OpenOutcome& lastOpen() const = 0;

 protected:
  ~ConnectionControl() = default;
};

struct Context {
  explicit Context(PlatformServices services)
      : loop(services.loop), dialogs(services.dialogs), host(services.host), port(std::move(services.port)) {}

  ControlState s;
  Face face;
  EventLoop& loop;
  Dialogs& dialogs;
  Host& host;
  std::unique_ptr<SerialPort> port;

  Channel* chan = nullptr;
  Conversion* conv = nullptr;
  Connection* conn = nullptr;
  ConnectionControl* lineControl = nullptr;  // the same object, for the layers below it
  DriveReadback* readback = nullptr;
  Motion* motion = nullptr;
  RunPanel* runPanel = nullptr;
  Setup* setup = nullptr;
  PowerOn* powerOn = nullptr;
  SettingsPages* pages = nullptr;
  Locks* locks = nullptr;
  FilterWheel* filter = nullptr;
  ExitPort* exitPort = nullptr;
  ExitPanel* exitPanel = nullptr;
  ExitReadback* exitReadback = nullptr;
  Backup* backup = nullptr;
  Presets* presets = nullptr;
  Language* language = nullptr;

  // Message box in the current message language (English for any nonzero language).
  // A question is never a failure: its answer decides what happens.
  Answer say(const Text& t, Icon icon = Icon::Information, Buttons buttons = Buttons::Ok,
             const std::string& title = "") {
    ++messagesShown;
    return dialogs.message(t.pick(s.IntLanguage), icon, buttons, title, buttons == Buttons::Ok && t.failure());
  }
  bool english() const { return s.IntLanguage != 0; }
  // Boxes shown so far: an operation that shows nothing on success has failed
  // when this moved while it ran.
  int messagesShown = 0;

  // The busy mark with nesting: an operation that takes the mark holds it until
  // its own end; a nested operation or read-back that would clear it leaves it
  // to the outermost holder.
  bool tryAcquireBusy() {
    if (s.BlnBusy == kTrue) return false;
    acquireBusy();
    return true;
  }
  void acquireBusy() {
    s.BlnBusy = kTrue;
    ++busyDepth;
  }
  void releaseBusy() {
    if (busyDepth > 0) --busyDepth;
    if (busyDepth == 0) s.BlnBusy = kFalse;
  }
  // For code that clears the mark without having set it.
  void clearBusyIfOutermost() {
    if (busyDepth == 0) s.BlnBusy = kFalse;
  }
  // Runs a guarded operation for a caller that already holds the mark. The
  // visible mark is handed to the callee for the instant of the call (no event
  // is dispatched in between), so its own guard takes it at the next depth
  // instead of refusing; when it returns the caller holds the mark again.
  template <class F>
  void callHolding(F&& f) {
    const bool held = busyDepth > 0 && s.BlnBusy == kTrue;
    if (held) s.BlnBusy = kFalse;
    struct Restore {
      Context& c;
      bool held;
      ~Restore() {
        if (held && c.busyDepth > 0) c.s.BlnBusy = kTrue;
      }
    } restore{*this, held};
    f();
  }
  // SpecClose and similar: clear whatever holds it.
  void forceClearBusy() {
    busyDepth = 0;
    s.BlnBusy = kFalse;
  }
  int busyDepth = 0;
};

// Holds the busy mark for one operation and gives it back on every way out.
class HeldMark {
 public:
  explicit HeldMark(Context& ctx) : ctx_(ctx) { ctx_.acquireBusy(); }
  ~HeldMark() { release(); }
  HeldMark(const HeldMark&) = delete;
  HeldMark& operator=(const HeldMark&) = delete;
  void release() {
    if (held_) ctx_.releaseBusy();
    held_ = false;
  }

 private:
  Context& ctx_;
  bool held_ = true;
};

}  // namespace dd
