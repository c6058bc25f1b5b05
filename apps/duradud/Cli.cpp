/*
 * Runs the duradud command line: it parses options, builds a Session that joins a DuraDudAvuv
 * component to a serial device (or to a built-in simulator when no port is given), opens the
 * instrument, runs one command and prints the result as "key: value" lines or as one JSON object.
 * SIGINT and SIGTERM only write a byte to a self-pipe, and the event loop turns that byte into a
 * stop, so stops run inside whatever wait is under way. A stop may also cut the line. The shell
 * command instead feeds input lines to a Shell, which runs them at once while a call is still
 * waiting. Any exception ends as an error line, plus a JSON error object under --json, and exits
 * with 1 or with the signal's status.
 */
#include "duradud/Cli.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "component/CuttablePort.h"
#include "component/Dispatch.h"
#include "component/DuraDudAvuv.h"
#include "component/OpenFailure.h"
#include "component/Outcome.h"
#include "duradud/Checks.h"
#include "duradud/ShellParser.h"
#include "face/FaceDriver.h"
#include "platform/ConsoleDialogs.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixHost.h"
#include "platform/PosixSerialPort.h"
#include "sim/BuiltInSim.h"
#include "state/NumericText.h"
#include "state/Units.h"

namespace dd::cli {

namespace {

// ---- Ctrl-C and SIGTERM: a self-pipe the event loop watches, so a stop runs inside the wait.
int gSignalPipe[2] = {-1, -1};
// Only write() is called here, which is async-signal-safe. The pipe is non-blocking, so on a full
// pipe the byte is dropped instead of the handler blocking, and the result is ignored.
void onSignal(int sig) {
  const char b = static_cast<char>(sig);
  [[maybe_unused]] auto n = ::write(gSignalPipe[1], &b, 1);
}
// After SIGTERM's stop, how long the operation may take to read back before the line is cut.
constexpr double kTermGrace = 1.5;
// The exit status a signal gave the command (0: none came).
int gSignalStatus = 0;

std::string jsonEscape(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          o += buf;
        } else {
          o += static_cast<char>(c);
        }
    }
  }
  return o;
}

// One JSON object or a block of "key: value" lines, built in order.
class Record {
 public:
  // Both renderings use plainDecimal, so a number reads the same in JSON and in text.
  Record& num(const std::string& k, double v) { return raw(k, plainDecimal(v), plainDecimal(v)); }
  // Only the JSON form is quoted and escaped; the text form is the raw value.
  Record& str(const std::string& k, const std::string& v) { return raw(k, "\"" + jsonEscape(v) + "\"", v); }
  Record& boolean(const std::string& k, bool v) { return raw(k, v ? "true" : "false", v ? "yes" : "no"); }
  std::string json() const {
    std::string o = "{";
    // A comma goes before every item but the first; keys are not escaped, and a repeated key is
    // written twice.
    for (std::size_t i = 0; i < items_.size(); ++i) o += (i ? "," : "") + ("\"" + items_[i].k + "\":" + items_[i].j);
    return o + "}";
  }
  std::string text() const {
    std::string o;
    for (const auto& it : items_) o += it.k + ": " + it.t + "\n";
    return o;
  }

 private:
  struct Item {
    std::string k, j, t;
  };
  // Both renderings are kept per item, in insertion order, so json() and text() list the same
  // fields in the same order.
  Record& raw(const std::string& k, std::string j, std::string t) {
    items_.push_back({k, std::move(j), std::move(t)});
    return *this;
  }
  std::vector<Item> items_;
};

// lang is -1 until --lang gives 0 (zh) or 1 (en); rest holds the command word followed by its
// arguments.
struct Options {
  std::string port;
  int lang = -1;
  bool yes = false;
  bool json = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> rest;
};

// Errors meant for the user; runCli's final catch turns them, like any std::exception, into the
// error line.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The first of these variables that is set and non-empty decides. For example, LC_MESSAGES=C with
// LANG=zh_CN gives false, because LC_MESSAGES is checked first.
bool chineseLocale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return std::string(v).rfind("zh", 0) == 0;
  }
  return false;
}

// isNumeric is checked first, so bad text becomes a Failure that names the argument.
double number(const std::string& s, const char* what) {
  if (!isNumeric(s)) throw Failure(std::string(what) + " is not a number: '" + s + "'");
  return textToDouble(s);
}

// Takes "--unit U" out of a command's arguments; nm when absent.
units::Unit unitOption(std::vector<std::string>& a) {
  units::Unit u = units::Unit::Nm;
  // Only the first --unit is taken; a second one stays among the arguments and then fails the
  // command's argument count.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != "--unit") continue;
    if (i + 1 >= a.size()) throw Failure("--unit needs a value (nm, eV or cm-1)");
    try {
      u = units::parseUnit(a[i + 1]);
    } catch (const std::invalid_argument& e) {
      throw Failure(e.what());
    }
    // A Raman shift cannot be turned into a wavelength without an excitation wavelength, so it is
    // not a valid default unit.
    if (u == units::Unit::RamanShift) throw Failure("--unit takes nm, eV or cm-1");
    // The flag and its value are both removed, so the positional arguments count correctly in
    // need().
    a.erase(a.begin() + static_cast<std::ptrdiff_t>(i), a.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    break;
  }
  return u;
}

