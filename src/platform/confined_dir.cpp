/*
 * Resolves relative names beneath an open folder and carries out file operations there. An
 * operation on a name cleans it as text, opens its parent folder without following links, and then
 * uses an *at call on that descriptor with the last element alone, so the folders on the way are
 * not looked up again by path. The parent is opened by the kernel's openat2 or, where that is
 * unavailable, by a walk; the choice is remembered for the whole process. MkdirAll and RemoveAll
 * are built from the single-name operations, and failures come back as errno values.
 */
#include "platform/confined_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/fd_io.h"

namespace tolv::platform {
namespace {

// 0: not yet known, 1: the kernel resolves beneath, 2: walk element by element.
std::atomic<int> g_mode{0};
// Tested ahead of g_mode and never written into it, so a test can force the walk after the kernel
// call has worked and later go back.
std::atomic<bool> g_force_fallback{false};
std::atomic<bool> g_force_link_rename{false};

// Lexical cleaning that refuses absolute names and climbs above the root.
SysResult<std::vector<std::string>> Elements(std::string_view rel) {
  // EXDEV is also what openat2 reports for an escape under RESOLVE_BENEATH, so callers see one
  // code for both.
  if (!rel.empty() && rel.front() == '/') return std::unexpected(EXDEV);
  std::vector<std::string> out;
  size_t i = 0;
  // The bound is inclusive because i ends one past the size: "a/b" yields elements at 0 and 2,
  // then i = 4 stops the loop. An empty name makes one pass with an empty element, which is
  // dropped.
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view el = rel.substr(i, j - i);
    if (el == "..") {
      if (out.empty()) return std::unexpected(EXDEV);
      // ".." cancels the element before it by text alone, without looking at the disk:
      // "missing/../a" becomes "a". In "a/../../x" the second ".." finds nothing left and is
      // refused.
      out.pop_back();
    } else if (!el.empty() && el != ".") {
      out.emplace_back(el);
    }
    i = j + 1;
  }
  return out;
}

// Gives the walk a descriptor it may close, so the root's own stays open.
SysResult<UniqueFd> Dup(int fd) {
  UniqueFd dup(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!dup) return std::unexpected(errno);
  return dup;
}

int OpenBeneathKernel(int root, const std::string& rel) {
  // The kernel rejects stray values in this struct, so the unused fields must be zero.
  struct open_how how = {};
  // O_PATH gives a handle that serves only as a base for *at calls, and needs no read permission
  // on the folder.
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how));
}

