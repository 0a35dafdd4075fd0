#include "base/private_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>

#include "base/confined.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "logging/log.h"
#include "platform/fd_io.h"
#include "platform/process_start.h"
#include "platform/unique_fd.h"

namespace tolv::base {
namespace {

using Clock = std::chrono::steady_clock;

// What the diagnostic line reports of one write.
struct Trace {
  const char* phase = "prepare";
  Clock::duration sync{};
  Clock::duration replace{};
  int errnum = 0;  // errno of the failed step, when a system call failed

  void Enter(const char* next) {
    phase = next;
    PrivateFileSeam()->enter_phase(next);
  }
};

std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The message of the innermost error; for a system error just the system's text, so that the
// diagnostic line never carries a file path.
std::string InnermostText(Error e, int errnum) {
  if (errnum == EXDEV) return "path escapes from parent";
  if (errnum != 0) return std::strerror(errnum);
  while (!e.cause().empty()) e = e.cause();
  if (int inner = ErrnoOf(e)) return std::strerror(inner);
  return e.message();
}

int64_t Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

Error StepError(Trace& trace, std::string_view op, const platform::ConfinedDir& dir,
                std::string_view name, int errnum) {
  trace.errnum = errnum;
  return ConfinedError(op, dir, name, errnum);
}

// Replaces `base`, a single name in the folder `parent`, with `data`. Every step goes through
// the folder's handle, so the folder cannot be swapped for another between them.
//
// Crash safety: until the rename the target is untouched and only the temporary name exists;
// the data is on disk before the rename, so the name never points at a partial file; the
// rename itself is atomic. A crash before it leaves the old file, after it the new one.
// A fresh temporary name. Uniqueness is all it needs (the create is exclusive and retried), so
// a generator seeded once per thread from the system's random source stands in for a draw
// from it on every write, which cost more than the rest of a small write's work.
// A child of fork seeds its own, so that it does not draw its parent's names.
std::string TempName() {
  thread_local pid_t seeded_in = 0;
  thread_local std::mt19937_64 gen;
  if (pid_t me = getpid(); me != seeded_in) {
    std::random_device dev;
    std::seed_seq seed{dev(), dev(), dev(), dev()};
    gen.seed(seed);
    seeded_in = me;
  }
  return fmt::format("{}{:016x}", kPrivateTempPrefix, gen());
}

Status ReplaceIn(const platform::ConfinedDir& parent, const std::string& base,
                 std::string_view data, const WriteOptions& opts, Trace& trace) {
  std::string tmp;
  platform::UniqueFd fd;
  for (int attempt = 0; !fd; ++attempt) {
    tmp = TempName();
    auto opened = parent.OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (opened) {
      fd = std::move(*opened);
    } else if (opened.error() != EEXIST || attempt == 99) {
      return Fail(StepError(trace, "open", parent, tmp, opened.error()));
    }
  }
  // From here the temporary name goes away on every way out but a successful rename.
  bool renamed = false;
  struct Cleanup {
    const platform::ConfinedDir& dir;
    const std::string& name;
    const bool& renamed;
    ~Cleanup() {
      if (!renamed) (void)dir.Unlink(name);
    }
  } cleanup{parent, tmp, renamed};

  trace.Enter("write");
  if (fchmod(fd.get(), opts.mode) != 0) return Fail(StepError(trace, "chmod", parent, tmp, errno));
  if (auto w = platform::WriteAll(fd.get(), data); !w)
    return Fail(StepError(trace, "write", parent, tmp, w.error()));
  trace.Enter("sync");
  auto s0 = Clock::now();
  int sync_rc = fsync(fd.get());
  trace.sync = Clock::now() - s0;
  if (sync_rc != 0) return Fail(StepError(trace, "sync", parent, tmp, errno));
  trace.Enter("close");
  if (int err = fd.Close(); err != 0) return Fail(StepError(trace, "close", parent, tmp, err));

  trace.Enter("replace");
  auto r0 = Clock::now();
  int rc = parent.Rename(tmp, base);
  trace.replace = Clock::now() - r0;
  if (rc != 0)
    return Fail(
        Wrap("replace protected configuration", StepError(trace, "rename", parent, base, rc)));
  renamed = true;

  if (opts.sync_dir) {
    trace.Enter("sync_dir");
    if (fsync(parent.fd()) != 0) return Fail(StepError(trace, "sync", parent, "", errno));
  }
  return Ok();
}

// Runs one write and logs the diagnostic line when it failed or took 100 ms or more.
Status Traced(const std::string& abs_path, size_t bytes,
              const std::function<Status(Trace&)>& write) {
  auto start = Clock::now();
  Trace trace;
  Status result = write(trace);
  auto total = Clock::now() - start;
  if (!result || total >= std::chrono::milliseconds(100)) {
    std::string key = PathKey(abs_path);
    LOG_WARN(
        "[storage] atomic snapshot completed (pid={}, path_key={}, bytes={}, phase={}, "
        "sync_ms={}, replace_ms={}, total_ms={}, error={})",
        getpid(), key, bytes, trace.phase, Ms(trace.sync), Ms(trace.replace), Ms(total),
        result ? std::string("<nil>") : QuoteText(InnermostText(result.error(), trace.errnum)));
  }
  return result;
}

}  // namespace

Result<std::string> KeepAside(const std::string& path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string kept = path + ".corrupt-" + stamp;
  struct stat st;
  for (int n = 2; lstat(kept.c_str(), &st) == 0; ++n)
    kept = path + ".corrupt-" + stamp + "-" + std::to_string(n);
  if (std::rename(path.c_str(), kept.c_str()) != 0) return Fail(SysError("rename", path, errno));
  return kept;
}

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

Seam<PrivateFileHooks>& PrivateFileSeam() {
  // Never destroyed: writers on other threads may still run while the process exits.
  static auto* seam = new Seam<PrivateFileHooks>(PrivateFileHooks{});
  return *seam;
}

Status WritePrivateFile(const std::string& path, std::string_view data, WriteOptions opts) {
  return Traced(AbsPath(path), data.size(), [&](Trace& trace) -> Status {
    // The folder is reached the ordinary way (links included); only the last name is
    // handled beneath it.
    std::string dir = DirOf(path);
    TOLV_CHECK(EnsurePrivateDir(dir));
    std::string folder = dir.empty() ? "." : dir;
    auto parent = platform::ConfinedDir::Open(folder);
    if (!parent) {
      trace.errnum = parent.error();
      return Fail(SysError("open", folder, parent.error()));
    }
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return ReplaceIn(*parent, base, data, opts, trace);
  });
}

Status WritePrivateFile(const platform::ConfinedDir& dir, std::string_view rel,
                        std::string_view data, WriteOptions opts) {
  return Traced(AbsPath(JoinPath(dir.path(), rel)), data.size(), [&](Trace& trace) -> Status {
    std::string clean = CleanPath(rel);
    if (IsAbsPath(clean) || clean == ".." || clean.starts_with("../"))
      return Fail(StepError(trace, "open", dir, rel, EXDEV));
    // The confined folder itself cannot be replaced by a file.
    if (clean == ".") return Fail(StepError(trace, "open", dir, rel, EINVAL));
    std::string base = BaseName(clean);
    std::string folder = DirName(clean);
    const platform::ConfinedDir* parent = &dir;
    platform::ConfinedDir sub;
    if (folder != ".") {
      // The folder is mostly there already: one walk opens it, and only when that fails is it
      // made and opened again, which also gives the error as before.
      auto opened = dir.OpenDir(folder);
      if (!opened) {
        if (int rc = dir.MkdirAll(folder, opts.dir_mode); rc != 0)
          return Fail(StepError(trace, "mkdir", dir, folder, rc));
        opened = dir.OpenDir(folder);
        if (!opened) return Fail(StepError(trace, "open", dir, folder, opened.error()));
      }
      sub = std::move(*opened);
      parent = &sub;
    }
    return ReplaceIn(*parent, base, data, opts, trace);
  });
}

Result<std::string> ReadPrivateFile(const std::string& path, ReadOptions opts) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the reader; it is refused below.
  platform::UniqueFd fd(
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (opts.no_follow ? O_NOFOLLOW : 0)));
  if (!fd) return Fail(SysError("open", path, errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Fail(SysError("stat", path, errno));
  if (!S_ISREG(st.st_mode))
    return Fail(SysError("read", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  auto data = platform::ReadAll(fd.get());
  if (!data) return Fail(SysError("read", path, data.error()));
  return std::move(*data);
}

int RemoveStaleTemporaries(const std::string& dir, std::string_view prefix) {
  auto root = platform::ConfinedDir::Open(dir);
  if (!root) return 0;
  auto names = root->List("");
  if (!names) return 0;
  const std::time_t started = platform::ProcessStartTime();
  int removed = 0;
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix)) continue;
    auto st = root->Lstat(name);
    // Only what is older than this process: a writer of ours may be using a newer one.
    if (!st || st->st_mtime >= started) continue;
    if (root->RemoveAll(name) == 0) ++removed;
  }
  if (removed > 0) {
    LOG_INFO("[storage] removed {} stale temporary entr{} (dir_key={})", removed,
             removed == 1 ? "y" : "ies", PathKey(dir));
  }
  return removed;
}

}  // namespace tolv::base
