/*
 * Deletes a registered vault folder after a series of refusals, and holds the tree removal that
 * empties it. DeleteLocalVault keeps the vault switch lock for the whole call and checks the path
 * first as text, then on disk, then against the recent list and the current vault. It then passes
 * a removal callback to the cloud scheduler's delete_local; the callback closes the vault if it is
 * the current one, checks the vault lock and runs RemoveTreeNoFollow through the editor deletion
 * handle. The tree walk shares one Error down its recursion, so a failure in one entry does not
 * stop the others.
 */
#include "service/vault_delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/path_util.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "coordination/editor_instance.h"
#include "logging/log.h"
#include "platform/confined_dir.h"
#include "service/cloud_scheduler.h"
#include "service/lifecycle_ports.h"
#include "service/vault_lifecycle.h"
#include "service/vault_switch.h"
#include "vault/vault_lock.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

// A is within B (a folder is within itself); both are cleaned absolute paths.
bool Within(const std::string& a, const std::string& b) {
  // With an empty b the prefix below would be "/", and any absolute path would count as inside it.
  if (a.empty() || b.empty()) return false;
  // "/" needs its own case because appending a slash gives "//", which no cleaned path starts
  // with.
  if (a == b || b == "/") return true;
  // The added slash keeps siblings apart: "/a/bc" starts with "/a/b" but not with "/a/b/".
  return a.starts_with(b + "/");
}

// An unset or empty HOME falls back to the password database. The result is empty when neither
// gives a folder, and the caller then skips its home check.
std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return base::CleanPath(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return base::CleanPath(pw->pw_dir);
  }
  return "";
}

Result<std::string> Resolve(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return Fail(SysError("realpath", path, errno));
  return std::string(buf);
}

void Keep(Error* first, Error e) {
  if (first->empty()) *first = std::move(e);
}

// The names in the folder `dirfd` (without "." and ".."), read before anything is removed.
Result<std::vector<std::string>> ListNames(int dirfd, const std::string& shown) {
  // closedir closes the descriptor it was given, while the caller still needs `dirfd` to remove
  // the entries. The duplicate shares its read position, hence the rewind.
  platform::UniqueFd dup_fd(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
  if (!dup_fd) return Fail(SysError("open", shown, errno));
  DIR* d = ::fdopendir(dup_fd.get());
  if (!d) return Fail(SysError("open", shown, errno));
  (void)dup_fd.release();  // closedir closes it
  ::rewinddir(d);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; errno tells them apart only if it is zero
  // before the call.
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string n = ent->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return Fail(SysError("readdir", shown, e));
  return names;
}

// Removes the entry `name` of the folder `parent`; `shown` is its path for messages.
void RemoveEntry(int parent, const std::string& name, const std::string& shown, Error* first) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) Keep(first, SysError("lstat", shown, errno));
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    // O_NOFOLLOW repeats the link check, since the entry can be swapped between the fstatat and
    // this open.
    platform::UniqueFd fd(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) {
      if (auto names = ListNames(fd.get(), shown); !names) {
        Keep(first, names.error());
      } else {
        for (const std::string& n : *names)
          RemoveEntry(fd.get(), n, base::JoinPath(shown, n), first);
      }
      // Tried even after a child failed. The folder is then not empty and this fails too, but Keep
      // holds on to the child's error, which names the real cause.
      if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        Keep(first, SysError("remove", shown, errno));
      }
      return;
    }
    if (errno == ENOENT) return;
    if (errno != ELOOP && errno != ENOTDIR) {
      Keep(first, SysError("open", shown, errno));
      return;
    }
    // Replaced by a link or a file since it was looked at: remove that instead.
  }
  if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
    Keep(first, SysError("remove", shown, errno));
  }
}

}  // namespace

Status RemoveTreeNoFollow(const std::string& path) {
  std::string clean = base::CleanPath(path);
  std::string parent_path = base::DirName(clean);
  std::string name = base::BaseName(clean);
  if (name.empty() || name == "/" || name == "." || name == "..") {
    return Failf("remove {}: not a removable folder", clean);
  }
  auto parent = platform::ConfinedDir::Open(parent_path);
  if (!parent) {
    // Without a parent folder the path cannot exist either, so this is the same success as a
    // missing path.
    if (parent.error() == ENOENT) return Ok();
    return Fail(SysError("open", parent_path, parent.error()));
  }
  Error first;
  RemoveEntry(parent->fd(), name, clean, &first);
  if (!first.empty()) return Fail(first);
  return Ok();
}

