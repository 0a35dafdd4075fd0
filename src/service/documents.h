// Reading documents for editors, saving them, and indexing them (row, full-text row, links,
// metadata mark).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "models/rows.h"
#include "service/vault_scope.h"

namespace tolv::service {

// SHA-256 of the text as 64 lower-case hex digits.
std::string HashContent(std::string_view text);

struct DocForEditor {
  std::string content;
  std::optional<models::Document> doc;  // the index row, when there is one
};

// Reads the document at `rel` for an editor (identity: view token and presence sequence) or,
// with no identity, for a cache. A cloud-only file is fetched first and then indexed; a local
// file without a row is read without indexing. Logs the read start and result lines.
Result<DocForEditor> GetDocForEditor(const std::string& rel,
                                     const std::optional<std::vector<std::string>>& editor);

// Saves `content` at `rel` under the path's sync lock: refused while sync freezes the path;
// identical bytes leave the file alone (re-indexing from disk only when the row is stale);
// otherwise the old bytes are offered to the history, the file is replaced atomically, the
// recent list is touched and the document re-indexed. With `must_exist`, a file that is gone
// or not a regular file fails with the removed-or-moved error. An index failure is returned
// but never undoes the write. Paths through symbolic links are refused.
Status SaveDocWithExistence(const std::string& rel, std::string_view content, bool must_exist);
// SaveDocWithExistence without the existence requirement.
Status SaveDoc(const std::string& rel, std::string_view content);

// Indexes the file at `rel` as it is on disk; returns the row id. Without a scope, the
// current vault at the call.
Result<int64_t> EnsureDocIndexed(const std::string& rel);
Result<int64_t> EnsureDocIndexed(const VaultScope& scope, const std::string& rel);
// Indexes `content` (of `size` bytes on disk) as the document at `rel`; returns the row id.
// Rows go through the scope's handle only; the in-process lookup and the metadata queue are
// left alone once the scope's vault is no longer current.
Result<int64_t> indexDocContent(const std::string& rel, std::string_view content, int64_t size);
Result<int64_t> indexDocContent(const VaultScope& scope, const std::string& rel,
                                std::string_view content, int64_t size);

}  // namespace tolv::service
