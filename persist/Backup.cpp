#include "persist/Backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "accessories/ExitPort.h"
#include "accessories/FilterWheel.h"
#include "config/PowerOn.h"
#include "config/Setup.h"
#include "config/SetupSupport.h"
#include "link/Channel.h"
#include "connection/Connection.h"
#include "state/NumericText.h"

namespace dd {

namespace {

constexpr const char* kBakFilter = "Bak Files(*.bak)|*.bak";

struct GroupFailed {};
const Text kLoadNotConnected{"通讯未成功，不能读取参数！", "Failed to connect to the instrument and read the parameters."};
constexpr int kMaxFiltersInUse = 5;

bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string folderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// ---- the file's fields --------------------------------------------------

// Every line after the first starts with the LF of the line end before it;
// numbers ignore that white space, text comparisons do not.
std::string_view trimmed(std::string_view t) {
  auto isSpace = [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\t'; };
  while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
  while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
  return t;
}
i16 asInt16(const std::string& t) { return textToInt16(trimmed(t)); }
i32 asInt32(const std::string& t) { return textToInt32(trimmed(t)); }
double asDouble(const std::string& t) { return textToDouble(trimmed(t)); }

std::vector<std::string> lineFields(const std::vector<std::string>& lines, std::size_t i) {
  return Channel::split(field(lines, i), '\t');
}

// Everything a backup file asks of the instrument, converted and checked
// before the first line is sent.
struct LoadPlan {
  struct System {
    i16 desk;
    i32 specNo;
    i16 counts;
    i32 totalSteps;
    std::string model, type;
  } system;
  struct Grating {
    i16 no;
    i32 zero, factor;
    i16 lines;
    i32 blaze;
  };
  std::vector<Grating> gratings;
  std::array<i32, 5> powerOn{};  // mode, switch positions 1..3, power-on position
  struct Filter {
    i16 counts;
    i32 zero, totalSteps;
    i32 pos[8];
    std::string usedText;
    i16 used;
    std::vector<std::string> startTexts;  // 1..used
    std::vector<double> startWaveL;       // index 0 unused
  };
  std::optional<Filter> filter;
  struct Exit {
    i32 switchWaveL, anchor;
  };
  std::optional<Exit> exit;
};

LoadPlan parseBackup(const std::string& text) {
  LoadPlan plan;
  const std::vector<std::string> lines = Channel::split(text, '\r');

  const auto sys = lineFields(lines, 0);
  plan.system = {asInt16(field(sys, 0)), asInt32(field(sys, 1)), asInt16(field(sys, 2)), asInt32(field(sys, 3)),
                 field(sys, 4), field(sys, 5)};

  for (std::size_t n = 1; n <= 3; ++n) {
    const auto g = lineFields(lines, n);
    const bool installed = field(g, 0) == "\nTrue";
    // A grating the drive has but that was not installed goes back as not
    // installed (blaze 0): the system write has just given it factory values.
    // Gratings beyond the count are not the instrument's to hold.
    if (!installed && static_cast<int>(n) > plan.system.counts) continue;
    const i16 gratingLines = asInt16(field(g, 3));
    plan.gratings.push_back({static_cast<i16>(n), asInt32(field(g, 1)),
                             toInt32(asDouble(field(g, 2)) * factorScale(gratingLines)), gratingLines,
                             installed ? asInt32(field(g, 4)) : 0});
  }

  const auto p = lineFields(lines, 4);
  plan.powerOn[0] = asInt16(field(p, 0));
  for (std::size_t i = 1; i < 5; ++i) plan.powerOn[i] = asInt32(field(p, i));

  const auto f = lineFields(lines, 5);
  if (asDouble(field(f, 0)) != 2) {
    LoadPlan::Filter w{};
    const i32 c = asInt32(field(f, 1));
    const i32 t = asInt32(field(f, 3));
    if (c > 8) throw std::out_of_range("filter count");
    // Positions are not in the file: spread evenly round the wheel.
    for (i32 i = 0; i < c; ++i) w.pos[i] = toInt32(static_cast<double>(i) * t / c);
    w.counts = asInt16(field(f, 1));
    w.zero = asInt32(field(f, 2));
    w.totalSteps = t;
    w.usedText = field(f, 4);
    w.used = asInt16(w.usedText);
    if (w.used < 0 || w.used > kMaxFiltersInUse) throw std::out_of_range("filters in use");
    w.startWaveL.assign(static_cast<std::size_t>(w.used) + 1, 0.0);
    for (std::size_t i = 1; i <= static_cast<std::size_t>(w.used); ++i) {
      w.startTexts.push_back(field(f, i + 4));
      w.startWaveL[i] = leadingNumber(w.startTexts.back());
    }
    plan.filter = std::move(w);
  }

  const auto e = lineFields(lines, 6);
  if (field(e, 1) != "\n") plan.exit = LoadPlan::Exit{toInt32(asDouble(field(e, 1))), toInt32(asDouble(field(e, 0)))};
  return plan;
}

}  // namespace

std::string strReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return {};
  return out.str();
}

bool WriteTextFile(const std::string& text, const std::string& path, bool append) {
  if (append) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  }
  // The old file stays whole until the new one is complete on disk.
  std::string tmp = folderOf(path) + "/.duradud-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) {
    // mkstemp creates 0600; a backup or list file is as readable as any other.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(tmp.c_str(), 0666 & ~mask);
    ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

void Backup::attach() {
  ctx_.face.on("MnuSavePara").click = [this] { MnuSavePara_Click(); };
  ctx_.face.on("MnuLoadPara").click = [this] { MnuLoadPara_Click(); };
}

bool Backup::SaveParameter(const std::string& strFilePath) {
  const ControlState& s = ctx_.s;
  if (s.BlnConnectStatus == kFalse) return false;
  const char* tab = "\t";
  std::string t;
  t += num(s.IntGratingDeskNo) + tab + s.StrSpecNo + tab + num(s.IntGratingCounts) + tab + num(s.LngSpecTotalSteps) +
       tab + num(s.IntSpecType) + tab + num(s.IntDoubleOutStype) + "\r\n";
  for (std::size_t i = 0; i < 3; ++i)
    t += std::string(s.GratingInstalled[i] != 0 ? "True" : "False") + tab + num(s.GratingZeroPos[i]) + tab +
         plainDecimal(s.GratingEmendation[i]) + tab + num(s.GratingLines[i]) + tab +
         plainDecimal(s.GratingBlazeWaveL[i]) + "\r\n";
  t += num(s.IntPowerOnMode) + tab + num(s.GratingSwitchPos[0]) + tab + num(s.GratingSwitchPos[1]) + tab +
       num(s.GratingSwitchPos[2]) + tab + num(s.LngPowerOnPos) + "\r\n";
  // The start wavelengths are kept as the boxes show them.
  const double usedValue = textToDouble(ctx_.face.at("CboFilterUsed").text);
  const i16 used = toInt16(usedValue);
  t += num(s.IntFilterStatus) + tab + num(s.IntFilterCounts) + tab + num(s.IntFilterZeroPos) + tab +
       num(s.LngFilterTotalSteps) + tab + plainDecimal(usedValue) + tab;
  for (int i = 1; i <= used; ++i) t += ctx_.face.at("TxtFilterStartWaveL", i).text + tab;
  t += "\r\n";
  t += num(s.LngDoubleOutAnchor) + tab + plainDecimal(s.DblSwitchWaveL) + "\n";
  return WriteTextFile(t, strFilePath, false);
}

bool Backup::LoadParameter(const std::string& strFilePath) {
  ControlState& s = ctx_.s;
  lastLoadSent_ = false;
  // An instrument that was opened but never identified must not be written:
  // the system write alone resets every grating's calibration.
  if (s.BlnConnectStatus != kTrue) {
    ctx_.say(kLoadNotConnected);
    return false;
  }
  GuardedHold hold(ctx_);
  if (!hold) return false;
  const Text badFormat{"文件的格式不正确！", "The file format is not correct."};
  LoadPlan plan;
  try {
    // Nothing goes to the instrument unless the whole file reads.
    plan = parseBackup(strReadFile(strFilePath));
  } catch (const std::exception&) {
    ctx_.say(badFormat);
    return false;
  }
  // Each group goes through its own set-up operation, inside this hold. The
  // load stops at the first group that fails: it has said why with its own box
  // (none of them shows one on success), or the connection is gone (the
  // channel reports the loss itself). Nothing may then say that it worked.
  auto run = [&](auto&& op) {
    const int shown = ctx_.messagesShown;
    bool ran = false;
    ctx_.callHolding([&] { ran = op(); });
    if (s.BlnConnectStatus != kTrue || ctx_.chan->hungUp() || !ran || ctx_.messagesShown != shown)
      throw GroupFailed{};
  };
  try {
    const auto& sys = plan.system;
    lastLoadSent_ = true;
    run([&] { return ctx_.setup->SetNewInstrument(sys.desk, sys.specNo, sys.counts, sys.totalSteps); });
    // The start tables and the switch positions below are converted with the
    // drive the file describes, not with the one the instrument had before.
    s.IntGratingCounts = sys.counts;
    s.LngSpecTotalSteps = sys.totalSteps;
    for (int i = std::max<int>(sys.counts, 0); i < 3; ++i) s.GratingInstalled[static_cast<std::size_t>(i)] = kFalse;
    run([&] { return ctx_.setup->SetInstrumentType(sys.model, sys.type); });
    for (const auto& g : plan.gratings)
      run([&] {
        if (!ctx_.setup->SetNewGrating(0, g.no, g.zero, g.factor, g.lines, g.blaze)) return false;
        if (ctx_.setup->gratingReadsBack(g.no, g.zero, g.factor, g.lines, g.blaze)) return true;
        ctx_.setup->sayNewGratingFailed();
        return false;
      });
    const auto& p = plan.powerOn;
    run([&] {
      ctx_.powerOn->ChangePowerOnPos(static_cast<i16>(p[0]), p[1], p[2], p[3], p[4]);
      return true;
    });
    if (plan.filter) {
      auto& w = *plan.filter;
      run([&] {
        ctx_.filter->SetNewFilterWheel(w.counts, w.zero, w.totalSteps, w.pos);
        return true;
      });
      ctx_.face.setText("CboFilterUsed", w.usedText);
      for (int i = 1; i <= w.used; ++i)
        ctx_.face.setText("TxtFilterStartWaveL", i, w.startTexts[static_cast<std::size_t>(i - 1)]);
      run([&] {
        ctx_.filter->SetFilterStartWavelen(w.used, w.startWaveL);
        return true;
      });
    }
    if (plan.exit) {
      run([&] {
        ctx_.exitPort->SetDoubleOutSwitchWL(plan.exit->switchWaveL);
        return true;
      });
      run([&] {
        ctx_.exitPort->SetDoubleOutAnchor(plan.exit->anchor);
        return true;
      });
    }
    ctx_.say(info("参数恢复成功", "Parameters recovered successfully."));
    return true;
  } catch (const GroupFailed&) {
    return false;
  } catch (const std::exception&) {
    ctx_.say(badFormat);
    return false;
  }
}

void Backup::MnuSavePara_Click() {
  if (ctx_.s.BlnConnectStatus == kFalse) {
    ctx_.say(Text{"通讯未成功，不能保存参数！", "Failed to connect to the instrument and save the parameters."});
    return;
  }
  try {
    const auto path = ctx_.dialogs.saveFile(ctx_.host.componentFolder(), "", kBakFilter);
    if (!path || path->empty()) return;
    bool saved = false;
    try {
      saved = SaveParameter(*path);
    } catch (const std::exception&) {
      saved = false;
    }
    ctx_.say(saved ? info("参数保存成功！", "Parameters saved successfully.")
                   : Text{"参数保存失败！", "Failed to save the parameters."});
  } catch (const std::exception&) {
  }
}

void Backup::MnuLoadPara_Click() {
  ControlState& s = ctx_.s;
  if (s.BlnConnectStatus == kFalse) {
    ctx_.say(kLoadNotConnected);
    return;
  }
  // Another exchange runs: a load now would be refused halfway.
  if (s.BlnBusy == kTrue) return;
  try {
    if (ctx_.say(Text{"真的要覆盖现有参数吗？", "Are you sure to overwrite the existed parameters?"}, Icon::Information,
                 Buttons::YesNo) != Answer::Yes)
      return;
    const auto path = ctx_.dialogs.openFile(ctx_.host.componentFolder(), "", kBakFilter);
    if (!path || path->empty()) return;
    const bool loaded = LoadParameter(*path);
    // A load that wrote anything, also one cut short, has changed the
    // instrument: read everything back as it now holds it. Its failure has
    // been said already; no success follows it.
    if (!lastLoadSent_) return;
    ctx_.conn->SpecClose();
    const int shown = ctx_.messagesShown;
    ctx_.conn->SpecOpen(s.IntComUsing);
    if (!loaded) return;
    if (ctx_.conn->lastOpen().readEverything())
      ctx_.say(info("参数读取成功！", "Parameters read successfully."));
    else if (ctx_.messagesShown == shown)
      ctx_.say(Text{"参数读取失败！", "Failed to read the parameters back."});
  } catch (const std::exception&) {
  }
}

}  // namespace dd
