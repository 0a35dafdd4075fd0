// The vault store's own small JSON files (favourites, tag sidecars, order files): reads that
// fetch a cloud-only copy first, atomic writes under the sync path lock, and the
// read-modify-write bracket. Every file is named by a vault-relative path and opened beneath
// the vault's confined folder; sync locks and registries see `root.path()` joined with it.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/json_fwd.h"
#include "base/scoped_release.h"
#include "coordination/cleanup_holds.h"
#include "coordination/sync_freeze.h"
#include "coordination/sync_locks.h"
#include "platform/confined_dir.h"
#include "vault/rel_path.h"

namespace tolv::service {

// Fills the caller's value from the decoded JSON; a failure counts as a parse failure.
using JsonDecoder = std::function<Status(const base::Json&)>;

// Fetches a cloud-only copy first (the context's error when it has ended, the sync error
// unchanged), then reads like readJSONFileLocal.
Status ReadJsonFileContext(const Context& ctx, const platform::ConfinedDir& root,
                           const vault::RelPath& rel, const JsonDecoder& decode);
// Reads and decodes the local file. A missing file is the bare not-exist error; bad JSON is
// "parse state file <path>: ...". Marks the path as cached on success.
Status ReadJsonFileLocal(const platform::ConfinedDir& root, const vault::RelPath& rel,
                         const JsonDecoder& decode);
// Replaces the file atomically (the private writer; mode 0600, folders 0755) with two-space
// JSON, HTML characters escaped, and a final newline, under the path lock and only when sync
// allows the write. The previous file is untouched on any failure.
Status WriteJsonFileAtomic(const platform::ConfinedDir& root, const vault::RelPath& rel,
                           const base::Json& value);
// Opens a read-modify-write cycle of the file at the absolute `path`: fetches a cloud-only
// copy under `ctx` and registers a write activity. The release is never empty (a no-op on
// failure); call it exactly once.
std::pair<base::ScopedRelease, Status> BeginCacheMutation(const Context& ctx,
                                                          const std::string& path);

}  // namespace tolv::service
