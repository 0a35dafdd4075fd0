/*
 * Takes flock locks on behalf of vault transfers and cleanups and hands each back as a release
 * object. Every path runs the same way: open or create the lock file, try the lock once without
 * waiting, turn contention into a busy error, and move the open files into the release. A folder
 * lease may need two lock files, the other holds need one. The lock files are left on disk after
 * release; only the lock on the open descriptor means anything.
 */
#include "vault/transfer_leases.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/confined.h"
#include "base/file_lock.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/user_dirs.h"
#include "secrets/device_id.h"
#include "vault/vault_location.h"
#include "vault/vault_lock.h"

namespace tolv::vault {

const ErrorKind kErrCleanupJournalBusy{"cleanup journal is busy"};

namespace {

// Opens (creating 0600) a lock file without following a link planted at its name.
Result<base::LockFile> OpenLockFile(const std::string& path) {
  // O_NOFOLLOW makes open fail when the last component is a link, so no file elsewhere is created
  // or locked through it.
  platform::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Fail(SysError("open", path, errno));
  return base::LockFile::Adopt(std::move(fd));
}

// Never waits: LOCK_NB makes a conflicting holder show up as an error at once. The errno is kept
// in that error, which lets callers tell contention from other failures.
Status TryLock(base::LockFile& file, bool exclusive) {
  int rc = flock(file.fd(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  if (rc == 0) return Ok();
  return Fail(SysError("flock", "", errno));
}

// Moves the open files into the closure, so the locks last as long as the release object does.
// Copies of the closure share one set of files through the shared pointer.
base::ScopedRelease ReleaseAll(std::vector<base::LockFile> files) {
  auto held = std::make_shared<std::vector<base::LockFile>>(std::move(files));
  return base::ScopedRelease([held] {
    for (base::LockFile& f : *held) {
      if (f.fd() >= 0) (void)base::UnlockFile(f.fd());  // closing releases it anyway
      f.Close();
    }
  });
}

}  // namespace

std::string TransferLeaseDir() {
  return base::JoinPath(base::GlobalConfigDir(), "sync/cleanup-leases");
}

// Two keys cover two situations. The path key works before the folder exists; the identity key
// stays the same when the folder is renamed. "/Data/Vault" gives "path:/data/vault", so spellings
// that differ only in ASCII case meet at one lock file, even where the file system keeps them
// apart.
Result<base::ScopedRelease> HoldVaultTransferDirectory(const std::string& path, bool exclusive) {
  if (path.empty() || !base::IsAbsPath(path))
    return Fail(SysError("hold transfer directory", path, EINVAL));
  std::string physical = TOLV_TRY(PhysicalVaultPath(path));
  std::string lowered = physical;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  std::vector<std::string> keys{"path:" + lowered};
  auto identity = secrets::DirectoryIdentity(physical);
  if (identity) {
    // Only a missing folder may go without the identity key. Any other failure ends the call,
    // since a lease on the path alone would miss a holder who came by another name.
    keys.push_back("id:" + *identity);
  } else if (!Is(identity.error(), base::kErrNotExist)) {
    return Fail(identity.error());
  }
  std::string dir = TransferLeaseDir();
  TOLV_CHECK(base::EnsurePrivateDir(dir));

  std::vector<base::LockFile> held;
  for (const std::string& key : keys) {
    // The hash turns a key of any length, slashes included, into a fixed file name of 64 hex
    // digits.
    std::string file = base::JoinPath(dir, base::Sha256Hex(key) + ".lock");
    auto lock = OpenLockFile(file);
    if (!lock) return Fail(lock.error());  // `held` closes what was taken
    Status st = TryLock(*lock, exclusive);
    if (!st) {
      if (base::VaultLockContended(st.error())) return Fail(kErrVaultAlreadyOpen);
      return Fail(st.error());
    }
    held.push_back(std::move(*lock));
  }
  return ReleaseAll(std::move(held));
}

// flock belongs to the open file, not to the process, so this fresh open conflicts even with a
// lock that the same process holds through another descriptor.
Result<base::ScopedRelease> LockTransferVault(const std::string& root) {
  platform::ConfinedDir dir = TOLV_TRY(base::OpenConfinedRoot(root));
  const char* rel = ".tolv/tolv.lock";
  auto fd = dir.OpenFile(rel, O_RDWR | O_CREAT, 0600);
  if (!fd) return Fail(base::ConfinedError("open", dir, rel, fd.error()));
  base::LockFile file = base::LockFile::Adopt(std::move(*fd));
  // Errors are not told apart here: a move must not go ahead on a vault whose lock could not be
  // had for whatever reason.
  if (!TryLock(file, true)) return Fail(kErrVaultAlreadyOpen);
  std::vector<base::LockFile> held;
  held.push_back(std::move(file));
  return ReleaseAll(std::move(held));
}

Result<base::ScopedRelease> HoldCleanupJournal(const std::string& path) {
  TOLV_CHECK(base::EnsurePrivateDir(base::DirName(path)));
  base::LockFile file = TOLV_TRY(OpenLockFile(path));
  Status st = TryLock(file, true);
  if (!st) {
    // Contention gets its own kind, so that a caller can try again later; other errors pass
    // through unchanged.
    if (base::VaultLockContended(st.error())) return Fail(kErrCleanupJournalBusy);
    return Fail(st.error());
  }
  std::vector<base::LockFile> held;
  held.push_back(std::move(file));
  return ReleaseAll(std::move(held));
}

}  // namespace tolv::vault
