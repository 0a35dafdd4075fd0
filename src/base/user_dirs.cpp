/*
 * Finds the user's configuration and cache folders from environment variables and creates folders
 * on request. The global file paths all build on one lookup that tries its sources in order and
 * always yields some path, while the XDG lookups can fail. The environment is read anew on each
 * call, so a changed variable takes effect at once.
 */
#include "base/user_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/path_util.h"
#include "base/text_format.h"
#include "logging/log.h"

namespace tolv::base {
namespace {

// Unset and empty look the same to callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Result<std::string> HomeJoined(const char* xdg, const char* fallback) {
  std::string v = Env(xdg);
  // A relative XDG value is passed over, not reported; $HOME is tried next.
  if (!v.empty() && IsAbsPath(v)) return v;
  std::string home = Env("HOME");
  if (home.empty()) return Fail(Error(std::string("neither $") + xdg + " nor $HOME are defined"));
  return JoinPath(home, fallback);
}

}  // namespace

Status EnsureDir(const std::string& path) { return EnsureDirMode(path, 0755); }

Status EnsureDirMode(const std::string& path, unsigned mode) {
  if (path.empty()) return Fail(SysError("mkdir", path, ENOENT));
  struct stat st;
  // stat follows symbolic links, so a link to a folder counts as one.
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(SysError("mkdir", path, ENOTDIR));
  }
  std::string parent = DirName(path);
  // Parents first, since mkdir makes one level only: "/a/b/c" recurses to "/a", whose parent "/"
  // ends the climb.
  if (parent != path && parent != "." && parent != "/") TOLV_CHECK(EnsureDirMode(parent, mode));
  // EEXIST is accepted because another process may create the folder after the stat above.
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    return Fail(SysError("mkdir", path, errno));
  return Ok();
}

Result<std::string> UserConfigDir() { return HomeJoined("XDG_CONFIG_HOME", ".config"); }
Result<std::string> UserCacheDir() { return HomeJoined("XDG_CACHE_HOME", ".cache"); }

std::string GlobalConfigDir() {
  std::string home = Env("TOLV_CONFIG_HOME");
  // A relative value falls through to the next source without a message; CheckConfigHome is what
  // reports it.
  if (!home.empty() && home.front() == '/') return JoinPath(home, "tolv");
  auto user = UserConfigDir();
  if (user) return JoinPath(*user, "tolv");
  std::string base = Env("TMPDIR");
  if (base.empty()) base = "/tmp";
  LOG_WARN("common: user config dir unavailable ({}); using {} for global config",
           QuoteText(user.error().message()), QuoteText(base));
  return JoinPath(base, "tolv");
}

Status CheckConfigHome() {
  std::string home = Env("TOLV_CONFIG_HOME");
  if (home.empty() || IsAbsPath(home)) return Ok();
  return Failf("TOLV_CONFIG_HOME must be an absolute path, not \"{}\"", home);
}

std::string AIConfigPath() { return JoinPath(GlobalConfigDir(), "ai_config.yml"); }
std::string UIConfigPath() { return JoinPath(GlobalConfigDir(), "ui_config.yml"); }

std::string RecentVaultsPath() { return JoinPath(GlobalConfigDir(), "vaults.json"); }
std::string VaultDisplayListPath() { return JoinPath(GlobalConfigDir(), "vault-display.json"); }

}  // namespace tolv::base
