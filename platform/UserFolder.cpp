/*
 * Picks the per-user folder from the environment, creates it when missing, and reports why it
 * cannot be used, once per folder. chooseFolder() resolves the path and sets a problem only when
 * no home folder exists; userFolder() then tries to create the folder and records any failure. The
 * path is returned in every case.
 */
#include "platform/UserFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

namespace dd {

namespace {

// The size test keeps a lone "/" from being stripped to an empty string.
std::string withoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// $HOME, else the account's home from the password database.
std::string homeFolder() {
  if (std::string h = env("HOME"); !h.empty()) return h;
  // The password entry's strings go in this buffer; if it is too small the call fails and the home
  // folder is empty.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

std::string chooseFolder(std::string& problem) {
  if (std::string h = env("DURADUD_HOME"); !h.empty()) return withoutTrailingSlash(h);
  // A relative XDG_DATA_HOME is ignored and the next choice is used.
  if (std::string x = env("XDG_DATA_HOME"); !x.empty() && x.front() == '/') return withoutTrailingSlash(x) + "/duradud";
  const std::string home = homeFolder();
  if (home.empty()) {
    problem = "no home folder to keep the preset lists and settings in (HOME is not set); set DURADUD_HOME";
    // Creation is skipped for this path because a problem is already set.
    return "/nonexistent/duradud";
  }
  return withoutTrailingSlash(home) + "/.local/share/duradud";
}

}  // namespace

std::string userFolder(const std::function<void(const std::string&)>& say) {
  std::string problem;
  const std::string folder = chooseFolder(problem);
  if (problem.empty()) {
    // The error_code overloads report failures here rather than throwing.
    std::error_code ec;
    namespace fs = std::filesystem;
    if (!fs::is_directory(folder, ec)) {
      fs::create_directories(folder, ec);
      // The second check covers the case where no error came back but the path is still not a
      // folder.
      if (ec)
        problem = "cannot create the folder " + folder + " for the preset lists and settings: " + ec.message() +
                  "; set DURADUD_HOME to a folder you can write";
      else if (!fs::is_directory(folder, ec))
        problem = "cannot use " + folder + " for the preset lists and settings: it is not a folder" +
                  "; set DURADUD_HOME to a folder you can write";
    }
  }
  if (!problem.empty() && say) {
    // Function statics are shared by every call in the process; the set keys on the folder, and
    // say() runs outside the lock.
    static std::mutex m;
    static std::set<std::string> said;
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(m);
      first = said.insert(folder).second;
    }
    if (first) say(problem);
  }
  return folder;
}

}  // namespace dd
