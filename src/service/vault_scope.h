// The vault a piece of background work belongs to, captured once when the work starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vault/vault_paths.h"
#include "models/db.h"

namespace tolv::service {

// Work that may outlive its vault reads and writes only through these: the handle refuses
// queries once its database is closed, and the folders stay those of the captured vault.
struct VaultScope {
  models::VaultDB db;
  VaultPaths paths;
  int64_t gen = 0;

  // The open vault as it is now (generation first, so a switch under way reads as stale).
  static VaultScope Current();
  // True while the captured vault is still the current one; sweeps check it before writing.
  bool StillCurrent() const;
  // The file-system path of `rel` under the captured document folder (cleaned, not checked).
  std::string DocPath(std::string_view rel) const;
};

}  // namespace tolv::service
