#include "service/sync_side.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/path_util.h"
#include "service/tags.h"

namespace tolv::service {

const ErrorKind kErrSyncNewDirectoryRequired{"sync_new_directory_required"};
const ErrorKind kErrSyncStorageUnavailable{"sync_storage_unavailable"};

namespace {

// Ok when the folder `dir` beneath `root` and every folder above it is a real folder, or
// when one of them is missing; a symbolic link among them is ELOOP. Only an early, clear
// error: the actions that follow resolve beneath `root` and refuse links themselves.
Status RealFolders(const platform::ConfinedDir& root, std::string_view dir) {
  if (dir.empty()) return Ok();
  auto st = root.Lstat(dir);
  if (!st)
    return st.error() == ENOENT ? Status(Ok()) : ConfinedStatus(st.error(), "open", root, dir);
  if (S_ISLNK(st->st_mode)) return ConfinedStatus(ELOOP, "open", root, dir);
  return Ok();
}

Result<bool> EnsureDocumentContext(const Context& ctx, const std::string& abs_path) {
  TOLV_CHECK(ctx.Check());
  struct stat st;
  if (lstat(abs_path.c_str(), &st) == 0 || errno == ENOENT) return false;
  return Fail(SysError("stat", abs_path, errno));
}

std::vector<CloudEntry> CachedEntries(const std::string&) { return {}; }

bool SameFileOtherCase(const platform::ConfinedDir& root, const vault::RelPath& a,
                       const vault::RelPath& b) {
  if (FoldCase(a.Str()) != FoldCase(b.Str())) return false;
  auto sa = root.Lstat(a.Str()), sb = root.Lstat(b.Str());
  return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

Status MoveLocalPath(const Context&, const std::string& doc_dir, const vault::RelPath& old_rel,
                     const vault::RelPath& new_rel) {
  auto root = TOLV_TRY(OpenConfinedRoot(doc_dir));
  std::string oa = JoinPath(doc_dir, old_rel.Str()), na = JoinPath(doc_dir, new_rel.Str());
  std::string first = std::min(oa, na), second = std::max(oa, na);
  ScopedRelease u1 = LockSyncPath(first);
  ScopedRelease u2 = first == second ? ScopedRelease() : LockSyncPath(second);
  Status st = SyncWriteAllowed(oa);
  if (st && na != oa) st = SyncWriteAllowed(na);
  if (st && root.Lstat(new_rel.Str()) && !SameFileOtherCase(root, old_rel, new_rel))
    st = Fail(SysError("rename", na, EEXIST));
  if (st)
    st = ConfinedStatus(root.Rename(old_rel.Str(), new_rel.Str()), "rename", root, old_rel.Str());
  return st;
}

Status RecycleLocalDocument(const std::string& root, const vault::RelPath& rel,
                            const vault::RelPath& trash_path, const RootAction& step) {
  if (!trash_path.IsBelow(".trash")) return Fail(kErrSyncNewDirectoryRequired);
  auto confined = TOLV_TRY(OpenConfinedRoot(root));
  std::string abs = JoinPath(root, rel.Str());
  ScopedRelease unlock = LockSyncPath(abs);
  TOLV_CHECK(SyncWriteAllowed(abs));
  TOLV_CHECK(RealFolders(confined, rel.Dir()));
  return step(confined);
}

Result<ScopedRelease> BeginLocalDelete(const std::string&, const std::string& abs_path) {
  ScopedRelease unlock = LockSyncPath(abs_path);
  TOLV_CHECK(SyncWriteAllowed(abs_path));
  return unlock;
}

void PrioritizeLocalSave(const Context&, const std::string&, const std::string&, std::string_view) {
}

Status PrepareLocalFolderRecycle(const std::string&, const vault::RelPath&) { return Ok(); }

Status RecycleLocalFolder(const std::string& doc_dir, const vault::RelPath& rel,
                          const vault::RelPath& target, const RootAction& action) {
  if (target.Dir() != ".trash") return Fail(kErrSyncStorageUnavailable);
  auto confined = TOLV_TRY(OpenConfinedRoot(doc_dir));
  std::string abs = JoinPath(doc_dir, rel.Str());
  ScopedRelease unlock = LockSyncPath(abs);
  TOLV_CHECK(SyncWriteAllowed(abs));
  TOLV_CHECK(RealFolders(confined, rel.Str()));
  TOLV_CHECK(RealFolders(confined, target.Str()));
  return action(confined);
}

Result<bool> LocalFolderRecyclePending(const std::string&, const vault::RelPath&) { return false; }

}  // namespace

SyncSide UnboundSyncSide() {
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

Seam<SyncSide>& Sync() {
  // Never destroyed: saves on other threads may still call it while the process exits.
  static auto* seam = new Seam<SyncSide>(UnboundSyncSide());
  return *seam;
}

Status RemoveSyncSidecar(const std::string& doc_dir, const vault::RelPath& rel) {
  auto root = TOLV_TRY(OpenConfinedRoot(doc_dir));
  ScopedRelease release =
      TOLV_TRY(Sync()->begin_local_delete(doc_dir, JoinPath(doc_dir, rel.Str())));
  return ConfinedStatus(root.Unlink(rel.Str()), "remove", root, rel.Str());
}

}  // namespace tolv::service