LocalVaultDeletion DeleteLocalVault(const Context& ctx, const std::string& raw_path) {
  std::lock_guard lock(VaultSwitchMu());
  const auto ports = Ports().Get();  // one table for the whole operation
  const LifecyclePorts& p = *ports;
  // Refusals happen before the callback can run, so closed_current is false in them.
  auto refuse = [](Error e) { return LocalVaultDeletion{false, Fail(std::move(e))}; };
  if (raw_path.empty() || raw_path[0] != '/') {
    return refuse(Error("absolute vault path required"));
  }
  const std::string path = base::CleanPath(raw_path);
  const std::string global = base::CleanPath(base::GlobalConfigDir());
  const std::string home = HomeDir();
  const Error protected_dir("protected directory");
  const bool sample = !p.sample_vault_locale(path).empty();

  // Only the root is its own parent. Within(global, path) covers both the global directory and its
  // ancestors: with global "/h/c/t", the path "/h/c" is refused.
  if (base::DirName(path) == path || (!home.empty() && path == home) || Within(global, path)) {
    return refuse(protected_dir);
  }
  if (Within(path, global) && !sample) return refuse(protected_dir);

  struct stat st;
  // lstat looks at the link itself where stat would see its target. A folder that is already gone
  // passes, so that its registration can still be cleared.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return refuse(SysError("lstat", path, errno));
  } else {
    if (!S_ISDIR(st.st_mode)) return refuse(Error("vault must be a directory, not a link"));
    auto resolved = Resolve(path);
    if (!resolved) return refuse(resolved.error());
    // Repeats the global directory checks on real paths: a link higher up in the path can lead
    // into that directory without the text showing it.
    if (auto resolved_global = Resolve(global)) {
      if (Within(*resolved_global, *resolved) || (Within(*resolved, *resolved_global) && !sample)) {
        return refuse(protected_dir);
      }
    }
  }

  auto recent = p.recent_vault_paths();
  if (!recent) return refuse(recent.error());
  bool registered = false;
  // Runs through the whole list even once the path is found, because a later entry may lie inside
  // it: deleting "/v" would take a registered "/v/sub" along.
  for (const std::string& entry : *recent) {
    std::string e = base::CleanPath(entry);
    if (e == path) {
      registered = true;
    } else if (Within(e, path)) {
      return refuse(Error("directory contains another vault"));
    }
  }
  if (!registered) return refuse(Error("vault is not registered"));
  if (auto v = p.validate_vault_location(path); !v) return refuse(v.error());

  const std::string current = vault::VaultRoot();
  // Checked apart from the list, since the current vault may be missing from the recent entries.
  if (!current.empty() && current != path && Within(current, path)) {
    return refuse(Error("directory contains the current vault"));
  }

  // Released by its destructor whatever the outcome.
  coordination::VaultEditorDeletion handle = coordination::BeginVaultEditorDeletion(path);

  bool closed_current = false;
  auto removal = [&]() -> Status {
    if (path == current) {
      p.flush_window_state_hook();
      // The hook runs first because CloseVault clears the current root. Closing also gives up this
      // process's vault lock, which must happen before the vault_locked check below.
      CloseVault();
      closed_current = true;
    }
    if (p.vault_locked(path)) return Fail(vault::kErrVaultAlreadyOpen);
    LOG_INFO("[vault] deleting local data (directory={})", base::QuoteText(path));
    if (auto r = handle.Remove([&] { return RemoveTreeNoFollow(path); }); !r) {
      LOG_WARN("[vault] local data deletion failed (directory={}): {}", base::QuoteText(path),
               base::QuoteText(r.error().message()));
      return r;
    }
    LOG_INFO("[vault] local data deleted (directory={})", base::QuoteText(path));
    return Ok();
  };
  Status result = Cloud()->delete_local(ctx, path, removal);
  // Read after delete_local has returned: the callback sets it, and it stays true if the removal
  // then fails.
  return LocalVaultDeletion{closed_current, std::move(result)};
}

}  // namespace tolv::service
