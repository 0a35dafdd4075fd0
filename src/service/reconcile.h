// Keeping the documents index in step with the folder: move-drift repair, newly found files,
// and rebuilding one document or the whole vault.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"

namespace tolv::service {

struct DiskFile {
  vault::RelPath rel;  // an unindexed Markdown file
  std::string hash;    // its content hash, when move-drift repair needed it ("" otherwise)
};

// What a walk for unindexed files found, and the first folder or file it could not read.
struct UnindexedScan {
  std::vector<DiskFile> files;
  std::set<std::string> indexed_seen;  // the indexed paths found as regular files
  Error error;                         // empty when the walk saw everything
  int stale_temporaries_removed = 0;   // atomic-write leftovers of a killed writer
};

struct ReconcileCounts {
  int repaired = 0;
  int newly_indexed = 0;
  int unresolved = 0;
  // The first folder or file that could not be read or checked. When set, no move-drift
  // repair was made (a partial view could pick the wrong file) and files that could be a
  // vanished row's new place were left for a complete walk; the other new files were indexed.
  Error error;
  // Rows whose full-text row was missing and whose file was indexed again.
  int restored = 0;
};

// Unindexed Markdown files under personal/post and then system of the scope's vault, in walk
// order (lexical per folder), hidden names skipped, without their hashes. A folder or entry
// that cannot be read is skipped and noted; the walk goes on with the rest. Stops when `ctx`
// ends.
UnindexedScan ScanUnindexedContext(const Context& ctx, const VaultScope& scope,
                                   const std::set<std::string>& indexed);
// Repairs rows whose file vanished by moving them to an unindexed file with the same content
// or, failing that, the same file name (the row keeps its id); indexes the other unindexed
// files; reports rows that match nothing. When part of the vault could not be read, repairs
// wait for a complete walk (see ReconcileCounts::error, also logged). Stops early when `ctx`
// ends or the scope's vault is no longer current (checked before each write).
ReconcileCounts ReconcileIndex(const Context& ctx, const VaultScope& scope);
// With a path: re-indexes it and schedules its metadata (1). Without: reconciles, clears all
// derived hashes and returns how many documents the metadata queue will regenerate.
Result<int64_t> RebuildIndex(const Context& ctx, const VaultScope& scope,
                             const std::optional<vault::RelPath>& rel);

}  // namespace tolv::service