// A value in a unit: "500", "2.5eV", "15000cm-1"; plain numbers are in unit.
units::Quantity quantity(const std::string& s, units::Unit unit, const char* what) {
  if (isNumeric(s)) {
    units::Quantity q{textToDouble(s), unit};
    // toNm is called only to turn its invalid_argument into a Failure that names the argument; its
    // result is discarded.
    if (unit != units::Unit::Nm) {
      try {
        units::toNm(q.value, unit);
      } catch (const std::invalid_argument& e) {
        throw Failure(std::string(what) + ": " + e.what());
      }
    }
    return q;
  }
  try {
    // Text with a suffix is parsed with unit as the default, and a Raman shift is rejected for the
    // same reason as in unitOption.
    units::Quantity q = units::parseQuantity(s, unit);
    if (q.unit == units::Unit::RamanShift) throw std::invalid_argument("a Raman shift needs an excitation wavelength");
    return q;
  } catch (const std::invalid_argument& e) {
    throw Failure(std::string(what) + ": " + e.what());
  }
}

double toNm(const units::Quantity& q) { return units::toNm(q.value, q.unit); }

// The wavelength also as photon energy and wavenumber, where those exist.
void addOtherUnits(Record& r, double nm) {
  // The conversions are added only for a positive wavelength. For example, 500 adds energy_ev and
  // wavenumber_cm1, and 0 adds neither.
  if (nm > 0) r.num("energy_ev", units::nmToEv(nm)).num("wavenumber_cm1", units::nmToWavenumber(nm));
}

