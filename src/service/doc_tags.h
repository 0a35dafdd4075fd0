// The manual tags of documents, kept in hidden sidecar files next to them
// (folder/.name.md.tags.json holds a JSON list of the tags). The sidecar is the authority; the
// row's manual_tags column and the full-text row's tags are copies kept in step with it. The
// tag list rules themselves are in tags.h, which stays free of vault access because the sync
// side and link code below this file use it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/confined_dir.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"

namespace tolv::service {

// Sets the manual tags of the indexed document at the vault-relative `path` of the current vault:
// normalises them, writes the sidecar (an empty list deletes it), then the row's column and the
// full-text row. Errors: the path check, the not-indexed error (nothing written), the
// saving-failed error (sidecar or column), the read or full-text errors after the tags are
// saved. Earlier steps are not undone; the next reconciliation repairs the copies.
Status SetManualTags(std::string_view path, const std::vector<std::string>& tags);

// Brings every row's manual_tags column and full-text tags of the scope's vault in line with
// the sidecars. Never stops at a failing document (counted and logged at WARN); stops early when
// `ctx` ends, the vault changes or the rows cannot be listed. Logs one INFO summary line.
void ReconcileDocTags(const Context& ctx, const VaultScope& scope);

// The sidecar of the vault-relative document `doc` ("a/b.md" gives "a/.b.md.tags.json").
vault::RelPath DocTagsSidecarPath(const vault::RelPath& doc);
// The sidecar's tags as stored (fetching a cloud-only copy under `ctx`); a missing sidecar gives
// none and no error, a damaged one "parse state file ...".
Result<std::vector<std::string>> ReadDocTagsSidecarContext(const Context& ctx,
                                                           const platform::ConfinedDir& root,
                                                           const vault::RelPath& doc);

// The sidecar functions the move, delete, trash and migration code call, on the current vault.
//
// Writes `tags` as given, in order; an empty list deletes the sidecar (a missing one is fine).
Status WriteDocTagsSidecar(const vault::RelPath& doc, const std::vector<std::string>& tags);
// Deletes the sidecar of a deleted document so that sync learns of it; a missing one is fine.
Status RemoveDocTagsSidecar(const vault::RelPath& doc);
// Moves the sidecar along with its document from `old_doc` to `new_doc` (through the sync
// side, which records the move for a bound vault); nothing to do when there is none.
Status MoveDocTagsSidecar(const vault::RelPath& old_doc, const vault::RelPath& new_doc);

}  // namespace tolv::service
