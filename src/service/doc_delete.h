// Deleting a document, or a folder of documents under personal/post, to the trash.
#pragma once

#include <string_view>

#include "base/error.h"
#include "service/vault_scope.h"

namespace tolv::service {

// Moves the Markdown document `rel` (".md" in any letter case) to ".trash/<26 base32>_<name>"
// with a trash record, then drops it from the recent list, the index (chunks, links, row;
// links of other documents to it stay dangling), the favourites and its tag sidecar. A
// document already gone succeeds with nothing done. Fails with sync_context_changed when the
// vault of `scope` is no longer current by the time the sync side runs the move. On a failed
// move the record is removed again and nothing else changes.
Status DeleteDoc(const VaultScope& scope, std::string_view rel);

// Moves the folder `rel` (strictly below personal/post) to ".trash/directory-<26 base32>" in
// one rename, with one trash record per Markdown document in it, then removes those documents
// from the recent list, the index and the favourites. A folder holding a link or a special
// file anywhere below is refused and nothing moves; any failure before the rename leaves the
// folder in place and no records.
Status DeleteDir(const VaultScope& scope, std::string_view rel);

}  // namespace tolv::service
