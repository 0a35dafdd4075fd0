/*
 * Decides whether a folder may be a vault, and guards the making of new ones. A path is first
 * turned into its physical form; then its parents are searched for a marker folder and everything
 * below it is walked, and any vault found either way is reported as a conflict with its kind and
 * list. Creation goes through LockVaultCreation, which runs that check before and after waiting
 * for one lock file shared by all creations under the same config folder. The conflict found at
 * startup is kept in a process-wide slot for later readers.
 */
#include "vault/vault_location.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "base/path_util.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "logging/log.h"
#include "platform/confined_dir.h"
#include "platform/file_system.h"
#include "vault/vault_paths.h"

namespace tolv::vault {

const ErrorKind kErrVaultNestingConflict{"nested vault conflict"};
const ErrorKind kErrVaultMetadataLink{"vault metadata is a symbolic link"};

namespace {

// Null means no conflict. Readers load a pointer to a const object, so a store on another thread
// cannot change what they are copying.
std::atomic<std::shared_ptr<const VaultNestingConflict>> g_startup_conflict;

// Ignores case, because on a case-insensitive file system ".Tolv" is the marker too. It only picks
// candidates: HasVaultMarker then asks the file system whether ".tolv" is really there.
bool IsMarkerName(std::string_view name) {
  if (name.size() != 5) return false;
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == ".tolv";
}

// What one nesting walk found.
struct Walk {
  // Compared with the current folder at each level to tell the root, where failures are errors,
  // from what lies below it, where they are counted.
  std::string root;
  // Vault folders below the root; the root itself is only ever noted in `root_is_vault`.
  std::vector<std::string> contained;
  bool root_is_vault = false;
  int skipped = 0;  // folders or entries that could not be read
};

// Walks below `abs` in lexical order without following links. What cannot be read is counted
// and passed over, so that nesting is judged from what can be; kernel pseudo trees (/proc,
// /sys, ...) are not entered. Only the root itself must be readable.
Status WalkContained(const std::string& abs, Walk& walk) {
  platform::UniqueFd fd(open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    if (abs == walk.root) return Fail(SysError("open", abs, errno));
    ++walk.skipped;
    return Ok();
  }
  // Checked on the opened descriptor, so it is the folder about to be listed that is judged.
  if (platform::OnPseudoFileSystem(fd.get())) return Ok();
  auto entries = platform::ListDirFd(std::move(fd));
  if (!entries) {
    if (abs == walk.root) return Fail(SysError("readdir", abs, entries.error()));
    ++walk.skipped;
    return Ok();
  }
  // A listing comes in no fixed order; sorting keeps the order of the reported vaults the same
  // from run to run.
  std::sort(
      entries->begin(), entries->end(),
      [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  // The first entry is looked at with lstat: that fails when the folder cannot be searched,
  // and once it has worked the type from the listing says what lstat would.
  bool searchable = false;
  for (const auto& entry : *entries) {
    const std::string& name = entry.name;
    std::string child = base::JoinPath(abs, name);
    bool is_dir = entry.type == DT_DIR;
    // Some file systems give no type in the listing, so DT_UNKNOWN needs an lstat of its own.
    if (!searchable || entry.type == DT_UNKNOWN || child.size() >= PATH_MAX) {
      struct stat st;
      if (lstat(child.c_str(), &st) != 0) {
        if (abs == walk.root) return Fail(SysError("lstat", child, errno));
        ++walk.skipped;
        return Ok();  // the folder cannot be searched: nothing in it can be judged
      }
      // lstat does not follow links, so a link to a folder is not a folder here and cannot lead
      // the walk into a loop.
      is_dir = S_ISDIR(st.st_mode);
      searchable = true;
    }
    if (IsMarkerName(name)) {
      auto marker = HasVaultMarker(abs);
      if (!marker) {
        ++walk.skipped;
      } else if (*marker) {
        if (abs == walk.root) {
          walk.root_is_vault = true;
        } else if (walk.contained.empty() || walk.contained.back() != abs) {
          walk.contained.push_back(abs);
        }
        // A confirmed marker folder holds the vault's own metadata and is not searched. If
        // HasVaultMarker said no or failed, the folder is walked like any other.
        if (is_dir) continue;
      }
    }
    // Goes on below a vault already found, so one nested inside it is listed as well.
    if (is_dir) TOLV_CHECK(WalkContained(child, walk));
  }
  return Ok();
}

// Unlike the recent-vaults lock, every failure is retried here.
Status LockCreationFile(base::LockFile& lf) {
  // The steady clock keeps the ten-second limit right when the wall clock is set.
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    Status st = lf.Acquire(0);
    if (st) return Ok();
    // Tested after a failed attempt, so there is at least one try, and the last failure becomes
    // the cause of the error.
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(10))
      return Fail(Error::WithCause("lock vault creation: " + st.error().message(), st.error()));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// With kind "descendants", path "/a" and two vaults it reads "nested vault conflict (descendants):
// /a [/a/x, /a/y]".
std::string VaultNestingConflict::Message() const {
  std::string list;
  for (const auto& v : vaults) {
    if (!list.empty()) list += ", ";
    list += v;
  }
  return "nested vault conflict (" + kind + "): " + path + " [" + list + "]";
}

const VaultNestingConflict* AsVaultNestingConflict(const Error& err) {
  return FindDetail<VaultNestingConflict>(err);
}

// Resolves links for a path that need not exist yet: climbs to the nearest existing ancestor,
// resolves that, and puts the rest back. With /l linking to /data and /l/new missing, "/l/new/v"
// climbs to "/l", keeps "/new/v" and gives "/data/new/v".
Result<std::string> PhysicalVaultPath(const std::string& path) {
  std::string abs = path;
  if (!base::IsAbsPath(abs)) {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return Fail(SysError("getwd", "", errno));
    abs = base::JoinPath(buf, abs);
  }
  // Cleaned as text before the file system is asked, so "x/../v" works even when x does not exist.
  abs = base::CleanPath(abs);
  std::string existing = abs;
  for (;;) {
    struct stat st;
    // lstat finds a link even if its target is missing. The climb then stops there and realpath
    // fails, instead of the link being taken for a folder still to be made.
    if (lstat(existing.c_str(), &st) == 0) break;
    if (errno != ENOENT) return Fail(SysError("lstat", existing, errno));
    std::string parent = base::DirName(existing);
    if (parent == existing) return Fail(SysError("lstat", existing, ENOENT));
    existing = parent;
  }
  char resolved[PATH_MAX];
  if (!realpath(existing.c_str(), resolved)) return Fail(SysError("realpath", existing, errno));
  // `existing` was cut from `abs` by DirName, so it is a prefix. If the climb reached "/", the
  // rest has no leading slash; the one added in the next line covers that, and CleanPath drops any
  // double.
  std::string rest = abs.substr(existing.size());
  return base::CleanPath(std::string(resolved) + "/" + rest);
}

// Follows links, so a `.tolv` that links to a folder counts as a marker. Only ENOENT means no;
// other failures are errors, as a vault might be there.
Result<bool> HasVaultMarker(const std::string& dir) {
  std::string marker = base::JoinPath(dir, ".tolv");
  struct stat st;
  if (stat(marker.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Fail(SysError("stat", marker, errno));
  }
  return S_ISDIR(st.st_mode);
}

Status ValidateVaultLocation(const std::string& path) {
  if (path.empty()) return Fail(Error("empty vault path"));
  std::string p = TOLV_TRY(PhysicalVaultPath(path));
  // Followed, a linked `.tolv` would put the index and the lock somewhere else entirely.
  if (struct stat meta;
      lstat(base::JoinPath(p, ".tolv").c_str(), &meta) == 0 && S_ISLNK(meta.st_mode)) {
    return Fail(Error(kErrVaultMetadataLink,
                      fmt::format("vault metadata {} is a symbolic link; refusing to open it",
                                  base::JoinPath(p, ".tolv"))));
  }

  std::string enclosing;
  // Starts at the parent, so the marker of `p` itself does not count as enclosing. The nearest
  // vault wins, and "/" is tested too before the loop ends. An unreadable parent marker fails the
  // check, unlike trouble below the root.
  for (std::string dir = base::DirName(p);; dir = base::DirName(dir)) {
    if (TOLV_TRY(HasVaultMarker(dir))) {
      enclosing = dir;
      break;
    }
    if (dir == "/" || base::DirName(dir) == dir) break;
  }

  Walk walk;
  walk.root = p;
  struct stat st;
  // A path that does not exist yet has nothing below it, and something other than a folder is not
  // walked.
  if (stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) TOLV_CHECK(WalkContained(p, walk));
  } else if (errno != ENOENT) {
    return Fail(SysError("stat", p, errno));
  }
  if (walk.skipped > 0) {
    LOG_WARN("[vault] nesting check passed over {} unreadable folder(s) or entr(ies) (path_key={})",
             walk.skipped, base::PathKey(p));
  }
  const std::vector<std::string>& contained = walk.contained;
  const bool self_vault = walk.root_is_vault;

  // Being a vault is no conflict in itself, so an ordinary existing vault passes here.
  if (enclosing.empty() && contained.empty()) return Ok();
  VaultNestingConflict c;
  c.path = p;
  if (!enclosing.empty()) c.vaults.push_back(enclosing);
  c.vaults.insert(c.vaults.end(), contained.begin(), contained.end());
  // A new folder inside /v is "ancestor", one with vaults below it "descendants", one with both
  // "legacy".
  if (contained.empty()) {
    c.kind = "ancestor";
  } else if (enclosing.empty()) {
    c.kind = "descendants";
  } else {
    c.kind = "legacy";
  }
  // Overrides the kinds above: when the path already is a vault, the nesting exists on disk and is
  // not about to be made.
  if (self_vault) c.kind = "legacy";
  // The text must be built before `c` is moved into the error.
  std::string msg = c.Message();
  return Fail(Error::WithDetail(kErrVaultNestingConflict, std::move(msg), std::move(c)));
}

// The first check refuses a bad place before the config folder or the lock file is made. The
// caller has to keep the returned lock until its marker folder exists; otherwise a second creation
// could pass its check in between.
Result<base::LockFile> LockVaultCreation(const std::string& path) {
  TOLV_CHECK(ValidateVaultLocation(path));
  std::string g = base::GlobalConfigDir();
  TOLV_CHECK(base::EnsureDirMode(g, 0700));
  base::LockFile lf =
      TOLV_TRY(base::LockFile::Open(base::JoinPath(g, "vault-creation.lock"), 0600));
  TOLV_CHECK(LockCreationFile(lf));
  // Another process may have made a vault nearby while this one waited.
  TOLV_CHECK(ValidateVaultLocation(path));
  return lf;
}

// Works through the opened root instead of a path. A `.tolv` that is a link is no directory to
// Lstat, so it is refused like a plain file.
Status EnsureVaultMetadata(const platform::ConfinedDir& root) {
  auto st = root.Lstat(".tolv");
  if (st) {
    if (S_ISDIR(st->st_mode)) return Ok();
    return Fail(Error("vault metadata must be a directory"));
  }
  if (st.error() != ENOENT) return Fail(base::ConfinedError("lstat", root, ".tolv", st.error()));
  // Checks the nesting as well as locking, and stays held until the return, past the Mkdir.
  base::LockFile lock = TOLV_TRY(LockVaultCreation(root.path()));
  int rc = root.Mkdir(".tolv", 0700);
  // EEXIST is fine: another process may have made the folder between the Lstat above and the lock.
  if (rc != 0 && rc != EEXIST) return Fail(base::ConfinedError("mkdir", root, ".tolv", rc));
  return Ok();
}

Status EnsureVaultSkeletonRoot(const std::string& path) {
  TOLV_CHECK(ValidateVaultLocation(path));
  // An existing vault returns here without waiting for the creation lock.
  if (TOLV_TRY(HasVaultMarker(path))) return Ok();
  base::LockFile lock = TOLV_TRY(LockVaultCreation(path));
  return base::EnsureDir(base::JoinPath(path, ".tolv"));
}

// An empty error, or one that carries no nesting conflict, clears what was remembered before. The
// conflict is copied, so it outlives `err`.
void RememberStartupNesting(const Error& err) {
  const VaultNestingConflict* c = err.empty() ? nullptr : AsVaultNestingConflict(err);
  g_startup_conflict.store(c ? std::make_shared<const VaultNestingConflict>(*c) : nullptr);
}

std::optional<VaultNestingConflict> StartupNestingConflict() {
  // This local pointer keeps the object alive while it is copied, even if another thread replaces
  // the slot meanwhile.
  auto c = g_startup_conflict.load();
  if (!c) return std::nullopt;
  return *c;
}

}  // namespace tolv::vault
