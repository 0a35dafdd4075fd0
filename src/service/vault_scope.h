// The vault a piece of work belongs to, captured once where the work starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "models/db.h"
#include "platform/confined_dir.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {

// Work that may outlive its vault reads and writes only through these: the handle refuses
// queries once its database is closed, and the folders stay those of the captured vault.
struct VaultScope {
  models::VaultDB db;
  vault::VaultPaths paths;
  int64_t gen = 0;

  // The open vault as it is now (generation first, so a switch under way reads as stale).
  static VaultScope Current();
  // True while the captured vault is still the current one; sweeps check it before writing.
  bool StillCurrent() const;
  // The captured document folder as a confined handle: every open, write and removal of a
  // vault file goes through one. The error names the folder; kErrVaultNotOpen for a scope
  // without a vault.
  Result<platform::ConfinedDir> OpenRoot() const;
  // The file-system path of `rel` under the captured document folder, for locks, registries
  // and messages; files are opened through OpenRoot.
  std::string DocPath(const vault::RelPath& rel) const;
};

}  // namespace tolv::service
