#include "service/sync_side.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "common/path_util.h"
#include "common/vault_paths.h"
#include "service/safe_path.h"

namespace tolv::service {

const ErrorKind kErrSyncNewDirectoryRequired{"sync_new_directory_required"};
const ErrorKind kErrSyncStorageUnavailable{"sync_storage_unavailable"};

namespace {

// Splits a relative path into its elements; refuses absolute paths and "..".
Result<std::vector<std::string>> Elements(std::string_view rel) {
  if (IsAbsPath(rel)) return Fail(Error(kErrInvalid, "path leaves the confined root"));
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view el = rel.substr(i, j - i);
    if (el == "..") return Fail(Error(kErrInvalid, "path leaves the confined root"));
    if (!el.empty() && el != ".") out.emplace_back(el);
    i = j + 1;
  }
  return out;
}

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

}  // namespace

Result<ConfinedRoot> ConfinedRoot::Open(const std::string& dir) {
  int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", dir, errno));
  return ConfinedRoot(fd, dir);
}

ConfinedRoot::ConfinedRoot(ConfinedRoot&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
  o.fd_ = -1;
}

ConfinedRoot& ConfinedRoot::operator=(ConfinedRoot&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

ConfinedRoot::~ConfinedRoot() {
  if (fd_ >= 0) close(fd_);
}

// Opens the folder holding the last element of `rel`, one element at a time without
// following links, so that nothing outside the root can be reached.
Result<int> ConfinedRoot::OpenParent(std::string_view rel, std::string* base, bool create,
                                     int dir_mode) const {
  auto els = TOLV_TRY(Elements(rel));
  if (els.empty()) return Fail(Error(kErrInvalid, "empty path in confined root"));
  *base = els.back();
  int cur = dup(fd_);
  if (cur < 0) return Fail(SysError("dup", path_, errno));
  for (size_t i = 0; i + 1 < els.size(); ++i) {
    int next = openat(cur, els[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (mkdirat(cur, els[i].c_str(), static_cast<mode_t>(dir_mode)) != 0 && errno != EEXIST) {
        int e = errno;
        close(cur);
        return Fail(SysError("mkdir", JoinPath(path_, els[i]), e));
      }
      next = openat(cur, els[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      int e = errno == ELOOP ? ENOTDIR : errno;
      close(cur);
      return Fail(SysError("open", JoinPath(path_, rel), e));
    }
    close(cur);
    cur = next;
  }
  return cur;
}

Status ConfinedRoot::Rename(std::string_view from, std::string_view to, int dir_mode) const {
  std::string fb, tb;
  int fdir = TOLV_TRY(OpenParent(from, &fb, false, 0));
  auto tdir_r = OpenParent(to, &tb, true, dir_mode);
  if (!tdir_r) {
    close(fdir);
    return Fail(tdir_r.error());
  }
  int rc = renameat(fdir, fb.c_str(), *tdir_r, tb.c_str());
  int e = errno;
  close(fdir);
  close(*tdir_r);
  if (rc != 0) return Fail(SysError("rename", JoinPath(path_, from), e));
  return Ok();
}

Status ConfinedRoot::MkdirAll(std::string_view rel, int mode) const {
  std::string base;
  int dir = TOLV_TRY(OpenParent(rel, &base, true, mode));
  int rc = mkdirat(dir, base.c_str(), static_cast<mode_t>(mode));
  int e = errno;
  struct stat st;
  bool ok = rc == 0 || (e == EEXIST && fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(st.st_mode));
  close(dir);
  if (!ok) return Fail(SysError("mkdir", JoinPath(path_, rel), rc == 0 ? ENOTDIR : e));
  return Ok();
}

Status ConfinedRoot::CheckNoLinks(std::string_view rel) const {
  auto els = TOLV_TRY(Elements(rel));
  std::string cur = path_;
  for (const auto& el : els) {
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

SyncSide::~SyncSide() = default;

Result<bool> SyncSide::EnsureDocumentContext(const Context& ctx, const std::string& abs_path) {
  TOLV_CHECK(ctx.Check());
  struct stat st;
  if (lstat(abs_path.c_str(), &st) == 0 || errno == ENOENT) return false;
  return Fail(SysError("stat", abs_path, errno));
}

std::vector<CloudEntry> SyncSide::CachedEntries(const std::string&) { return {}; }

namespace {

// A relative path that stays inside its folder, cleaned; else sync_new_directory_required.
Result<std::string> InsideRel(const std::string& rel) {
  if (IsAbsPath(rel)) return Fail(kErrSyncNewDirectoryRequired);
  std::string c = CleanPath(rel);
  if (c == ".." || c.starts_with("../")) return Fail(kErrSyncNewDirectoryRequired);
  return c;
}

bool SameFileOtherCase(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (lstat(a.c_str(), &sa) != 0 || lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

Status SyncSide::MoveLocalPath(const Context&, const std::string& doc_dir,
                               const std::string& old_rel, const std::string& new_rel) {
  std::string o = TOLV_TRY(InsideRel(old_rel));
  std::string n = TOLV_TRY(InsideRel(new_rel));
  std::string oa = JoinPath(doc_dir, o), na = JoinPath(doc_dir, n);
  std::string first = std::min(oa, na), second = std::max(oa, na);
  Release u1 = LockPath(first);
  Release u2 = first == second ? Release([] {}) : LockPath(second);
  auto unlock = [&] {
    u2();
    u1();
  };
  Status st = WriteAllowed(oa);
  if (st && na != oa) st = WriteAllowed(na);
  if (st && Exists(na) && !SameFileOtherCase(oa, na)) st = Fail(SysError("rename", na, EEXIST));
  if (st && rename(oa.c_str(), na.c_str()) != 0) st = Fail(SysError("rename", oa, errno));
  unlock();
  return st;
}

Status SyncSide::RecycleLocalDocument(const std::string& root, const std::string& rel,
                                      const std::string& trash_path, const RootAction& step) {
  std::string t = CleanPath(trash_path);
  if (!HasDirPrefix(t, ".trash")) return Fail(kErrSyncNewDirectoryRequired);
  std::string r = TOLV_TRY(InsideRel(rel));
  auto confined = TOLV_TRY(ConfinedRoot::Open(root));
  Release unlock = LockPath(JoinPath(root, r));
  Status st = WriteAllowed(JoinPath(root, r));
  if (st) st = confined.CheckNoLinks(DirName(r) == "." ? "" : DirName(r));
  if (st) st = step(confined);
  unlock();
  return st;
}

Result<Release> SyncSide::BeginLocalDelete(const std::string&, const std::string& abs_path) {
  Release unlock = LockPath(abs_path);
  Status st = WriteAllowed(abs_path);
  if (!st) {
    unlock();
    return Fail(st.error());
  }
  return unlock;
}

void SyncSide::PrioritizeLocalSave(const Context&, const std::string&, const std::string&,
                                   std::string_view) {}

Status SyncSide::PrepareLocalFolderRecycle(const std::string&, const std::string& rel) {
  if (!SafeRelPath(rel)) return Fail(kErrSyncNewDirectoryRequired);
  return Ok();
}

Status SyncSide::RecycleLocalFolder(const std::string& doc_dir, const std::string& rel,
                                    const std::string& target, const RootAction& action) {
  auto safe = SafeRelPath(rel);
  std::string t = CleanPath(target);
  if (!safe || DirName(t) != ".trash") return Fail(kErrSyncStorageUnavailable);
  auto confined = TOLV_TRY(ConfinedRoot::Open(doc_dir));
  std::string abs = JoinPath(doc_dir, *safe);
  Release unlock = LockPath(abs);
  Status st = WriteAllowed(abs);
  if (st) st = confined.CheckNoLinks(*safe);
  if (st) st = confined.CheckNoLinks(t);
  if (st) st = action(confined);
  unlock();
  return st;
}

Result<bool> SyncSide::LocalFolderRecyclePending(const std::string&, const std::string& rel) {
  if (!SafeRelPath(rel)) return Fail(kErrSyncNewDirectoryRequired);
  return false;
}

namespace {
std::mutex g_side_mu;
std::shared_ptr<SyncSide>& SideSlot() {
  static auto* s = new std::shared_ptr<SyncSide>(std::make_shared<SyncSide>());
  return *s;
}
}  // namespace

std::shared_ptr<SyncSide> Sync() {
  std::lock_guard l(g_side_mu);
  return SideSlot();
}

void SetSyncSide(std::shared_ptr<SyncSide> side) {
  std::lock_guard l(g_side_mu);
  SideSlot() = side ? std::move(side) : std::make_shared<SyncSide>();
}

Status removeSyncSidecar(const std::string& full_path) {
  Release release = TOLV_TRY(Sync()->BeginLocalDelete(DocumentDir(), full_path));
  Status st = Ok();
  if (unlink(full_path.c_str()) != 0) st = Fail(SysError("remove", full_path, errno));
  release();
  return st;
}

}  // namespace tolv::service
