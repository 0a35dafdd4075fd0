// Cross-process holds of vault folders: transfer leases, the transfer lock of a move target
// and the cleanup-journal hold. All are advisory whole-file locks that are never waited for.
#pragma once

#include <string>

#include "base/error.h"
#include "base/scoped_release.h"

namespace tolv::vault {

// "cleanup journal is busy": another holder has the journal's lock file.
extern const ErrorKind kErrCleanupJournalBusy;

// G/sync/cleanup-leases, the folder of the lease files.
std::string TransferLeaseDir();

// Leases the vault folder `path`: shared for a transfer (any number at once), exclusive for
// a cleanup. The keys are "path:" + the lower-cased physical path and, once the folder
// exists, "id:" + its directory identity; each key has its own lock file in
// TransferLeaseDir(). A path that is empty or relative is EINVAL before anything is made;
// another holder of any key gives kErrVaultAlreadyOpen. On failure nothing stays held. The
// release unlocks the files in the order they were taken.
Result<base::ScopedRelease> HoldVaultTransferDirectory(const std::string& path, bool exclusive);

// Takes root/.tolv/tolv.lock (created 0600 when missing, reached without following links) for
// a move into that vault. Conflicts with every LockVault, this process's included, so it
// succeeds only on a vault nobody has open; every lock failure is kErrVaultAlreadyOpen.
Result<base::ScopedRelease> LockTransferVault(const std::string& root);

// Takes the exclusive lock of the journal lock file `path` (its folder created 0700, the file
// 0600, a link there refused). kErrCleanupJournalBusy when another holder has it.
Result<base::ScopedRelease> HoldCleanupJournal(const std::string& path);

}  // namespace tolv::vault
