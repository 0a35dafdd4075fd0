/*
 * Wraps an open folder descriptor and resolves relative names beneath it with Linux's openat2, so
 * the kernel refuses an escape while it walks the path. Opening calls resolve the whole name
 * through OpenBeneath. Lstat, Rename and Remove instead open the parent folder through Parent,
 * then act on the last element with an *at call, which leaves a final link unfollowed. Each handle
 * owns its descriptor and closes it when destroyed.
 */
#include "common/confined_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/path_util.h"

namespace tolv {
namespace {

int OpenBeneath(int dirfd, const std::string& rel, uint64_t flags, uint64_t mode) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = flags | O_CLOEXEC;
  // Unlike open, openat2 fails with EINVAL when a mode is given but nothing can be created, so a
  // plain read passes 0.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  // The first flag refuses absolute links and ".." steps that leave `dirfd`; the second refuses
  // /proc-style links, which jump to their target without a path walk.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// Rejects names that cannot be handed to the *at calls as a plain relative name.
Status CheckRel(std::string_view rel) {
  // EXDEV is also what the kernel reports for an escape, so callers see one error for both. A ".."
  // element is not judged here.
  if (rel.empty() || rel.front() == '/') return Fail(SysError("resolve", rel, EXDEV));
  return Ok();
}

}  // namespace

ConfinedDir::~ConfinedDir() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
ConfinedDir::ConfinedDir(ConfinedDir&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

ConfinedDir& ConfinedDir::operator=(ConfinedDir&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

Result<ConfinedDir> ConfinedDir::Open(const std::string& path) {
  // An ordinary open: links in `path` are followed, and confinement starts from the folder
  // reached.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  return ConfinedDir(fd, path);
}

Result<ConfinedDir> ConfinedDir::OpenDir(std::string_view rel) const {
  TOLV_CHECK(CheckRel(rel));
  std::string name(rel);
  int fd = OpenBeneath(fd_, name, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return Fail(SysError("open", JoinPath(path_, name), errno));
  return ConfinedDir(fd, JoinPath(path_, name));
}

Status ConfinedDir::MkdirAll(std::string_view rel, mode_t mode) const {
  TOLV_CHECK(CheckRel(rel));
  std::string clean = CleanPath(rel);
  if (clean == ".") return Ok();
  size_t pos = 0;
  // Walks the growing prefixes: for "a/b" the first round handles "a" and sets pos to 2, the
  // second handles "a/b" and sets pos to 4, past the size of 3, which ends the loop.
  while (pos <= clean.size()) {
    size_t slash = clean.find('/', pos);
    if (slash == std::string::npos) slash = clean.size();
    std::string prefix = clean.substr(0, slash);
    pos = slash + 1;
    // Each step resolves the whole prefix from the root, so a link anywhere on the way is
    // checked against the root and not only against its own parent.
    int fd = OpenBeneath(fd_, prefix, O_RDONLY | O_DIRECTORY, 0);
    if (fd >= 0) {
      ::close(fd);
      continue;
    }
    // Only a missing entry may be created; a file in the way (ENOTDIR) or an escape (EXDEV) ends
    // the call.
    if (errno != ENOENT) return Fail(SysError("mkdir", JoinPath(path_, prefix), errno));
    auto [parent, base] = TOLV_TRY(Parent(prefix));
    // EEXIST is accepted because another process may have made the entry since the check. The open
    // that follows proves that it is a folder beneath the root.
    if (::mkdirat(parent.fd_, base.c_str(), mode) != 0 && errno != EEXIST) {
      return Fail(SysError("mkdir", JoinPath(path_, prefix), errno));
    }
    fd = OpenBeneath(fd_, prefix, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return Fail(SysError("mkdir", JoinPath(path_, prefix), errno));
    ::close(fd);
  }
  return Ok();
}

Result<int> ConfinedDir::OpenFile(std::string_view rel, int flags, mode_t mode) const {
  TOLV_CHECK(CheckRel(rel));
  std::string name(rel);
  int fd = OpenBeneath(fd_, name, static_cast<uint64_t>(flags), mode);
  if (fd < 0) return Fail(SysError("open", JoinPath(path_, name), errno));
  return fd;
}

Result<std::pair<ConfinedDir, std::string>> ConfinedDir::Parent(std::string_view rel) const {
  TOLV_CHECK(CheckRel(rel));
  std::string clean = CleanPath(rel);
  std::string base = BaseName(clean);
  std::string dir = DirName(clean);
  // The last element must be a real entry name, because the *at calls do not confine ".."
  // themselves. For "a/b" the result is a handle on "a" and the name "b".
  if (base == "." || base == ".." || clean.starts_with("../")) {
    return Fail(SysError("resolve", JoinPath(path_, clean), EXDEV));
  }
  int fd = OpenBeneath(fd_, dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return Fail(SysError("open", JoinPath(path_, dir), errno));
  return std::pair<ConfinedDir, std::string>(ConfinedDir(fd, JoinPath(path_, dir)), base);
}

Result<struct stat> ConfinedDir::Lstat(std::string_view rel) const {
  auto [parent, base] = TOLV_TRY(Parent(rel));
  struct stat st;
  if (::fstatat(parent.fd_, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(SysError("lstat", JoinPath(path_, std::string(rel)), errno));
  }
  return st;
}

Result<std::vector<std::string>> ConfinedDir::List() const {
  // Opening "." anew gives a separate read position, so each listing starts at the beginning; dup
  // would share the position with fd_. After fdopendir succeeds, closedir closes this descriptor
  // too.
  int dup = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return Fail(SysError("open", path_, errno));
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    int e = errno;
    ::close(dup);
    return Fail(SysError("readdir", path_, e));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure. Only errno tells them apart, so it must
    // be cleared before each call.
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (ent == nullptr) break;
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return Fail(SysError("readdir", path_, e));
  return names;
}

Result<std::string> ConfinedDir::ReadFile(std::string_view rel) const {
  int fd = TOLV_TRY(OpenFile(rel, O_RDONLY));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      return Fail(SysError("read", JoinPath(path_, std::string(rel)), e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status ConfinedDir::Rename(std::string_view from, std::string_view to) const {
  auto [from_dir, from_base] = TOLV_TRY(Parent(from));
  auto [to_dir, to_base] = TOLV_TRY(Parent(to));
  // An existing file at `to` is replaced in one step. Both parent handles must stay open until
  // this call is done.
  if (::renameat(from_dir.fd_, from_base.c_str(), to_dir.fd_, to_base.c_str()) != 0) {
    return Fail(SysError("rename", JoinPath(path_, std::string(from)), errno));
  }
  return Ok();
}

Status ConfinedDir::Remove(std::string_view rel) const {
  auto [parent, base] = TOLV_TRY(Parent(rel));
  // With flags 0 unlinkat refuses a folder.
  if (::unlinkat(parent.fd_, base.c_str(), 0) != 0) {
    return Fail(SysError("remove", JoinPath(path_, std::string(rel)), errno));
  }
  return Ok();
}

}  // namespace tolv
