#include "base/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "base/confined.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "logging/log.h"

namespace tolv {
namespace {

using PhaseHook = std::function<void(std::string_view)>;
std::atomic<std::shared_ptr<const PhaseHook>> g_phase_hook;

void EnterPhase(const char*& phase, const char* next) {
  phase = next;
  if (auto hook = g_phase_hook.load(std::memory_order_relaxed)) (*hook)(next);
}

std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The message of the innermost error; for a system error just the system's text, so that the
// diagnostic line never carries a file path.
std::string InnermostText(Error e) {
  while (!e.cause().empty()) e = e.cause();
  if (int errnum = ErrnoOf(e)) return std::strerror(errnum);
  return e.message();
}

int64_t Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

Status EnsurePrivateDir(const std::string& dir) {
  if (dir.empty()) return Ok();
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(SysError("mkdir", dir, ENOTDIR));
  }
  std::string parent = DirOf(CleanPath(dir));
  if (!parent.empty() && parent != dir) TOLV_CHECK(EnsurePrivateDir(parent));
  if (mkdir(dir.c_str(), 0700) != 0) {
    int e = errno;
    // Another writer may have created it meanwhile; only a folder counts.
    if (e != EEXIST || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Fail(SysError("mkdir", dir, e));
  }
  return Ok();
}

void SetPrivateFilePhaseHook(std::function<void(std::string_view phase)> hook) {
  g_phase_hook.store(hook ? std::make_shared<const PhaseHook>(std::move(hook)) : nullptr);
}

Status RetryFileReplace(const std::function<Status()>& replace) { return replace(); }

Status WritePrivateFile(const std::string& path, std::string_view data) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  const char* phase = "prepare";
  Clock::duration sync_d{}, replace_d{};

  auto run = [&]() -> Status {
    std::string dir = DirOf(path);
    TOLV_CHECK(EnsurePrivateDir(dir));
    std::string prefix = dir.empty() ? ".private-" : (dir == "/" ? "/" : dir + "/") + ".private-";
    std::string tmp;
    int fd = -1;
    while (fd < 0) {
      tmp = prefix + RandomHex(8);
      fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0 && errno != EEXIST) return Fail(SysError("open", tmp, errno));
    }
    // From here the temporary name goes away on every way out but a successful rename.
    bool renamed = false;
    struct Cleanup {
      const std::string& p;
      const bool& renamed;
      ~Cleanup() {
        if (!renamed) unlink(p.c_str());
      }
    } cleanup{tmp, renamed};

    EnterPhase(phase, "write");
    Status st = Ok();
    if (fchmod(fd, 0600) != 0) st = Fail(SysError("chmod", tmp, errno));
    for (size_t off = 0; st && off < data.size();) {
      ssize_t n = write(fd, data.data() + off, data.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        st = Fail(SysError("write", tmp, errno));
        break;
      }
      off += static_cast<size_t>(n);
    }
    if (st) {
      EnterPhase(phase, "sync");
      auto s0 = Clock::now();
      if (fsync(fd) != 0) st = Fail(SysError("sync", tmp, errno));
      sync_d = Clock::now() - s0;
    }
    if (st) EnterPhase(phase, "close");
    if (close(fd) != 0 && st) st = Fail(SysError("close", tmp, errno));
    if (!st) return st;

    EnterPhase(phase, "replace");
    auto r0 = Clock::now();
    Status rs = RetryFileReplace([&]() -> Status {
      if (rename(tmp.c_str(), path.c_str()) != 0) return Fail(SysError("rename", path, errno));
      return Ok();
    });
    replace_d = Clock::now() - r0;
    if (!rs) return Fail(Wrap("replace protected configuration", rs.error()));
    renamed = true;
    return Ok();
  };

  Status result = run();
  auto total = Clock::now() - start;
  if (!result || total >= std::chrono::milliseconds(100)) {
    std::string key = Sha256Hex(AbsPath(path)).substr(0, 16);
    LOG_WARN(
        "[storage] atomic snapshot completed (pid={}, path_key={}, bytes={}, phase={}, "
        "sync_ms={}, replace_ms={}, total_ms={}, error={})",
        getpid(), key, data.size(), phase, Ms(sync_d), Ms(replace_d), Ms(total),
        result ? std::string("<nil>") : InnermostText(result.error()));
  }
  return result;
}