// Opens each element with O_NOFOLLOW from the held folder, so a link swapped in on the way
// is refused rather than followed.
SysResult<UniqueFd> OpenBeneathWalk(int root, const std::vector<std::string>& els, size_t n) {
  auto cur = Dup(root);
  if (!cur) return cur;
  for (size_t k = 0; k < n; ++k) {
    UniqueFd next(
        openat(cur->get(), els[k].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The failed step's errno is saved first, because fstatat below may overwrite it.
    if (!next) {
      int err = errno;
      struct stat st;
      // With O_DIRECTORY and O_NOFOLLOW together a link fails as ENOTDIR, just like a plain file.
      // Looking at the element itself tells them apart, so that a link gives ELOOP as it does from
      // openat2.
      if (err == ENOTDIR && fstatat(cur->get(), els[k].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        err = ELOOP;
      return std::unexpected(err);
    }
    *cur = std::move(next);
  }
  return cur;
}

}  // namespace

SysResult<std::vector<DirEntry>> ListDirFd(UniqueFd fd) {
  DIR* d = fdopendir(fd.get());
  // On this way out `fd` still owns the descriptor and closes it.
  if (!d) return std::unexpected(errno);
  // The stream owns the descriptor from here; closedir closes it.
  (void)fd.release();
  std::vector<DirEntry> entries;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* e = readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") entries.push_back(DirEntry{std::string(n), e->d_type});
    errno = 0;
  }
  // Kept before closedir, which may change errno.
  int err = errno;
  closedir(d);
  if (err != 0) return std::unexpected(err);
  return entries;
}

void ConfinedDir::ForceFallbackForTest(bool on) { g_force_fallback.store(on); }
void ConfinedDir::ForceLinkRenameForTest(bool on) { g_force_link_rename.store(on); }

SysResult<ConfinedDir> ConfinedDir::Open(const std::string& root) {
  UniqueFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  ConfinedDir d;
  d.fd_ = std::move(fd);
  d.path_ = root;
  return d;
}

SysResult<ConfinedDir::ParentDir> ConfinedDir::OpenParent(std::string_view rel,
                                                          std::string* base) const {
  if (!fd_) return std::unexpected(EBADF);
  auto els = Elements(rel);
  if (!els) return std::unexpected(els.error());
  // The number is read before the move empties `fd`.
  auto opened = [](UniqueFd fd) {
    ParentDir p;
    p.fd = fd.get();
    p.owned = std::move(fd);
    return p;
  };
  // The name cleaned down to the root itself. "." lets the *at calls act on the root, and callers
  // that remove or rename refuse it.
  if (els->empty()) {
    *base = ".";
    return ParentDir{UniqueFd(), fd_.get()};
  }
  *base = els->back();
  size_t n = els->size() - 1;
  // Borrows this handle's descriptor, so the result must not outlive the handle. The last element
  // is not examined here; guarding against a link there is up to the caller.
  if (n == 0) return ParentDir{UniqueFd(), fd_.get()};
  if (!g_force_fallback.load() && g_mode.load() != 2) {
    std::string joined;
    for (size_t k = 0; k < n; ++k) {
      if (k) joined += '/';
      joined += (*els)[k];
    }
    UniqueFd fd(OpenBeneathKernel(fd_.get(), joined));
    if (fd) {
      g_mode.store(1);
      return opened(std::move(fd));
    }
    // ENOSYS: an old kernel; EPERM: a filter that forbids the call. Both mean "walk".
    if (errno != ENOSYS && errno != EPERM) return std::unexpected(errno);
    // From now on no handle in the process tries the kernel call again.
    g_mode.store(2);
  }
  auto walked = OpenBeneathWalk(fd_.get(), *els, n);
  if (!walked) return std::unexpected(walked.error());
  return opened(std::move(*walked));
}

SysResult<UniqueFd> ConfinedDir::OpenFile(std::string_view rel, int flags, mode_t mode) const {
  std::string base;
  auto parent = OpenParent(rel, &base);
  if (!parent) return std::unexpected(parent.error());
  // OpenParent vouches only for the folders on the way; O_NOFOLLOW covers the last element.
  UniqueFd fd(openat(parent->get(), base.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(errno);
  return fd;
}

// The result has its own descriptor and its own root, so ".." cannot climb from it back into this
// folder.
SysResult<ConfinedDir> ConfinedDir::OpenDir(std::string_view rel) const {
  auto fd = OpenFile(rel, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  ConfinedDir d;
  d.fd_ = std::move(*fd);
  d.path_ = path_ + "/" + std::string(rel);
  return d;
}

SysResult<struct stat> ConfinedDir::Lstat(std::string_view rel) const {
  std::string base;
  auto parent = OpenParent(rel, &base);
  if (!parent) return std::unexpected(parent.error());
  struct stat st;
  if (fstatat(parent->get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(errno);
  return st;
}

int ConfinedDir::Mkdir(std::string_view rel, mode_t mode) const {
  std::string base;
  auto parent = OpenParent(rel, &base);
  if (!parent) return parent.error();
  return mkdirat(parent->get(), base.c_str(), mode) == 0 ? 0 : errno;
}

int ConfinedDir::MkdirAll(std::string_view rel, mode_t mode) const {
  // Cleaning the whole name first means an escaping name is refused before any folder is made.
  auto els = Elements(rel);
  if (!els) return els.error();
  std::string prefix;
  for (const auto& el : *els) {
    // "n/o/p" is made as "n", "n/o", "n/o/p". A failure part way leaves the earlier folders in
    // place.
    if (!prefix.empty()) prefix += '/';
    prefix += el;
    int rc = Mkdir(prefix, mode);
    if (rc == 0) continue;
    if (rc != EEXIST) return rc;
    // Something is there already: only a real folder will do.
    auto st = Lstat(prefix);
    if (!st) return st.error();
    if (S_ISLNK(st->st_mode)) return ELOOP;
    if (!S_ISDIR(st->st_mode)) return ENOTDIR;
  }
  return 0;
}

int ConfinedDir::UnlinkAt(std::string_view rel, int flags) const {
  std::string base;
  auto parent = OpenParent(rel, &base);
  if (!parent) return parent.error();
  if (base == ".") return EINVAL;
  return unlinkat(parent->get(), base.c_str(), flags) == 0 ? 0 : errno;
}

int ConfinedDir::Unlink(std::string_view rel) const { return UnlinkAt(rel, 0); }

int ConfinedDir::Rmdir(std::string_view rel) const { return UnlinkAt(rel, AT_REMOVEDIR); }

SysResult<ConfinedDir::RenameEnds> ConfinedDir::OpenRenameEnds(std::string_view from,
                                                               std::string_view to) const {
  RenameEnds e;
  auto from_dir = OpenParent(from, &e.from_base);
  if (!from_dir) return std::unexpected(from_dir.error());
  auto to_dir = OpenParent(to, &e.to_base);
  if (!to_dir) return std::unexpected(to_dir.error());
  if (e.from_base == "." || e.to_base == ".") return std::unexpected(EINVAL);
  // Moving a ParentDir hands over the owned descriptor and copies its number, so get() stays
  // right.
  e.from_dir = std::move(*from_dir);
  e.to_dir = std::move(*to_dir);
  return e;
}

int ConfinedDir::Rename(std::string_view from, std::string_view to) const {
  auto e = OpenRenameEnds(from, to);
  if (!e) return e.error();
  return renameat(e->from_dir.get(), e->from_base.c_str(), e->to_dir.get(), e->to_base.c_str()) == 0
             ? 0
             : errno;
}

int ConfinedDir::RenameNoReplace(std::string_view from, std::string_view to) const {
  auto e = OpenRenameEnds(from, to);
  if (!e) return e.error();
  const int from_dir = e->from_dir.get(), to_dir = e->to_dir.get();
  const char* from_base = e->from_base.c_str();
  const char* to_base = e->to_base.c_str();
  // Stands for a refusal by the file system, so skipping the call in a test leads to the link way.
  int err = EINVAL;
  if (!g_force_link_rename.load()) {
    if (syscall(SYS_renameat2, from_dir, from_base, to_dir, to_base, RENAME_NOREPLACE) == 0)
      return 0;
    err = errno;
  }
  if (err != EINVAL && err != ENOSYS) return err;
  // The file system has no exclusive rename: a hard link is just as exclusive (linkat never
  // replaces), but only for a regular file.
  struct stat st;
  if (fstatat(from_dir, from_base, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // Folders and links cannot take the link way, so the rename's own errno is reported.
  if (!S_ISREG(st.st_mode)) return err;
  if (linkat(from_dir, from_base, to_dir, to_base, 0) != 0) return errno;
  // Between linkat and here the file has both names. If the old one cannot be removed, the new one
  // is taken back and the first error is returned.
  if (unlinkat(from_dir, from_base, 0) != 0) {
    int unlink_err = errno;
    unlinkat(to_dir, to_base, 0);
    return unlink_err;
  }
  return 0;
}

SysResult<std::vector<std::string>> ConfinedDir::List(std::string_view rel) const {
  auto fd = OpenFile(rel, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  auto entries = ListDirFd(std::move(*fd));
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (auto& e : *entries) names.push_back(std::move(e.name));
  return names;
}

SysResult<std::vector<std::string>> ConfinedDir::ReadDir(std::string_view rel) const {
  auto names = List(rel);
  if (names) std::sort(names->begin(), names->end());
  return names;
}

int ConfinedDir::RemoveAll(std::string_view rel) const {
  auto els = Elements(rel);
  if (!els) return els.error();
  // Must come before any removal: Rmdir would refuse the root too, but only after its contents
  // were gone.
  if (els->empty()) return EINVAL;
  auto st = Lstat(rel);
  // A missing parent is ENOENT as well, so it also counts as already removed.
  if (!st) return st.error() == ENOENT ? 0 : st.error();
  if (!S_ISDIR(st->st_mode)) {
    int rc = Unlink(rel);
    return rc == ENOENT ? 0 : rc;
  }
  // Entries are removed through a handle on the folder itself, so a folder swapped for a
  // link meanwhile is never entered.
  auto sub = OpenDir(rel);
  if (!sub) return sub.error() == ENOENT ? 0 : sub.error();
  // The full list is read before the first removal, so deleting does not disturb the listing. Each
  // level keeps its folder open while the levels below are emptied.
  auto names = sub->ReadDir("");
  if (!names) return names.error();
  for (const auto& n : *names) {
    if (int rc = sub->RemoveAll(n); rc != 0) return rc;
  }
  int rc = Rmdir(rel);
  return rc == ENOENT ? 0 : rc;
}

SysResult<std::string> ConfinedDir::ReadFile(std::string_view rel, size_t max_bytes) const {
  auto fd = OpenFile(rel, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  struct stat st;
  // Asks the open descriptor, so the type checked belongs to the very file that is read.
  if (fstat(fd->get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // ReadAll counts the bytes it reads, so a file that grows meanwhile still meets the limit.
  return ReadAll(fd->get(), max_bytes);
}

}  // namespace tolv::platform
