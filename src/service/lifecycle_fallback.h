// Stand-ins for the vault lock until the foundation's lock is wired in.
#pragma once

#include <string>

#include "common/error.h"

namespace tolv {
extern const ErrorKind kErrVaultAlreadyOpen;
}

namespace tolv::service::fallback {

Status LockVault(const std::string& root);
void UnlockVault();
bool VaultLocked(const std::string& root);
bool LockedVaultMatches(const std::string& path);

}  // namespace tolv::service::fallback