// One instrument connection for a single command or a shell. comp_ is declared after loop_,
// dialogs_ and host_, so it is destroyed before them.
class Session {
 public:
  Session(const Options& o, std::ostream& out, std::ostream& err) : opt_(o), out_(out), err_(err) {
    dialogs_.setDefaultYes(o.yes);
    if (o.port.empty()) {
      sim_ = std::make_unique<sim::BuiltInSim>();
      // With the simulator, its device path stands in for --port everywhere below, including
      // device().
      device_ = sim_->start();
    } else {
      device_ = o.port;
    }
    ::setenv("DURADUD_COM1", device_.c_str(), 1);
    // A raw pointer to the CuttablePort is kept before ownership moves into the component, so a
    // signal can cut the line later.
    auto port = std::make_unique<CuttablePort>(std::make_unique<PosixSerialPort>(loop_));
    port_ = port.get();
    comp_ = std::make_unique<DuraDudAvuv>(PlatformServices{loop_, dialogs_, host_, std::move(port)});
    comp_->readProperties();
    // An explicit --lang wins. Otherwise a zh locale gives 0 and anything else gives 1, the same
    // encoding parseOptions uses.
    comp_->setIntLanguage(static_cast<i16>(o.lang >= 0 ? o.lang : (chineseLocale() ? 0 : 1)));
    // If pipe2 fails, no handlers are installed and the signals keep their default action.
    // O_NONBLOCK lets onInterrupt drain the pipe until read fails.
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
      signalWatch_ = loop_.watchFd(gSignalPipe[0], [this](short) { onInterrupt(); });
      struct sigaction sa {};
      sa.sa_handler = onSignal;
      sigemptyset(&sa.sa_mask);
      ::sigaction(SIGINT, &sa, nullptr);
      ::sigaction(SIGTERM, &sa, nullptr);
    }
  }
  // The cut timer is cancelled first so it cannot fire during teardown. SpecClose is skipped on a
  // cut line. The default handlers are restored before the pipe is closed, so no late signal
  // writes to a closed descriptor.
  ~Session() {
    if (cutTimer_) loop_.cancelTimer(cutTimer_);
    if (comp_ && !port_->wasCut()) comp_->SpecClose();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (signalWatch_) loop_.unwatchFd(signalWatch_);
    for (int& fd : gSignalPipe) {
      if (fd >= 0) ::close(fd);
      // Reset to -1 so the next Session, and the handler's guard, see no open pipe.
      fd = -1;
    }
  }

  DuraDudAvuv& comp() { return *comp_; }
  PollEventLoop& loop() { return loop_; }
  ScriptedDialogs& dialogs() { return dialogs_; }
  bool interrupted() const { return interrupted_; }
  // Stopped waiting (a second Ctrl-C, or SIGTERM's grace ran out): the line was cut.
  bool gaveUp() const { return port_->wasCut(); }
  bool terminated() const { return terminated_; }
  // The exit status of a command that a signal ended.
  int signalStatus() const { return terminated_ ? 143 : 130; }
  const std::string& device() const { return device_; }

  void open() {
    comp_->SpecOpen(1);
    // Connection is judged only by BlnConnectStatus after SpecOpen, not by SpecOpen's own result.
    const bool connected = comp_->BlnConnectStatus() == kTrue;
    // Not connected: the failure line says why, so the open's own box is not repeated.
    reportMessages(!connected);
    if (!connected) throw Failure(describeOpenFailure(*comp_, device_));
  }
  // Messages shown so far go to stderr; returns the last one that reports a failure.
  // With holdLast that one is left to the failure line that carries it, so a failure is one line.
  std::optional<std::string> reportMessages(bool holdLast = false) {
    // Each entry pairs a message's text with whether it reports a failure.
    auto m = dialogs_.takeMessageKinds();
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < m.size(); ++i)
      if (m[i].second) last = i;
    // With holdLast, only the last failure is withheld. Messages [info A, fail B, fail C] print A
    // and B and return C for the failure line.
    for (std::size_t i = 0; i < m.size(); ++i)
      if (!(holdLast && last && *last == i)) err_ << "duradud: " << m[i].first << "\n";
    if (!last) return std::nullopt;
    return m[*last].first;
  }
  // Information (a success box) is shown and passes; a failure ends the command.
  void failOnMessages(const std::string& what) {
    if (auto f = reportMessages(true)) throw Failure(what + ": " + *f);
  }

  // A run with a progress line while the drive turns.
  void runTo(double target) {
    const double start = comp_->DblCurrentWaveL();
    // The progress bar is drawn only on a terminal that is std::cout itself and only when JSON is
    // off; otherwise plain progress lines are written, and under JSON nothing is.
    const bool tty = !opt_.json && ::isatty(STDOUT_FILENO) && &out_ == &std::cout;
    double lastShown = -1;
    const int obs = comp_->face().observe([&](const Control& c, Prop p) {
      if (p != Prop::Text || c.name != "TxtWaveLDisplay") return;
      const double now = loop_.now();
      // Redraws are limited to one per 0.05 s of loop time, at most 20 a second.
      if (now - lastShown < 0.05) return;
      lastShown = now;
      const double wl = comp_->state().DblCurrentWaveL;
      // Worked example: start 400, target 500 and display 450 give 0.5, so 15 of the 30 cells fill
      // and 50% is shown. An overshoot is clamped to 0..1, and target == start avoids dividing by
      // zero.
      double frac = target == start ? 1.0 : (wl - start) / (target - start);
      frac = std::fmin(1.0, std::fmax(0.0, frac));
      if (tty) {
        const int width = 30;
        const int filled = static_cast<int>(frac * width + 0.5);
        out_ << "\r  [" << std::string(filled, '#') << std::string(width - filled, '.') << "] "
             << formatWave(wl) << " nm " << static_cast<int>(frac * 100 + 0.5) << "%   " << std::flush;
      } else if (!opt_.json) {
        // Flushed: a program reading the pipe follows the drive as it turns.
        out_ << "  at " << formatWave(wl) << " nm (" << static_cast<int>(frac * 100 + 0.5) << "%)\n" << std::flush;
      }
    });
    Face& f = comp_->face();
    // The run is started the way an operator would start it: type the target, then click the run
    // button. The observer is removed once the click returns, so progress is drawn only while the
    // click is in progress.
    f.operatorType("CboAbsoluteWaveL", -1, plainDecimal(target));
    const bool clicked = f.operatorClick("CmdAbsoluteWaveLRun", -1);
    comp_->face().unobserve(obs);
    // Blanks the bar line before any error or message can be written after it.
    if (tty) out_ << "\r" << std::string(60, ' ') << "\r" << std::flush;
    if (!clicked) throw Failure("the run button is not available");
    failOnMessages("run refused");
  }

 private:
  void onInterrupt() {
    char buf[16];
    // Reads until the non-blocking pipe is empty. Each byte is one signal, so two Ctrl-Cs read in
    // one batch count as two presses.
    for (ssize_t n; (n = ::read(gSignalPipe[0], buf, sizeof buf)) > 0;)
      for (ssize_t i = 0; i < n; ++i) onSignalled(buf[i] == SIGTERM);
  }

  // First Ctrl-C: the stop. Second Ctrl-C: the stop once more (a refusal has been
  // spent by then) and no more waiting. SIGTERM: the stop, a short grace for the
  // read-back, then no more waiting.
  void onSignalled(bool term) {
    interrupted_ = true;
    // Kept in a global because the Session is already destroyed when runCli's catch reads it.
    gSignalStatus = term ? 143 : 130;
    if (term) {
      // A repeated SIGTERM changes nothing once the first has set up its grace.
      if (terminated_) return;
      terminated_ = true;
      if (hostStop(*comp_) == StopOutcome::Refused) hostStop(*comp_);
      // The line is cut after kTermGrace seconds of loop time. Zeroing cutTimer_ in the callback
      // stops the destructor from cancelling a timer that already fired.
      cutTimer_ = loop_.addTimer(kTermGrace, [this] {
        cutTimer_ = 0;
        port_->cut();
      });
      return;
    }
    // The second Ctrl-C cuts the line at once, so gaveUp() turns true and the callers stop reading
    // the drive's state.
    if (++interrupts_ >= 2) {
      hostStop(*comp_);
      port_->cut();
      return;
    }
    const StopOutcome r = hostStop(*comp_);
    if (r == StopOutcome::Refused) {
      dialogs_.takeMessages();  // the refusal's box: said below in the terminal's words
      err_ << "duradud: the drive cannot stop now (a grating change or re-anchoring is under way); "
              "press Ctrl-C again to stop waiting\n"
           << std::flush;
    } else if (r == StopOutcome::NothingToStop && comp_->state().BlnBusy == kTrue) {
      err_ << "duradud: the instrument is reading back; press Ctrl-C again to stop waiting\n" << std::flush;
    }
  }

  Options opt_;
  std::ostream& out_;
  std::ostream& err_;
  PollEventLoop loop_;
  ScriptedDialogs dialogs_;
  PosixHost host_;
  std::unique_ptr<sim::BuiltInSim> sim_;
  std::string device_;
  std::unique_ptr<DuraDudAvuv> comp_;
  // Watch and timer ids are compared against 0, which stands for none.
  int signalWatch_ = 0;
  bool interrupted_ = false;
  bool terminated_ = false;
  int interrupts_ = 0;
  int cutTimer_ = 0;
  // Non-owning; it points at the port the component owns.
  CuttablePort* port_ = nullptr;
};

