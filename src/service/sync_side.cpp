#include "service/sync_side.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/path_util.h"
#include "vault/vault_paths.h"
#include "service/safe_path.h"
#include "service/tags.h"

namespace tolv::service {

const ErrorKind kErrSyncNewDirectoryRequired{"sync_new_directory_required"};
const ErrorKind kErrSyncStorageUnavailable{"sync_storage_unavailable"};

namespace {

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

}  // namespace

Status CheckNoLinks(const std::string& root, std::string_view rel) {
  std::string cur = root;
  for (std::string_view el : PathElements(rel)) {
    if (el == "..") return Fail(SysError("open", JoinPath(root, rel), EXDEV));
    cur = JoinPath(cur, el);
    struct stat st;
    if (lstat(cur.c_str(), &st) != 0) {
      if (errno == ENOENT) return Ok();
      return Fail(SysError("lstat", cur, errno));
    }
    if (S_ISLNK(st.st_mode)) return Fail(SysError("open", cur, ELOOP));
  }
  return Ok();
}

namespace {

Result<bool> EnsureDocumentContext(const Context& ctx, const std::string& abs_path) {
  TOLV_CHECK(ctx.Check());
  struct stat st;
  if (lstat(abs_path.c_str(), &st) == 0 || errno == ENOENT) return false;
  return Fail(SysError("stat", abs_path, errno));
}

std::vector<CloudEntry> CachedEntries(const std::string&) { return {}; }

// A relative path that stays inside its folder, cleaned; else sync_new_directory_required.
Result<std::string> InsideRel(const std::string& rel) {
  if (IsAbsPath(rel)) return Fail(kErrSyncNewDirectoryRequired);
  std::string c = CleanPath(rel);
  if (c == ".." || c.starts_with("../")) return Fail(kErrSyncNewDirectoryRequired);
  return c;
}

bool SameFileOtherCase(const std::string& a, const std::string& b) {
  if (FoldCase(a) != FoldCase(b)) return false;
  struct stat sa, sb;
  if (lstat(a.c_str(), &sa) != 0 || lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Status MoveLocalPath(const Context&, const std::string& doc_dir, const std::string& old_rel,
                     const std::string& new_rel) {
  std::string o = TOLV_TRY(InsideRel(old_rel));
  std::string n = TOLV_TRY(InsideRel(new_rel));
  std::string oa = JoinPath(doc_dir, o), na = JoinPath(doc_dir, n);
  std::string first = std::min(oa, na), second = std::max(oa, na);
  ScopedRelease u1 = LockSyncPath(first);
  ScopedRelease u2 = first == second ? ScopedRelease() : LockSyncPath(second);
  Status st = SyncWriteAllowed(oa);
  if (st && na != oa) st = SyncWriteAllowed(na);
  if (st && Exists(na) && !SameFileOtherCase(oa, na)) st = Fail(SysError("rename", na, EEXIST));
  if (st && rename(oa.c_str(), na.c_str()) != 0) st = Fail(SysError("rename", oa, errno));
  return st;
}

Status RecycleLocalDocument(const std::string& root, const std::string& rel,
                            const std::string& trash_path, const RootAction& step) {
  std::string t = CleanPath(trash_path);
  if (!HasDirPrefix(t, ".trash")) return Fail(kErrSyncNewDirectoryRequired);
  std::string r = TOLV_TRY(InsideRel(rel));
  auto confined = TOLV_TRY(OpenConfinedRoot(root));
  ScopedRelease unlock = LockSyncPath(JoinPath(root, r));
  TOLV_CHECK(SyncWriteAllowed(JoinPath(root, r)));
  TOLV_CHECK(CheckNoLinks(root, DirName(r) == "." ? "" : DirName(r)));
  return step(confined);
}

Result<ScopedRelease> BeginLocalDelete(const std::string&, const std::string& abs_path) {
  ScopedRelease unlock = LockSyncPath(abs_path);
  TOLV_CHECK(SyncWriteAllowed(abs_path));
  return unlock;
}

void PrioritizeLocalSave(const Context&, const std::string&, const std::string&, std::string_view) {
}

Status PrepareLocalFolderRecycle(const std::string&, const std::string& rel) {
  if (!SafeRelPath(rel)) return Fail(kErrSyncNewDirectoryRequired);
  return Ok();
}

Status RecycleLocalFolder(const std::string& doc_dir, const std::string& rel,
                          const std::string& target, const RootAction& action) {
  auto safe = SafeRelPath(rel);
  std::string t = CleanPath(target);
  if (!safe || DirName(t) != ".trash") return Fail(kErrSyncStorageUnavailable);
  auto confined = TOLV_TRY(OpenConfinedRoot(doc_dir));
  std::string abs = JoinPath(doc_dir, *safe);
  ScopedRelease unlock = LockSyncPath(abs);
  TOLV_CHECK(SyncWriteAllowed(abs));
  TOLV_CHECK(CheckNoLinks(doc_dir, *safe));
  TOLV_CHECK(CheckNoLinks(doc_dir, t));
  return action(confined);
}

Result<bool> LocalFolderRecyclePending(const std::string&, const std::string& rel) {
  if (!SafeRelPath(rel)) return Fail(kErrSyncNewDirectoryRequired);
  return false;
}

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

Status removeSyncSidecar(const std::string& full_path) {
  ScopedRelease release = TOLV_TRY(Sync()->begin_local_delete(DocumentDir(), full_path));
  if (unlink(full_path.c_str()) != 0) return Fail(SysError("remove", full_path, errno));
  return Ok();
}

}  // namespace tolv::service
