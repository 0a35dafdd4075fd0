/*
 * Publishes the current vault through three atomics (generation, token, layout) that SetupVault
 * replaces and the accessors read without a mutex of their own. The rest derives config file
 * locations from the environment, creates folders, and picks the vault to open at start. Config
 * locations are worked out again on each call, while the project root is fixed at its first use.
 * ResolveVaultRoot only reports a root; it does not make it current, so that takes a separate
 * SetupVault call.
 */
#include "common/vault_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "common/hash.h"
#include "common/json_util.h"
#include "common/path_util.h"
#include "common/recent_vaults.h"
#include "common/vault_location.h"
#include "logging/log.h"

namespace tolv {
namespace {

std::atomic<int64_t> g_generation{0};
// Token and layout are immutable objects swapped as a whole, so a reader holding the old pointer
// keeps a valid old value. Both start non-null, which lets the accessors dereference without a
// check.
std::atomic<std::shared_ptr<const std::string>> g_token{std::make_shared<const std::string>()};
std::atomic<std::shared_ptr<const VaultPaths>> g_layout{std::make_shared<const VaultPaths>()};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A relative value counts as unset: with XDG_CONFIG_HOME=cfg and HOME=/home/u the config result is
// /home/u/.config. HOME itself is only tested for being non-empty.
Result<std::string> HomeJoined(const char* xdg, const char* fallback) {
  std::string v = Env(xdg);
  if (!v.empty() && IsAbsPath(v)) return v;
  std::string home = Env("HOME");
  if (home.empty()) return Fail(Error(std::string("neither $") + xdg + " nor $HOME are defined"));
  return JoinPath(home, fallback);
}

}  // namespace

// The early return keeps every field empty for no vault; otherwise the joins would produce folder
// names that belong to no root.
VaultPaths VaultPaths::For(const std::string& root) {
  VaultPaths p;
  if (root.empty()) return p;
  p.VaultRoot = root;
  p.DatabaseDir = JoinPath(root, ".tolv");
  p.DocumentDir = root;
  p.PersonalDir = JoinPath(root, "personal");
  p.PostDir = JoinPath(p.PersonalDir, "post");
  p.AttachmentsDir = JoinPath(p.PersonalDir, "attachments");
  p.AttachmentFilesDir = JoinPath(p.AttachmentsDir, "files");
  p.SystemDir = JoinPath(root, "system");
  p.WhiteboardDir = JoinPath(p.PersonalDir, "whiteboard");
  p.MindmapDir = JoinPath(p.PersonalDir, "mindmap");
  p.SheetDir = JoinPath(p.PersonalDir, "sheet");
  p.ChatDir = JoinPath(p.PersonalDir, "chat");
  p.TrashDir = JoinPath(root, ".trash");
  p.VersionsDir = JoinPath(root, ".versions");
  return p;
}

std::string VaultTokenFor(const std::string& path) {
  if (path.empty()) return "";
  return Sha256Hex(path).substr(0, 16);
}

void SetupVault(const std::string& path) {
  // The order matters: a thread that has loaded the new token or layout is certain to see the new
  // generation too. The reverse does not hold, because for a moment the new generation coexists
  // with the old token and layout.
  g_generation.fetch_add(1);
  g_token.store(std::make_shared<const std::string>(VaultTokenFor(path)));
  g_layout.store(std::make_shared<const VaultPaths>(VaultPaths::For(path)));
}

// Clearing counts as a vault change, so it also bumps the generation.
void ClearVault() { SetupVault(""); }

// Each accessor below loads the layout afresh, so two calls in a row can straddle a SetupVault and
// name folders of different vaults. Code that needs several matching folders should hold one
// VaultLayout() result and read them all from it.
std::shared_ptr<const VaultPaths> VaultLayout() { return g_layout.load(); }
VaultPaths Vault() { return *VaultLayout(); }
std::string VaultRoot() { return VaultLayout()->VaultRoot; }
std::string DatabaseDir() { return VaultLayout()->DatabaseDir; }
std::string DocumentDir() { return VaultLayout()->DocumentDir; }
std::string PersonalDir() { return VaultLayout()->PersonalDir; }
std::string PostDir() { return VaultLayout()->PostDir; }
std::string AttachmentsDir() { return VaultLayout()->AttachmentsDir; }
std::string AttachmentFilesDir() { return VaultLayout()->AttachmentFilesDir; }
std::string SystemDir() { return VaultLayout()->SystemDir; }
std::string ChatDir() { return VaultLayout()->ChatDir; }
std::string TrashDir() { return VaultLayout()->TrashDir; }
std::string VersionsDir() { return VaultLayout()->VersionsDir; }
std::string StickyDir() { return JoinPath(PersonalDir(), "sticky"); }
int64_t VaultGen() { return g_generation.load(); }
std::string VaultToken() { return *g_token.load(); }

Status EnsureDir(const std::string& path) { return EnsureDirMode(path, 0755); }

Status EnsureDirMode(const std::string& path, unsigned mode) {
  if (path.empty()) return Fail(SysError("mkdir", path, ENOENT));
  struct stat st;
  // stat follows symbolic links, so a link to a folder is accepted as the folder itself.
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(SysError("mkdir", path, ENOTDIR));
  }
  // Parents come first: for /a/b/c where only /a exists, the recursion stops at /a, then makes
  // /a/b, then /a/b/c. Comparing parent with path ends the recursion for a path that is its own
  // parent.
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") TOLV_CHECK(EnsureDirMode(parent, mode));
  // EEXIST is success because another thread or process may create the folder between the stat and
  // this call. The process umask still reduces the requested mode.
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    return Fail(SysError("mkdir", path, errno));
  return Ok();
}