// Always lists three grating slots, whatever the grating count. For example,
// IntFilterCurrentCounts 4 gives filters_in_use 3 and filter1 through filter3 start wavelengths; 0
// gives 0 and none.
Record infoRecord(DuraDudAvuv& c) {
  Record r;
  r.str("serial", c.StrSpecNo())
      .num("model", c.IntSpecType())
      .num("exit_type", c.IntDoubleOutStype())
      .str("version", c.StrEdition())
      .num("total_steps", c.LngSpecTotalSteps())
      .num("gratings", c.IntGratingCounts());
  for (i16 i = 0; i < 3; ++i) {
    const std::string g = "grating" + std::to_string(i + 1) + "_";
    r.boolean(g + "installed", c.BlnGratingStatus(i) == kTrue)
        .num(g + "lines", c.IntGratingLineCounts(i))
        .num(g + "factor", c.DblGratingEmendations(i))
        .num(g + "zero", c.LngGratingZeroPos(i))
        .num(g + "blaze", c.LngGratingBlazeWaveL(i));
  }
  r.num("filter_status", c.IntFilterStatus())
      .num("filter_count", c.IntFilterCounts())
      .num("filter_zero", c.IntFilterZeroPos())
      .num("filters_in_use", c.IntFilterCurrentCounts() > 0 ? c.IntFilterCurrentCounts() - 1 : 0);
  for (i16 k = 1; k <= 5 && k < c.IntFilterCurrentCounts(); ++k)
    r.num("filter" + std::to_string(k) + "_start_nm", c.DblFilterStartWavelen(k));
  r.num("exit_in_use", c.IntDoubleOutStatus())
      .num("mirror_pos", c.LngDoubleOutCurPos())
      .num("mirror_anchor", c.LngDoubleOutAnchor())
      .num("speed", c.IntRunSpeed())
      .num("grating", c.IntCurrentGrating())
      .num("wavelength_nm", c.DblCurrentWaveL());
  addOtherUnits(r, c.DblCurrentWaveL());
  return r;
}

// Options are read only before the command word. After it, every word, including ones starting
// with "--", goes to rest, so "goto 2.5 --unit eV" keeps --unit for the command. The last of --yes
// and --no wins.
Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!o.rest.empty()) {
      o.rest.push_back(a);
      continue;
    }
    // Advances i past the value, so the value is not read again as an option or a command.
    auto value = [&](const char* name) {
      if (i + 1 >= args.size()) throw Failure(std::string(name) + " needs a value");
      return args[++i];
    };
    if (a == "--port") o.port = value("--port");
    // Read by the component's channel when it is made, so set before any is.
    else if (a == "--trace") ::setenv("DURADUD_TRACE", value("--trace").c_str(), 1);
    else if (a == "--lang") {
      std::string l = value("--lang");
      if (l == "zh") o.lang = 0;
      else if (l == "en") o.lang = 1;
      else throw Failure("--lang takes zh or en");
    } else if (a == "--yes") o.yes = true;
    else if (a == "--no") o.yes = false;
    else if (a == "--json") o.json = true;
    else if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--version") o.version = true;
    else if (a.rfind("--", 0) == 0) throw Failure("unknown option " + a);
    else o.rest.push_back(a);
  }
  return o;
}

