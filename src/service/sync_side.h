// What the vault store needs of the sync client: fetching cloud-only files, the cached cloud
// catalog, and the local side of moves, deletes and recycles. The default serves a vault
// that is not bound to the cloud: plain local operations under the sync path locks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "service/sync_guard.h"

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

// A folder opened so that every later name resolves beneath it: `..` and symbolic links in
// any element are refused.
class ConfinedRoot {
 public:
  static Result<ConfinedRoot> Open(const std::string& dir);
  ConfinedRoot(ConfinedRoot&&) noexcept;
  ConfinedRoot& operator=(ConfinedRoot&&) noexcept;
  ~ConfinedRoot();
  const std::string& path() const { return path_; }
  // Renames `from` to `to` (both relative to the root); the parents of both must resolve
  // beneath the root without links. Creates missing parents of `to` with `dir_mode`.
  Status Rename(std::string_view from, std::string_view to, int dir_mode = 0755) const;
  // Creates `rel` and its missing parents with `mode`, refusing links on the way.
  Status MkdirAll(std::string_view rel, int mode) const;
  // Ok when no element of `rel` (the last included) is a symbolic link; a missing element
  // ends the check successfully.
  Status CheckNoLinks(std::string_view rel) const;

 private:
  ConfinedRoot(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Result<int> OpenParent(std::string_view rel, std::string* base, bool create,
                         int dir_mode) const;
  int fd_ = -1;
  std::string path_;
};

using RootAction = std::function<Status(const ConfinedRoot&)>;

class SyncSide {
 public:
  virtual ~SyncSide();
  // Makes a cloud-only file present. True when it was downloaded just now. An error means
  // the file must not be read. The context's error when it has ended.
  virtual Result<bool> EnsureDocumentContext(const Context& ctx, const std::string& abs_path);
  // Cached cloud entries of the vault at `root`; empty when unbound. Never fails.
  virtual std::vector<CloudEntry> CachedEntries(const std::string& root);
  // Moves `old_rel` to `new_rel` inside `doc_dir` under both path locks (sorted order).
  virtual Status MoveLocalPath(const Context& ctx, const std::string& doc_dir,
                               const std::string& old_rel, const std::string& new_rel);
  // Moves a document to the trash through `step`, under its path lock.
  virtual Status RecycleLocalDocument(const std::string& root, const std::string& rel,
                                      const std::string& trash_path, const RootAction& step);
  // Takes the path lock of a file about to be deleted; the release ends it.
  virtual Result<Release> BeginLocalDelete(const std::string& doc_dir,
                                           const std::string& abs_path);
  // Asks sync to upload a just-saved file early; nothing for an unbound vault.
  virtual void PrioritizeLocalSave(const Context& ctx, const std::string& doc_dir,
                                   const std::string& abs_path, std::string_view bytes);
  // Makes a folder complete locally before it is recycled; nothing to do when unbound.
  virtual Status PrepareLocalFolderRecycle(const std::string& doc_dir, const std::string& rel);
  // Recycles a folder through `action` under the folder's path lock.
  virtual Status RecycleLocalFolder(const std::string& doc_dir, const std::string& rel,
                                    const std::string& target, const RootAction& action);
  // Whether a folder recycle is pending for `rel` or a folder above it; false when unbound.
  virtual Result<bool> LocalFolderRecyclePending(const std::string& doc_dir,
                                                 const std::string& rel);
};

// The installed sync side (the unbound default until the sync client installs its own).
std::shared_ptr<SyncSide> Sync();
void SetSyncSide(std::shared_ptr<SyncSide> side);

// Deletes a sidecar file so that sync learns of it: BeginLocalDelete, remove, release.
// A missing file gives the not-exist error.
Status removeSyncSidecar(const std::string& full_path);

}  // namespace tolv::service