Result<std::string> UserConfigDir() { return HomeJoined("XDG_CONFIG_HOME", ".config"); }
Result<std::string> UserCacheDir() { return HomeJoined("XDG_CACHE_HOME", ".cache"); }

std::string GlobalConfigDir() {
  std::string home = Env("TOLV_CONFIG_HOME");
  if (!home.empty() && home.front() == '/') return JoinPath(home, "tolv");
  auto user = UserConfigDir();
  if (user) return JoinPath(*user, "tolv");
  std::string base = Env("TMPDIR");
  if (base.empty()) base = "/tmp";
  LOG_WARN("common: user config dir unavailable ({}); using {} for global config",
           user.error().message(), base);
  return JoinPath(base, "tolv");
}

std::string AIConfigPath() { return JoinPath(GlobalConfigDir(), "ai_config.yml"); }
std::string UIConfigPath() { return JoinPath(GlobalConfigDir(), "ui_config.yml"); }
std::string VaultAIConfigPath() { return JoinPath(DatabaseDir(), "ai_config.yml"); }
std::string VaultUIConfigPath() { return JoinPath(DatabaseDir(), "ui_config.yml"); }
std::string RecentVaultsPath() { return JoinPath(GlobalConfigDir(), "vaults.json"); }
std::string VaultDisplayListPath() { return JoinPath(GlobalConfigDir(), "vault-display.json"); }

const ErrorKind kErrNoVaultSpecified{
    "no vault specified: pass --vault <path> (or -v), set the TOLV_VAULT environment variable, "
    "or run once with --vault so it is remembered for future runs"};

ResolvedVault ResolveVaultRoot(const std::string& flag) {
  std::string candidate = flag;
  if (candidate.empty()) candidate = Env("TOLV_VAULT");
  if (candidate.empty()) {
    // An unreadable or empty list is not an error here; the search just moves on to the project's
    // document folder.
    if (auto list = RecentVaults(); list && !list->empty()) candidate = list->front().Path;
  }
  if (candidate.empty()) {
    std::string doc = JoinPath(ProjectRoot(), "document");
    struct stat st;
    // This last candidate must exist as a folder, whereas the earlier ones are taken as they come.
    // Once a candidate is chosen, a later failure does not fall back to the next source.
    if (stat(doc.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) candidate = doc;
  }
  ResolvedVault out;
  if (candidate.empty()) {
    out.err = kErrNoVaultSpecified;
    return out;
  }
  std::string abs = candidate;
  // A relative candidate is taken from the working directory: "notes" in /home/u becomes
  // /home/u/notes. If getcwd fails, for example because the path does not fit the buffer, root
  // stays empty and err holds the cause.
  if (!IsAbsPath(abs)) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) {
      Error cause = SysError("getwd", "", errno);
      out.err = Error::WithCause(fmt::format("resolve vault path {}: {}",
                                             DumpJsonCompact(Json(candidate)), cause.message()),
                                 cause);
      return out;
    }
    abs = JoinPath(buf, abs);
  }
  out.root = CleanPath(abs);
  if (auto st = ValidateVaultLocation(out.root); !st) out.err = st.error();
  return out;
}

const std::string& ProjectRoot() {
  // Computed once, on the first call, and thread-safe as a function-local static; a later chdir
  // does not change it. Started in /w/app/src, the result is /w/app.
  static const std::string root = [] {
    char buf[4096];
    std::string wd = getcwd(buf, sizeof buf) ? buf : ".";
    if (BaseName(wd) == "src") return DirName(wd);
    return wd;
  }();
  return root;
}

}  // namespace tolv