// The first column is the command's name and the second its help text. runCli also uses the table
// as the list of known commands and for each command's --help.
const char* kCommandHelp[][2] = {
    {"info", "info                      identity and every parameter of the instrument"},
    {"goto", "goto WAVELENGTH [--unit U] run to a wavelength on the current grating:\n"
             "                          500 (nm), 2.5eV, 15000cm-1; U is nm, eV or cm-1"},
    {"grating", "grating N                 change to grating N (1..3)"},
    {"speed", "speed N                   set the speed level (0..255)"},
    {"home", "home                      re-anchor (reposition) the drive"},
    {"refresh", "refresh                   read grating and position back"},
    {"save", "save FILE                 save the parameter set to a backup file"},
    {"load", "load FILE                 restore the parameter set from a backup file"},
    {"filter", "filter on|off             put the filter wheel to use or out of use"},
    {"exit", "exit 0|1                  select exit port 0 or 1"},
    {"scan", "scan START STOP STEP [--unit U] [--dwell SECONDS]\n"
             "                          steps in nm, eV or cm-1 (default nm)\n"
             "                          run through the wavelengths; Ctrl-C stops the drive"},
    {"sim", "sim                       serve the simulated instrument on a pseudo-terminal"},
    {"shell", "shell                     read calls from standard input, one result line each"},
    {"demo", "demo                      identify, show parameters, run to 500 nm, change grating"},
};

int runShell(Session& s, std::istream& in, std::ostream& out);

}  // namespace

// Printed to stderr, with status 2, when no command is given.
static std::string shortUsage() {
  return "usage: duradud [OPTIONS] COMMAND [ARGS]\n"
         "'duradud --help' lists the commands and options; 'man duradud' explains them.\n";
}

static std::string version() {
  return "duradud " + std::to_string(DD_VERSION_MAJOR) + "." + std::to_string(DD_VERSION_MINOR) + "." +
         std::to_string(DD_VERSION_PATCH);
}

std::string usage() {
  std::string u =
      "usage: duradud [--port DEVICE] [--lang zh|en] [--yes|--no] [--json] [--trace FILE] COMMAND [ARGS]\n"
      "       duradud --help | --version\n"
      "Without --port the built-in simulated instrument is used.\n\ncommands:\n";
  for (auto& c : kCommandHelp) u += std::string("  ") + c[1] + "\n";
  return u;
}

