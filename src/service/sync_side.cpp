/*
 * Supplies the table of local file operations for an unbound vault and the seam through which
 * callers reach it. The operations that change files take the sync path lock first, then ask
 * whether a write is allowed, and only then act beneath the confined root. Recycles leave the
 * actual move to a callback that runs while the lock is held. The remaining entries have no cloud
 * work to do and return empty or successful results.
 */
#include "service/sync_side.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/path_util.h"
#include "service/tags.h"

namespace tolv::service {

const ErrorKind kErrSyncNewDirectoryRequired{"sync_new_directory_required"};
const ErrorKind kErrSyncStorageUnavailable{"sync_storage_unavailable"};
const ErrorKind kErrSyncContextChanged{"sync_context_changed"};

namespace {

// Ok when the folder `dir` beneath `root` and every folder above it is a real folder, or
// when one of them is missing; a symbolic link among them is ELOOP. Only an early, clear
// error: the actions that follow resolve beneath `root` and refuse links themselves.
Status RealFolders(const platform::ConfinedDir& root, std::string_view dir) {
  // An empty `dir` is the root itself, which has no folder beneath it to inspect.
  if (dir.empty()) return Ok();
  auto st = root.Lstat(dir);
  if (!st)
    return st.error() == ENOENT ? Status(Ok())
                                : base::ConfinedStatus(st.error(), "open", root, dir);
  if (S_ISLNK(st->st_mode)) return base::ConfinedStatus(ELOOP, "open", root, dir);
  return Ok();
}

// The result is false even for a missing file, since nothing was downloaded; an lstat failure
// other than ENOENT is an error. An ended context is reported before the disk is touched.
Result<bool> EnsureDocumentContext(const Context& ctx, const std::string& abs_path) {
  TOLV_CHECK(ctx.Check());
  struct stat st;
  if (lstat(abs_path.c_str(), &st) == 0 || errno == ENOENT) return false;
  return Fail(SysError("stat", abs_path, errno));
}

std::vector<CloudEntry> CachedEntries(const std::string&) { return {}; }

// Tells a change of letter case from an overwrite. On a case-folding disk "B.md" already resolves
// to the inode of "b.md", so mere existence of the target proves nothing. The names must match
// after folding and the device and inode must agree, so a hard link with an unrelated name still
// counts as a collision.
bool SameFileOtherCase(const platform::ConfinedDir& root, const vault::RelPath& a,
                       const vault::RelPath& b) {
  if (FoldCase(a.Str()) != FoldCase(b.Str())) return false;
  auto sa = root.Lstat(a.Str()), sb = root.Lstat(b.Str());
  return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

Status MoveLocalPath(const Context&, const std::string& doc_dir, const vault::RelPath& old_rel,
                     const vault::RelPath& new_rel) {
  auto root = TOLV_TRY(base::OpenConfinedRoot(doc_dir));
  std::string oa = base::JoinPath(doc_dir, old_rel.Str()),
              na = base::JoinPath(doc_dir, new_rel.Str());
  // Sorting gives opposite moves, a to b and b to a, the same first lock, so neither can hold one
  // path while waiting for the other. Equal paths are locked once.
  std::string first = std::min(oa, na), second = std::max(oa, na);
  base::ScopedRelease u1 = coordination::LockSyncPath(first);
  base::ScopedRelease u2 =
      first == second ? base::ScopedRelease() : coordination::LockSyncPath(second);
  // Asked with both locks held, so the answer and the rename fall within the same locked span.
  Status st = coordination::SyncWriteAllowed(oa);
  if (st && na != oa) st = coordination::SyncWriteAllowed(na);
  // A POSIX rename silently replaces an existing file, so an occupied target has to be refused
  // beforehand.
  if (st && root.Lstat(new_rel.Str()) && !SameFileOtherCase(root, old_rel, new_rel))
    st = Fail(SysError("rename", na, EEXIST));
  if (st)
    st = base::ConfinedStatus(root.Rename(old_rel.Str(), new_rel.Str()), "rename", root,
                              old_rel.Str());
  return st;
}

Status RecycleLocalDocument(const std::string& root, const vault::RelPath& rel,
                            const vault::RelPath& trash_path, const RootAction& step) {
  // Any depth below .trash is accepted here, whereas RecycleLocalFolder wants a direct child. The
  // test comes before the lock and before any disk access.
  if (!trash_path.IsBelow(".trash")) return Fail(kErrSyncNewDirectoryRequired);
  auto confined = TOLV_TRY(base::OpenConfinedRoot(root));
  std::string abs = base::JoinPath(root, rel.Str());
  base::ScopedRelease unlock = coordination::LockSyncPath(abs);
  TOLV_CHECK(coordination::SyncWriteAllowed(abs));
  // Covers the folders above the document but not the document's own name.
  TOLV_CHECK(RealFolders(confined, rel.Dir()));
  return step(confined);
}

Result<base::ScopedRelease> BeginLocalDelete(const std::string&, const std::string& abs_path) {
  base::ScopedRelease unlock = coordination::LockSyncPath(abs_path);
  TOLV_CHECK(coordination::SyncWriteAllowed(abs_path));
  // Hands the held lock to the caller, so it lasts through the removal that follows.
  return unlock;
}

void PrioritizeLocalSave(const Context&, const std::string&, const std::string&, std::string_view) {
}

Status PrepareLocalFolderRecycle(const std::string&, const vault::RelPath&) { return Ok(); }

Status RecycleLocalFolder(const std::string& doc_dir, const vault::RelPath& rel,
                          const vault::RelPath& target, const RootAction& action) {
  // Both ".trash" itself and ".trash/a/b" fail this test, because their parent is not ".trash".
  if (target.Dir() != ".trash") return Fail(kErrSyncStorageUnavailable);
  auto confined = TOLV_TRY(base::OpenConfinedRoot(doc_dir));
  std::string abs = base::JoinPath(doc_dir, rel.Str());
  base::ScopedRelease unlock = coordination::LockSyncPath(abs);
  TOLV_CHECK(coordination::SyncWriteAllowed(abs));
  // The folder itself is checked along with its parents, so a link cannot be recycled as though it
  // were a folder.
  TOLV_CHECK(RealFolders(confined, rel.Str()));
  // A target that does not exist yet passes, since RealFolders accepts ENOENT.
  TOLV_CHECK(RealFolders(confined, target.Str()));
  return action(confined);
}

Result<bool> LocalFolderRecyclePending(const std::string&, const vault::RelPath&) { return false; }

}  // namespace

SyncSide UnboundSyncSide() {
  // Designated initializers must follow the declaration order of SyncSide, so a new member has to
  // take the same position here.
  return {
      .ensure_document_context = EnsureDocumentContext,
      .cached_entries = CachedEntries,
      .move_local_path = MoveLocalPath,
      .recycle_local_document = RecycleLocalDocument,
      .begin_local_delete = BeginLocalDelete,
      .prioritize_local_save = PrioritizeLocalSave,
      .prepare_local_folder_recycle = PrepareLocalFolderRecycle,
      .recycle_local_folder = RecycleLocalFolder,
      .local_folder_recycle_pending = LocalFolderRecyclePending,
  };
}

base::Seam<SyncSide>& Sync() {
  // Never destroyed: saves on other threads may still call it while the process exits.
  static auto* seam = new base::Seam<SyncSide>(UnboundSyncSide());
  return *seam;
}

Status RemoveSyncSidecar(const std::string& doc_dir, const vault::RelPath& rel) {
  auto root = TOLV_TRY(base::OpenConfinedRoot(doc_dir));
  // Goes through the seam so that an installed table takes part in the delete. `release` must stay
  // in scope until Unlink has returned, or the path would be unlocked while the file is still
  // being removed.
  base::ScopedRelease release =
      TOLV_TRY(Sync()->begin_local_delete(doc_dir, base::JoinPath(doc_dir, rel.Str())));
  return base::ConfinedStatus(root.Unlink(rel.Str()), "remove", root, rel.Str());
}

}  // namespace tolv::service