Status WritePrivateFile(const platform::ConfinedDir& dir, std::string_view rel,
                        std::string_view data, PrivateWriteOptions opts) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  const char* phase = "prepare";
  Clock::duration sync_d{}, replace_d{};
  const std::string clean = CleanPath(rel);
  const std::string parent = DirName(clean) == "." ? "" : DirName(clean);
  const std::string base = BaseName(clean);

  auto run = [&]() -> Status {
    if (clean == "." || base == "..") return Fail(ConfinedError("open", dir, rel, EINVAL));
    TOLV_CHECK(ConfinedStatus(dir.MkdirAll(parent, opts.dir_mode), "mkdir", dir, parent));
    // Everything below happens relative to this handle: a swap of any folder on the way
    // after this point cannot redirect the write.
    platform::ConfinedDir folder = TOLV_TRY(Confined(dir.OpenDir(parent), "open", dir, parent));
    std::string tmp;
    int fd = -1;
    while (fd < 0) {
      tmp = ".private-" + RandomHex(8);
      fd = openat(folder.fd(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  0600);
      if (fd < 0 && errno != EEXIST)
        return Fail(ConfinedError("open", dir, JoinPath(parent, tmp), errno));
    }
    const std::string tmp_rel = JoinPath(parent, tmp);
    bool renamed = false;
    struct Cleanup {
      int dir_fd;
      const std::string& name;
      const bool& renamed;
      ~Cleanup() {
        if (!renamed) unlinkat(dir_fd, name.c_str(), 0);
      }
    } cleanup{folder.fd(), tmp, renamed};

    EnterPhase(phase, "write");
    Status st = Ok();
    if (fchmod(fd, 0600) != 0) st = Fail(ConfinedError("chmod", dir, tmp_rel, errno));
    for (size_t off = 0; st && off < data.size();) {
      ssize_t n = write(fd, data.data() + off, data.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        st = Fail(ConfinedError("write", dir, tmp_rel, errno));
        break;
      }
      off += static_cast<size_t>(n);
    }
    if (st) {
      EnterPhase(phase, "sync");
      auto s0 = Clock::now();
      if (fsync(fd) != 0) st = Fail(ConfinedError("sync", dir, tmp_rel, errno));
      sync_d = Clock::now() - s0;
    }
    if (st) EnterPhase(phase, "close");
    if (close(fd) != 0 && st) st = Fail(ConfinedError("close", dir, tmp_rel, errno));
    if (!st) return st;

    EnterPhase(phase, "replace");
    auto r0 = Clock::now();
    Status rs = RetryFileReplace([&]() -> Status {
      if (renameat(folder.fd(), tmp.c_str(), folder.fd(), base.c_str()) != 0)
        return Fail(ConfinedError("rename", dir, clean, errno));
      return Ok();
    });
    replace_d = Clock::now() - r0;
    if (!rs) return Fail(Wrap("replace protected configuration", rs.error()));
    renamed = true;
    return Ok();
  };

  Status result = run();
  auto total = Clock::now() - start;
  if (!result || total >= std::chrono::milliseconds(100)) {
    std::string key = Sha256Hex(AbsPath(JoinPath(dir.path(), clean))).substr(0, 16);
    LOG_WARN(
        "[storage] atomic snapshot completed (pid={}, path_key={}, bytes={}, phase={}, "
        "sync_ms={}, replace_ms={}, total_ms={}, error={})",
        getpid(), key, data.size(), phase, Ms(sync_d), Ms(replace_d), Ms(total),
        result ? std::string("<nil>") : InnermostText(result.error()));
  }
  return result;
}

Result<std::string> ReadPrivateFile(const std::string& path, ReadOptions opts) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the reader; it is refused below.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (opts.no_follow ? O_NOFOLLOW : 0));
  if (fd < 0) return Fail(SysError("open", path, errno));
  std::string out;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return Fail(SysError("stat", path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Fail(SysError("read", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return Fail(SysError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace tolv