// Exit status: 0 on success, 2 with no command, 1 on failure, and 130 or 143 when a signal cut the
// command short.
int runCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  Options o;
  std::string cmd;
  // Reset so that a signal from an earlier call in the same process does not change this call's
  // status.
  gSignalStatus = 0;
  try {
    o = parseOptions(args);
    // --version is honoured only without --help; with both, help is shown.
    if (o.version && !o.help) {
      out << version() << "\n";
      return 0;
    }
    if (o.rest.empty()) {
      (o.help ? out : err) << (o.help ? usage() : shortUsage());
      return o.help ? 0 : 2;
    }
    cmd = o.rest[0];
    std::vector<std::string> a(o.rest.begin() + 1, o.rest.end());
    // An unknown command name here falls back to the full usage, still with status 0.
    if (o.help || (!a.empty() && (a[0] == "--help" || a[0] == "-h"))) {
      for (auto& c : kCommandHelp)
        if (cmd == c[0]) {
          out << "usage: duradud [options] " << c[1] << "\n";
          return 0;
        }
      out << usage();
      return 0;
    }
    auto need = [&](std::size_t n) {
      if (a.size() != n) throw Failure(cmd + " takes " + std::to_string(n) + " argument(s); see duradud " + cmd + " --help");
    };
    // Flushed after each record so that scan lines reach a pipe as each point is reached.
    auto emit = [&](const Record& r) {
      if (o.json)
        out << r.json() << "\n";
      else
        out << r.text();
      out.flush();
    };

    // No Session is made for sim. SIGINT and SIGTERM are blocked so they reach sigwait instead of
    // killing the process, which keeps the simulator serving until one arrives; it is destroyed on
    // return.
    if (cmd == "sim") {
      need(0);
      sim::BuiltInSim sim;
      // std::endl flushes, so a reader gets the device path before this command blocks.
      out << "DEVICE " << sim.start() << std::endl;
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      sigaddset(&set, SIGTERM);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      int sig = 0;
      sigwait(&set, &sig);
      return 0;
    }

    // Unknown commands and unreadable load files are rejected before a Session exists, so they
    // never connect to the instrument.
    bool known = cmd == "shell";
    for (auto& c : kCommandHelp) known = known || cmd == c[0];
    if (!known) throw Failure("unknown command '" + cmd + "'; see duradud --help");
    // Before connecting: the component's own message would only say the format is wrong.
    if (cmd == "load" && a.size() == 1)
      if (std::string p = fileReadProblem(a[0]); !p.empty()) throw Failure(p);

    Session s(o, out, err);
    // The shell does not call open(); connecting is left to the calls it receives.
    if (cmd == "shell") return runShell(s, in, out);

    DuraDudAvuv& c = s.comp();
    s.open();
    Record r;
    // Commands add their fields to this record, which is emitted at the end, except for the
    // commands that return early.
    r.str("command", cmd).boolean("ok", true);
    if (cmd == "info") {
      need(0);
      Record info = infoRecord(c);
      if (o.json) {
        std::string j = info.json();
        // Splices info's object after the command and ok fields by dropping its leading brace;
        // infoRecord always has fields, so this stays valid JSON. Text output has no command or ok
        // lines.
        out << "{\"command\":\"info\",\"ok\":true," << j.substr(1) << "\n";
      } else {
        out << info.text();
      }
      return 0;
    } else if (cmd == "goto") {
      // --unit is removed before need(), because it adds two words to the argument count.
      const units::Unit unit = unitOption(a);
      need(1);
      const double nm = toNm(quantity(a[0], unit, "wavelength"));
      try {
        s.runTo(nm);
      } catch (const Failure&) {
        // What a signal cut short is told below, from what the instrument read back.
        if (!s.interrupted()) throw;
      }
      // Checked before reading state: on a cut line the position read back cannot be trusted.
      if (s.gaveUp()) {
        err << "duradud: goto interrupted; stopped waiting for the instrument, so where the drive stands is not known\n";
        return s.signalStatus();
      }
      switch (moveOutcome(c)) {
        case MoveOutcome::Reached:
          r.num("grating", c.IntCurrentGrating()).num("wavelength_nm", c.DblCurrentWaveL());
          break;
        case MoveOutcome::Stopped: {
          // Under JSON, a stop prints its own record with ok false and stopped true, and r is
          // never emitted. The status is 1 unless a signal caused the stop.
          if (o.json) {
            Record st;
            st.str("command", cmd).boolean("ok", false).boolean("stopped", true);
            st.num("grating", c.IntCurrentGrating()).num("wavelength_nm", c.DblCurrentWaveL());
            out << st.json() << "\n";
          }
          err << "duradud: goto " << (s.interrupted() ? "interrupted" : "stopped") << "; drive stopped at "
              << formatWave(c.DblCurrentWaveL()) << " nm\n";
          return s.interrupted() ? s.signalStatus() : 1;
        }
        case MoveOutcome::LineLost:
          throw Failure("the line to the instrument was lost");
        case MoveOutcome::Refused:
          throw Failure("run refused");
        case MoveOutcome::Failed:
          throw Failure("the instrument did not read the drive's grating and position back");
      }
    } else if (cmd == "grating") {
      need(1);
      const i16 g = toInt16(number(a[0], "grating"));
      c.ChangeGrating(g);
      s.failOnMessages("grating change refused");
      // Success is judged by the grating read back, not only by the absence of a failure message.
      if (c.IntCurrentGrating() != g) throw Failure("the instrument did not change to grating " + a[0]);
      r.num("grating", c.IntCurrentGrating()).num("wavelength_nm", c.DblCurrentWaveL());
    } else if (cmd == "speed") {
      need(1);
      const double v = number(a[0], "speed");
      // The range is checked before toInt16, so out-of-range values never reach the conversion.
      if (v < 0 || v > 255) throw Failure("speed must be 0 to 255");
      c.ChangeRunSpeed(toInt16(v));
      s.failOnMessages("speed");
      if (c.IntRunSpeed() != toInt16(v)) throw Failure("the instrument refused speed " + a[0]);
      r.num("speed", c.IntRunSpeed());
    } else if (cmd == "home") {
      need(0);
      c.ReAnchor();
      s.failOnMessages("re-anchor");
      r.num("grating", c.IntCurrentGrating()).num("wavelength_nm", c.DblCurrentWaveL());
    } else if (cmd == "refresh") {
      need(0);
      try {
        c.RefreshPosition();
      } catch (const std::exception& e) {
        throw Failure(std::string("refresh failed: ") + e.what());
      }
      s.failOnMessages("refresh");
      r.num("grating", c.IntCurrentGrating()).num("wavelength_nm", c.DblCurrentWaveL());
    } else if (cmd == "save" || cmd == "load") {
      need(1);
      // Fails on a false result or on any failure message, with the message added to the error
      // when there is one.
      const bool ok = cmd == "save" ? c.instance().backup.SaveParameter(a[0]) : c.instance().backup.LoadParameter(a[0]);
      auto m = s.reportMessages(true);
      if (!ok || m) throw Failure(cmd + " failed" + (m ? ": " + *m : std::string()));
      r.str("file", a[0]);
    } else if (cmd == "filter") {
      need(1);
      if (a[0] != "on" && a[0] != "off") throw Failure("filter takes on or off");
      if (c.IntFilterStatus() == 2) throw Failure("the instrument has no filter wheel");
      const i16 want = a[0] == "on" ? 1 : 0;
      c.SetFilterStatus(want);
      s.failOnMessages("filter");
      if (c.IntFilterStatus() != want) throw Failure("the instrument refused the filter change");
      r.num("filter_status", c.IntFilterStatus());
    } else if (cmd == "exit") {
      need(1);
      if (a[0] != "0" && a[0] != "1") throw Failure("exit takes 0 or 1");
      if (c.IntDoubleOutStype() != 1) throw Failure("the instrument has no motorized double exit");
      c.ChangeDoubleOutExport(static_cast<i16>(a[0] == "1"));
      s.failOnMessages("exit change");
      if (c.IntDoubleOutStatus() != (a[0] == "1" ? 1 : 0)) throw Failure("the exit did not change");
      r.num("exit_in_use", c.IntDoubleOutStatus());
    } else if (cmd == "scan") {
      // --dwell is recognised only as the fourth and fifth words, after START STOP STEP. Placed
      // anywhere else it remains in the arguments, and need(3) fails.
      const units::Unit defUnit = unitOption(a);
      double dwell = 0;
      if (a.size() == 5 && a[3] == "--dwell") {
        dwell = number(a[4], "dwell");
        a.resize(3);
      }
      need(3);
      const units::Quantity qs = quantity(a[0], defUnit, "start"), qe = quantity(a[1], defUnit, "stop");
      // A step is a difference: any sign, checked against the direction below.
      units::Quantity qd{0, defUnit};
      try {
        qd = isNumeric(a[2]) ? units::Quantity{textToDouble(a[2]), defUnit} : units::parseQuantity(a[2], defUnit, true);
      } catch (const std::invalid_argument& e) {
        throw Failure(std::string("step: ") + e.what());
      }
      // Suffixes must agree with each other. "2eV 3eV 0.1" fails because the bare step takes the
      // default nm, while "--unit eV 2 3 0.1" puts all three in eV.
      if (qs.unit != qe.unit || qs.unit != qd.unit)
        throw Failure("start, stop and step must be in one unit (or give --unit)");
      const units::Unit unit = qs.unit;
      const double start = qs.value, stop = qe.value, step = qd.value;
      // The step must point from start toward stop. 600 to 500 with step -10 passes, while step 10
      // fails.
      if (step == 0 || (stop - start) * step < 0) throw Failure("step must be nonzero and point from start to stop");
      // 500 to 600 by 10 gives floor(10)+1 = 11 points, both ends included. The 1e-9 rescues
      // quotients such as 0.3/0.1 = 2.9999999999999996, which still give 4 points. start == stop
      // gives one point.
      const long n = static_cast<long>(std::floor((stop - start) / step + 1e-9)) + 1;
      for (long k = 0; k < n && !s.interrupted(); ++k) {
        // Each point is computed from k rather than accumulated, so rounding error does not build
        // up. In eV or cm-1 the points are evenly spaced in that unit, not in nm.
        const double value = start + static_cast<double>(k) * step;
        const double target = units::toNm(value, unit);
        try {
          s.runTo(target);
        } catch (const Failure&) {
          if (!s.interrupted()) throw;
        }
        // Stops before printing a line, because the position after a cut is unknown.
        if (s.gaveUp()) break;
        Record line;
        if (unit == units::Unit::Ev) line.num("target_ev", value);
        if (unit == units::Unit::Wavenumber) line.num("target_cm1", value);
        line.num("target_nm", target).num("grating", c.IntCurrentGrating()).num("wavelength_nm", c.DblCurrentWaveL());
        emit(line);
        // The dwell waits inside the event loop, so a signal still ends it early; a dwell of 0
        // skips the wait.
        const double until = s.loop().now() + dwell;
        while (!s.interrupted() && s.loop().now() < until) s.loop().waitUntil(until);
      }
      if (s.gaveUp()) {
        err << "duradud: scan interrupted; stopped waiting for the instrument, so where the drive stands is not known\n";
        return s.signalStatus();
      }
      if (s.interrupted()) {
        err << "duradud: scan interrupted; drive stopped at " << formatWave(c.DblCurrentWaveL()) << " nm\n";
        return s.signalStatus();
      }
      return 0;
    } else if (cmd == "demo") {
      need(0);
      // demo writes plain text only; --json has no effect on it.
      out << "Connected to " << s.device() << "\n" << infoRecord(c).text();
      // Within 1 nm of 500 it first goes to 250, so the run to 500 actually moves the drive.
      if (std::fabs(c.DblCurrentWaveL() - 500) < 1) {
        out << "\nAlready at 500 nm; moving to 250 nm first...\n";
        s.runTo(250);
      }
      out << "\nRunning to 500 nm...\n";
      s.runTo(500);
      out << "At " << formatWave(c.DblCurrentWaveL()) << " nm on grating " << c.IntCurrentGrating() << "\n";
      // On grating 1 with at least two gratings it changes to 2; in every other case it changes to
      // 1. On grating 1 with a single grating, the "change" stays on 1.
      const i16 other = c.IntCurrentGrating() == 1 && c.IntGratingCounts() >= 2 ? 2 : 1;
      out << "Changing to grating " << other << "...\n";
      c.ChangeGrating(other);
      s.failOnMessages("grating change");
      out << "Now on grating " << c.IntCurrentGrating() << " at " << formatWave(c.DblCurrentWaveL()) << " nm\n";
      return 0;
    }
    emit(r);
    return 0;
  } catch (const std::exception& e) {
    // Under JSON, the failure is also given to the reading program as an object, alongside the
    // stderr line.
    if (o.json)
      out << "{\"command\":\"" << jsonEscape(cmd) << "\",\"ok\":false,\"error\":\"" << jsonEscape(e.what()) << "\"}\n";
    err << "duradud: error: " << e.what() << "\n";
    // A command that a signal cut short says so in its status.
    return gSignalStatus ? gSignalStatus : 1;
  }
}

