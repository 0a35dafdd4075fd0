// What the vault store needs of the sync client: fetching cloud-only files, the cached cloud
// catalog, and the local side of moves, deletes and recycles. The default serves a vault
// that is not bound to the cloud: plain local operations under the sync path locks.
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
#include "coordination/cleanup_holds.h"
#include "coordination/sync_freeze.h"
#include "coordination/sync_locks.h"
#include "vault/rel_path.h"

namespace tolv::service {

// Sync errors shown to the front end as they are.
extern const ErrorKind kErrSyncNewDirectoryRequired;  // "sync_new_directory_required"
extern const ErrorKind kErrSyncStorageUnavailable;    // "sync_storage_unavailable"

// One cloud version from the cached catalog (path relative to the vault root).
struct CloudEntry {
  std::string path;
  bool deleted = false;
  std::string kind;  // "markdown", "directory", ...
};

using RootAction = std::function<Status(const platform::ConfinedDir&)>;

class SyncSide {
 public:
  virtual ~SyncSide();
  // Makes a cloud-only file present. True when it was downloaded just now. An error means
  // the file must not be read. The context's error when it has ended.
  virtual Result<bool> EnsureDocumentContext(const Context& ctx, const std::string& abs_path);
  // Cached cloud entries of the vault at `root`; empty when unbound. Never fails.
  virtual std::vector<CloudEntry> CachedEntries(const std::string& root);
  // Moves `old_rel` to `new_rel` inside `doc_dir` under both path locks (sorted order),
  // beneath the confined folder.
  virtual Status MoveLocalPath(const Context& ctx, const std::string& doc_dir,
                               const vault::RelPath& old_rel, const vault::RelPath& new_rel);
  // Moves a document to the trash (`trash_path` below ".trash") through `step`, under its path
  // lock; the step works on the confined vault folder. A link among the document's folders
  // is refused before the step runs.
  virtual Status RecycleLocalDocument(const std::string& root, const vault::RelPath& rel,
                                      const vault::RelPath& trash_path, const RootAction& step);
  // Takes the path lock of a file about to be deleted; the release ends it.
  virtual Result<ScopedRelease> BeginLocalDelete(const std::string& doc_dir,
                                                 const std::string& abs_path);
  // Asks sync to upload a just-saved file early; nothing for an unbound vault.
  virtual void PrioritizeLocalSave(const Context& ctx, const std::string& doc_dir,
                                   const std::string& abs_path, std::string_view bytes);
  // Makes a folder complete locally before it is recycled; nothing to do when unbound.
  virtual Status PrepareLocalFolderRecycle(const std::string& doc_dir, const vault::RelPath& rel);
  // Recycles a folder to `target` (directly in ".trash") through `action` under the folder's
  // path lock; a link at or above the folder or the target is refused before it runs.
  virtual Status RecycleLocalFolder(const std::string& doc_dir, const vault::RelPath& rel,
                                    const vault::RelPath& target, const RootAction& action);
  // Whether a folder recycle is pending for `rel` or a folder above it; false when unbound.
  virtual Result<bool> LocalFolderRecyclePending(const std::string& doc_dir,
                                                 const vault::RelPath& rel);
};

// The installed sync side (the unbound default until the sync client installs its own).
std::shared_ptr<SyncSide> Sync();
void SetSyncSide(std::shared_ptr<SyncSide> side);

// Deletes the sidecar file `rel` of the vault at `doc_dir` so that sync learns of it:
// BeginLocalDelete, remove beneath the confined folder, release. A missing file gives the
// not-exist error.
Status removeSyncSidecar(const std::string& doc_dir, const vault::RelPath& rel);

}  // namespace tolv::service
