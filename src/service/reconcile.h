// Keeping the documents index in step with the folder: move-drift repair, newly found files,
// and rebuilding one document or the whole vault.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "service/vault_scope.h"

namespace tolv::service {

struct diskFile {
  std::string rel;   // vault-relative path of an unindexed Markdown file
  std::string hash;  // its content hash
};

struct ReconcileCounts {
  int repaired = 0;
  int newly_indexed = 0;
  int unresolved = 0;
};

// Unindexed Markdown files under personal/post and then system, in walk order (lexical per
// folder), hidden names skipped.
// Without `paths`, the current vault's folders.
std::vector<diskFile> scanUnindexedContext(const Context& ctx,
                                           const std::set<std::string>& indexed);
std::vector<diskFile> scanUnindexedContext(const Context& ctx, const VaultPaths& paths,
                                           const std::set<std::string>& indexed);
// Repairs rows whose file vanished by moving them to an unindexed file with the same content
// or, failing that, the same file name (the row keeps its id); indexes the other unindexed
// files; reports rows that match nothing. Stops early when `ctx` ends or the scope's vault is
// no longer current (checked before each write). Without a scope, the current vault.
ReconcileCounts reconcileIndex(const Context& ctx);
ReconcileCounts reconcileIndex(const Context& ctx, const VaultScope& scope);
// With a path: re-indexes it and schedules its metadata (1). With "": reconciles, clears all
// derived hashes and returns how many documents the metadata queue will regenerate.
Result<int64_t> RebuildIndex(const std::string& rel);

}  // namespace tolv::service
