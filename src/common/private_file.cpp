/*
 * Replaces a file by filling a temporary one beside it, syncing that and renaming it over the
 * target, so a reader finds either the old content or the new, not a mixture. In WritePrivateFile
 * a lambda does the work and keeps `phase` and the timings current; the code after it turns them
 * into a log line when the write failed or was slow. ReadPrivateFile returns a whole file as a
 * string.
 */
#include "common/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "common/hash.h"
#include "logging/log.h"

namespace tolv {
namespace {

// Creates `dir` and its missing parents with mode 0700; existing folders keep their modes.
Status MkdirAllPrivate(const std::string& dir) {
  // A bare file name has no parent path; the working directory is then used and nothing needs
  // creating.
  if (dir.empty()) return Ok();
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Fail(SysError("mkdir", dir, ENOTDIR));
  }
  auto parent = std::filesystem::path(dir).parent_path().string();
  // The root folder is its own parent, so the comparison ends the recursion there.
  if (!parent.empty() && parent != dir) TOLV_CHECK(MkdirAllPrivate(parent));
  // EEXIST means that the entry appeared after the stat above, which is accepted.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(SysError("mkdir", dir, errno));
  return Ok();
}

// Follows the causes down to the first failure, dropping the wrapping texts for the log line.
Error Innermost(Error e) {
  while (!e.cause().empty()) e = e.cause();
  return e;
}

int64_t Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

// Calls `replace` exactly once and returns its result; nothing is repeated here.
Status RetryFileReplace(const std::function<Status()>& replace) { return replace(); }

Status WritePrivateFile(const std::string& path, std::string_view data) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  const char* phase = "prepare";
  Clock::duration sync_d{}, replace_d{};
  Error failure;

  auto run = [&]() -> Status {
    std::string dir = std::filesystem::path(path).parent_path().string();
    TOLV_CHECK(MkdirAllPrivate(dir));
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      // The temporary file shares the target's folder because rename cannot cross file systems.
      tmp = (dir.empty() ? std::string() : dir + "/") + ".private-" + RandomHex(8);
      // O_EXCL turns a name already in use into EEXIST, and the loop then draws another random
      // name, up to 100 times. Other errors end the call at once.
      fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0 && errno != EEXIST) return Fail(SysError("open", tmp, errno));
    }
    if (fd < 0) return Fail(SysError("open", tmp, EEXIST));
    // Removes the temporary file on every return below. After a successful rename that name no
    // longer exists, so the unlink fails without effect.
    struct Cleanup {
      std::string& p;
      ~Cleanup() { unlink(p.c_str()); }
    } cleanup{tmp};

    phase = "write";
    Status st = Ok();
    // The umask can take bits away from the mode given to open; fchmod sets exactly 0600.
    if (fchmod(fd, 0600) != 0) st = Fail(SysError("chmod", tmp, errno));
    // A write may take fewer bytes than asked: if 4 of 10 are written, the next round starts at
    // offset 4 with 6 left.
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
      phase = "sync";
      auto s0 = Clock::now();
      // The content must reach the disk before the rename, or a crash could leave the target name
      // on an incomplete file.
      if (fsync(fd) != 0) st = Fail(SysError("sync", tmp, errno));
      sync_d = Clock::now() - s0;
    }
    if (st) phase = "close";
    // The descriptor is closed after a failure too, but an earlier error is not overwritten.
    if (close(fd) != 0 && st) st = Fail(SysError("close", tmp, errno));
    if (!st) return st;

    phase = "replace";
    auto r0 = Clock::now();
    Status rs = RetryFileReplace([&]() -> Status {
      if (rename(tmp.c_str(), path.c_str()) != 0) return Fail(SysError("rename", path, errno));
      return Ok();
    });
    replace_d = Clock::now() - r0;
    if (!rs) return Fail(Wrap("replace protected configuration", rs.error()));
    return Ok();
  };

  Status result = run();
  if (!result) failure = result.error();
  auto total = Clock::now() - start;
  // Quick successes stay silent. The text says "completed" for failures as well, so read `phase`
  // and `error` for the outcome.
  if (!result || total >= std::chrono::milliseconds(100)) {
    std::string clean = std::filesystem::path(path).lexically_normal().string();
    // The key comes from the normalised path, so "/a/./b" and "/a/b" get the same 16 hex digits.
    std::string key = Sha256Hex(clean).substr(0, 16);
    LOG_WARN(
        "[storage] atomic snapshot completed (pid={}, path_key={}, bytes={}, phase={}, "
        "sync_ms={}, replace_ms={}, total_ms={}, error={})",
        getpid(), key, data.size(), phase, Ms(sync_d), Ms(replace_d), Ms(total),
        failure.empty() ? std::string("<nil>") : Innermost(failure).message());
  }
  return result;
}

Result<std::string> ReadPrivateFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  std::string out;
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