namespace {

// ---- shell --------------------------------------------------------------
class Shell {
 public:
  // Dialog lines are written to the shell's output and flushed as soon as they occur, before the
  // line's result line.
  Shell(Session& s, std::ostream& out) : s_(s), out_(out), driver_(s.comp().face()) {
    s.dialogs().setReporter([this](const std::string& line) { out_ << line << "\n" << std::flush; });
  }

  // One line; prints its message lines and exactly one result line.
  void run(const std::string& text) {
    // depth_ above zero means a line is still running; runShell then runs newly arrived lines at
    // once, nested inside it.
    ++depth_;
    try {
      ShellLine l = parseShellLine(text);
      switch (l.kind) {
        // An empty line prints no result line.
        case ShellLine::Kind::Empty:
          break;
        case ShellLine::Kind::Help:
          out_ << "ok\n";
          break;
        case ShellLine::Kind::Quit:
          quit_ = true;
          out_ << "ok\n";
          break;
        case ShellLine::Kind::Answer:
          // The answer is held for the next dialog the component opens.
          s_.dialogs().queue(l.name);
          out_ << "ok\n";
          break;
        case ShellLine::Kind::Face:
          face(l);
          break;
        case ShellLine::Kind::Call: {
          // A returned value prints as "= value"; a call with none prints "ok".
          auto r = invoke(s_.comp(), l.name, l.args);
          out_ << (r ? "= " + *r : std::string("ok")) << "\n";
          break;
        }
      }
    } catch (const ComponentError& e) {
      out_ << "error: " << e.code << " " << e.what() << "\n";
    } catch (const std::exception& e) {
      out_ << "error: " << e.what() << "\n";
    }
    out_.flush();
    // The messages were already printed through the reporter, so they are dropped here rather than
    // piling up.
    s_.dialogs().takeMessages();
    --depth_;
  }

