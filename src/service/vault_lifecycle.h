// Opening, closing and switching the one vault of the process.
#pragma once

#include <mutex>
#include <string>

#include "base/error.h"

namespace tolv::service {

// "another vault is already open in this process"
extern const ErrorKind kErrAnotherVaultOpen;

// Turns the current vault (made current by SetupVault just before) into a working vault:
// folders, lock, database, migrations, recent warm-up, boot pipeline, cloud work. Returns
// once these are started. A failure is not undone here: the caller runs CloseVault.
Status InitVault();

// Closes whatever is open, in order: the opened-folder record, cloud work, current vault, boot
// pipeline (waited for at most 5 s), metadata work, caches, database, vault lock. Never fails;
// takes no lock.
void CloseVault();

// The open vault's root, or "" when none is open. An open vault whose root path no longer
// leads to the folder it was opened from (moved away, removed, or replaced by another folder)
// is closed first, as CloseVault does, with one WARN line, and "" is returned. Costs one stat
// while the folder stays; takes the switch lock only to close, so callers must not hold it.
std::string CurrentVaultRoot();

// Opens the vault at `path` when none is open (success when it is the open one already and
// still in its folder; an open vault that left its folder is closed first, as by
// CurrentVaultRoot); "another vault is already open in this process" otherwise. Leaves no
// half-open vault.
Status OpenVaultAt(const std::string& path);

// Switches to the vault at `path`. When the new vault fails to open, the old one is opened
// again and "open vault <path>: <error>" is returned.
Status SwitchVault(const std::string& path);

// Opens the vault at `path`, or switches to it when another one is open, deciding under the
// switch lock. Returns whether the open vault changed from another one.
Result<bool> OpenOrSwitchVault(const std::string& path);

}  // namespace tolv::service
