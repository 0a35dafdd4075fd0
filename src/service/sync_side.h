// What the vault store needs of the sync client: fetching cloud-only files, the cached cloud
// catalog, and the local side of moves, deletes and recycles, as a seam. The default table
// serves a vault that is not bound to the cloud: plain local operations under the sync path
// locks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/confined.h"
#include "base/context.h"
#include "base/error.h"
#include "base/scoped_release.h"
#include "base/seam.h"
#include "coordination/cleanup_holds.h"
#include "coordination/sync_freeze.h"
#include "coordination/sync_locks.h"
#include "vault/rel_path.h"

namespace tolv::service {

// Sync errors shown to the front end as they are.
extern const ErrorKind kErrSyncNewDirectoryRequired;  // "sync_new_directory_required"
extern const ErrorKind kErrSyncStorageUnavailable;    // "sync_storage_unavailable"
extern const ErrorKind kErrSyncContextChanged;        // "sync_context_changed"

// One cloud version from the cached catalog (path relative to the vault root).
struct CloudEntry {
  std::string path;
  bool deleted = false;
  std::string kind;  // "markdown", "directory", ...
};

using RootAction = std::function<Status(const platform::ConfinedDir&)>;

struct SyncSide {
  // Makes a cloud-only file present. True when it was downloaded just now. An error means
  // the file must not be read. The context's error when it has ended.
  std::function<Result<bool>(const Context& ctx, const std::string& abs_path)>
      ensure_document_context;
  // Cached cloud entries of the vault at `root`; empty when unbound. Never fails.
  std::function<std::vector<CloudEntry>(const std::string& root)> cached_entries;
  // Moves `old_rel` to `new_rel` inside `doc_dir` under both path locks (sorted order),
  // beneath the confined folder.
  std::function<Status(const Context& ctx, const std::string& doc_dir,
                       const vault::RelPath& old_rel, const vault::RelPath& new_rel)>
      move_local_path;
  // Moves a document to the trash (`trash_path` below ".trash") through `step`, under its path
  // lock; the step works on the confined vault folder. A link among the document's folders
  // is refused before the step runs.
  std::function<Status(const std::string& root, const vault::RelPath& rel,
                       const vault::RelPath& trash_path, const RootAction& step)>
      recycle_local_document;
  // Takes the path lock of a file about to be deleted; the release ends it.
  std::function<Result<base::ScopedRelease>(const std::string& doc_dir,
                                            const std::string& abs_path)>
      begin_local_delete;
  // Asks sync to upload a just-saved file early; nothing for an unbound vault.
  std::function<void(const Context& ctx, const std::string& doc_dir, const std::string& abs_path,
                     std::string_view bytes)>
      prioritize_local_save;
  // Makes a folder complete locally before it is recycled; nothing to do when unbound.
  std::function<Status(const std::string& doc_dir, const vault::RelPath& rel)>
      prepare_local_folder_recycle;
  // Recycles a folder to `target` (directly in ".trash") through `action` under the folder's
  // path lock; a link at or above the folder or the target is refused before it runs.
  std::function<Status(const std::string& doc_dir, const vault::RelPath& rel,
                       const vault::RelPath& target, const RootAction& action)>
      recycle_local_folder;
  // Whether a folder recycle is pending for `rel` or a folder above it; false when unbound.
  std::function<Result<bool>(const std::string& doc_dir, const vault::RelPath& rel)>
      local_folder_recycle_pending;
};

// The table of a vault not bound to the cloud; the sync client falls back to its entries for
// such vaults.
SyncSide UnboundSyncSide();
// The installed sync side: UnboundSyncSide() until the sync client installs its table.
base::Seam<SyncSide>& Sync();

// Deletes the sidecar file `rel` of the vault at `doc_dir` so that sync learns of it:
// begin_local_delete, remove beneath the confined folder, release. A missing file gives the
// not-exist error.
Status RemoveSyncSidecar(const std::string& doc_dir, const vault::RelPath& rel);

}  // namespace tolv::service
