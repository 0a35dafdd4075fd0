/*
 * Keeps a vault to one process with a lock file under its root, and holds that file and the root
 * in state guarded by mu until UnlockVault clears both.
 */
#include "service/lifecycle_fallback.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>

#include "common/file_lock.h"
#include "common/path_util.h"

namespace tolv {
const ErrorKind kErrVaultAlreadyOpen{"vault already open in another process"};
}

namespace tolv::service::fallback {
namespace {
std::mutex mu;
std::optional<LockFile> held;
std::string held_root;
}  // namespace

Status LockVault(const std::string& root) {
  auto f = LockFile::Open(JoinPath(root, ".tolv/tolv.lock"), 0644);
  if (!f) return Fail(Error::WrapAs(kErrVaultAlreadyOpen, kErrVaultAlreadyOpen.text, f.error()));
  // The file is acquired before mu is taken, so a failure here leaves held and held_root as they
  // were.
  if (auto st = f->Acquire(); !st) return Fail(kErrVaultAlreadyOpen);
  std::lock_guard lock(mu);
  held = std::move(*f);
  held_root = root;
  return Ok();
}

void UnlockVault() {
  std::lock_guard lock(mu);
  held.reset();
  held_root.clear();
}

bool VaultLocked(const std::string& root) {
  auto f = LockFile::Open(JoinPath(root, ".tolv/tolv.lock"), 0644);
  if (!f) return false;
  return !f->Acquire();
}

bool LockedVaultMatches(const std::string& path) {
  std::lock_guard lock(mu);
  if (!held) return false;
  struct stat a, b;
  // Comparing device and inode lets another spelling of the path, such as a symbolic link, match;
  // a path that cannot be examined gives false.
  if (::stat(path.c_str(), &a) != 0 || ::stat(held_root.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace tolv::service::fallback
