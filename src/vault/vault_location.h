// Where a vault may lie: nesting rules, physical paths, the machine-wide creation lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/confined.h"
#include "base/error.h"
#include "base/file_lock.h"

namespace tolv::vault {

// Identity of every nesting conflict; the details travel as a VaultNestingConflict.
extern const ErrorKind kErrVaultNestingConflict;
// A vault whose `.tolv` is a symbolic link: its index and lock would live outside the vault.
extern const ErrorKind kErrVaultMetadataLink;

// Why a folder may not be a vault. Kind is "ancestor", "descendants" or "legacy".
struct VaultNestingConflict {
  std::string kind;
  std::string path;                 // physical path of the folder under test
  std::vector<std::string> vaults;  // enclosing vault first, then contained ones, walk order
  // "nested vault conflict (<kind>): <path> [<v1>, <v2>]"
  std::string Message() const;
  // The catalog key of the kind's user-facing text ("vault.nesting.<kind>").
  std::string MessageKey() const { return "vault.nesting." + kind; }
};

// The conflict carried by `err` or anything it wraps; nullptr when there is none.
const VaultNestingConflict* AsVaultNestingConflict(const Error& err);

// `path` made absolute with every link in its existing part resolved; the names below the
// deepest existing part are appended unchanged. Cleaned.
Result<std::string> PhysicalVaultPath(const std::string& path);
// Whether `dir/.tolv` is a folder (links followed). Missing: false; other errors returned.
Result<bool> HasVaultMarker(const std::string& dir);
// Ok when `path` may be a vault: no vault encloses it and none lies below it (a vault that
// is itself nested is "legacy"). "empty vault path" for ""; kErrVaultMetadataLink when
// `path/.tolv` is a symbolic link. Walk and status errors returned.
Status ValidateVaultLocation(const std::string& path);

// Takes the machine-wide lock for making `path` a vault (G/vault-creation.lock, retried
// every 10 ms for up to 10 s) and checks the location before and again under it. The lock
// is held as long as the returned LockFile is.
Result<base::LockFile> LockVaultCreation(const std::string& path);
// Makes sure the vault opened as `root` has a real `.tolv` folder (created 0700 under the
// creation lock when missing). "vault metadata must be a directory" for anything else there,
// a link to a folder included.
Status EnsureVaultMetadata(const platform::ConfinedDir& root);
// Creates `path/.tolv` (and missing parents, 0755) for a new vault after the location check;
// an existing marker is success.
Status EnsureVaultSkeletonRoot(const std::string& path);

// Keeps the nesting conflict found in `err`'s chain for the setup screen; clears the record
// when there is none (or `err` is empty).
void RememberStartupNesting(const Error& err);
std::optional<VaultNestingConflict> StartupNestingConflict();

}  // namespace tolv::vault
