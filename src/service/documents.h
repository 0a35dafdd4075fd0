// Reading documents for editors, saving them, and indexing them (row, full-text row, links,
// metadata mark).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/seam.h"
#include "models/rows.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"

namespace tolv::service {

// SHA-256 of the text as 64 lower-case hex digits.
std::string HashContent(std::string_view text);

// The most bytes of a document that are read and indexed: a huge file costs memory and time
// in proportion to this, not to its size.
inline constexpr size_t kMaxIndexedBytes = size_t{16} << 20;
// The part of `text` that is indexed: all of it up to kMaxIndexedBytes, else the first
// kMaxIndexedBytes without a UTF-8 sequence cut at the end. The stored content hash is the
// hash of this part, so a file's hash is the same whether it was read whole or capped.
std::string_view IndexedPart(std::string_view text);

struct DocForEditor {
  std::string content;
  std::optional<models::Document> doc;  // the index row, when there is one
};

// Reads the document at `rel` for an editor (identity: view token and presence sequence) or,
// with no identity, for a cache. A cloud-only file is fetched first under `ctx` and then
// indexed; a local file without a row is read without indexing. Logs the read start and result
// lines. Paths through symbolic links are refused.
Result<DocForEditor> GetDocForEditor(const Context& ctx, const VaultScope& scope,
                                     const vault::RelPath& rel,
                                     const std::optional<std::vector<std::string>>& editor);

// Saves `content` at `rel` under the path's sync lock: refused while sync freezes the path;
// identical bytes leave the file alone (re-indexing from disk only when the row is stale);
// otherwise the old bytes are offered to the history, the file is replaced atomically, the
// recent list is touched and the document re-indexed. The index transaction is prepared while
// the file is written (on a side thread) and commits only once the new bytes are in place; a
// failed write rolls it back, leaving the index as it was. With `must_exist`, a file that is gone
// or not a regular file fails with the removed-or-moved error. An index failure is returned
// but never undoes the write. Every step resolves beneath the vault folder, so a symbolic link
// on the way, even one swapped in while the save runs, fails the save and writes nothing.
Status SaveDocWithExistence(const VaultScope& scope, const vault::RelPath& rel,
                            std::string_view content, bool must_exist);
// SaveDocWithExistence without the existence requirement.
Status SaveDoc(const VaultScope& scope, const vault::RelPath& rel, std::string_view content);
// The save's test seam: `checked` is called once a save has looked at its path and before it
// writes; it does nothing by default. Not for production use.
struct DocSaveHooks {
  std::function<void()> checked = [] {};
};
base::Seam<DocSaveHooks>& DocSaveSeam();

// Indexes the file at `rel` as it is on disk, reading no more than kMaxIndexedBytes of it;
// returns the row id.
Result<int64_t> EnsureDocIndexed(const VaultScope& scope, const vault::RelPath& rel);
// Indexes IndexedPart(`whole`) (of a file of `size` bytes on disk) as the document at `rel`;
// returns the row id.
// Rows go through the scope's handle only; the in-process lookup and the metadata queue are
// left alone once the scope's vault is no longer current.
Result<int64_t> IndexDocContent(const VaultScope& scope, const vault::RelPath& rel,
                                std::string_view whole, int64_t size);

}  // namespace tolv::service