  int depth() const { return depth_; }
  bool quit() const { return quit_; }

 private:
  // l.name holds the action and args[0] the control's key; get prints a value, and every other
  // action prints ok.
  void face(const ShellLine& l) {
    const std::string& key = l.args[0];
    const std::string& a = l.name;
    if (a == "get") {
      out_ << "= " << driver_.get(key, l.args[1]) << "\n";
      return;
    }
    if (a == "set") driver_.set(key, l.args[1]);
    else if (a == "click") driver_.click(key);
    else if (a == "dblclick") driver_.dblclick(key);
    else if (a == "press") driver_.press(key);
    else if (a == "release") driver_.release(key);
    else if (a == "key") driver_.key(key, static_cast<int>(number(l.args[1], "key code")));
    else if (a == "leave") driver_.leave(key);
    else if (a == "rclick") driver_.rclick(key);
    out_ << "ok\n";
  }

  Session& s_;
  std::ostream& out_;
  FaceDriver driver_;
  int depth_ = 0;
  bool quit_ = false;
};

// For std::cin, stdin is watched by the event loop, so lines that arrive while a call waits inside
// the loop still run. Any other stream is read line by line with blocking getline.
int runShell(Session& s, std::istream& in, std::ostream& out) {
  Shell shell(s, out);
  std::deque<std::string> queue;
  std::string partial;
  bool eof = false;
  // Splits buffered input on '\n' and keeps the incomplete tail in partial. While a line is
  // running, new lines run at once; otherwise they are queued for the main loop.
  auto takeLines = [&](const std::string& chunk) {
    partial += chunk;
    for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n')) {
      std::string line = partial.substr(0, nl);
      partial.erase(0, nl + 1);
      if (shell.depth() > 0)
        shell.run(line);  // inside a waiting call, as a click would be
      else
        queue.push_back(line);
    }
  };
  if (&in == &std::cin) {
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    int watch = 0;
    watch = s.loop().watchFd(STDIN_FILENO, [&](short) {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
          takeLines(std::string(buf, static_cast<std::size_t>(n)));
          continue;
        }
        // A read of 0 is end of input, as is any error other than EAGAIN or EINTR; both end the
        // watch. EAGAIN means the input is drained for now.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          eof = true;
          if (watch) s.loop().unwatchFd(watch);
          watch = 0;
          // Wakes the wait below so it can see eof and leave.
          s.loop().wake();
        }
        break;
      }
    });
    // Ends on quit, on end of input once the queue is empty, after SIGTERM, or when the line was
    // cut.
    while (!shell.quit() && !(eof && queue.empty()) && !s.terminated() && !s.gaveUp()) {
      if (queue.empty()) {
        // Waits up to an hour; stdin input, a signal or wake() end the wait sooner.
        s.loop().waitUntil(s.loop().now() + 3600);
        continue;
      }
      std::string line = queue.front();
      queue.pop_front();
      shell.run(line);
    }
    if (!eof && watch) s.loop().unwatchFd(watch);
    // A last line without a trailing newline still runs.
    if (!partial.empty() && !shell.quit()) shell.run(partial);
  } else {
    std::string line;
    while (!shell.quit() && !s.terminated() && !s.gaveUp() && std::getline(in, line)) shell.run(line);
  }
  return s.terminated() || s.gaveUp() ? s.signalStatus() : 0;
}

}  // namespace

}  // namespace dd::cli
