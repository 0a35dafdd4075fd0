/*
 * Appends log data to a file, moves the file aside when it grows too large, and leaves compression
 * and clean-up to a worker thread. Writers hold mu_ while they open, rotate and write; a rotation
 * then sets a flag under mill_mu_ and wakes the worker. The worker rescans the directory on each
 * pass instead of keeping a list, so backups left by an earlier run are handled too. It uses only
 * the constant path and options, never mu_, so writers do not wait for compression.
 */
#include "logging/rotating_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/fd_io.h"

namespace tolv::logging {
namespace {

struct NameParts {
  std::string dir, stem, ext;  // "/d/tolv.log" -> "/d", "tolv", ".log"
};

// A bare "tolv.log" gets the directory "." and "/tolv.log" gets "/". A leading dot does not start
// an extension, so ".log" is all stem.
NameParts Split(const std::string& path) {
  NameParts p;
  auto slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  p.dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    p.stem = base;
  } else {
    p.stem = base.substr(0, dot);
    p.ext = base.substr(dot);
  }
  return p;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Every field has a fixed width, as in "2021-03-04T05-06-07.000089", so stamps have 26 characters
// and sort as text in order of local time. Expects a time after 1970.
std::string Stamp(int64_t micros) {
  time_t secs = static_cast<time_t>(micros / 1000000);
  struct tm tm;
  localtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:06}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros % 1000000);
}

// The local rotation time carried by a backup name, in Unix seconds; -1 when it has none.
int64_t ParseStamp(std::string_view s) {
  struct tm tm{};
  int us = 0;
  // Rejects names with anything extra around the stamp, such as a leftover ".gz.tmp" when the log
  // has no extension.
  if (s.size() != 26) return -1;
  std::string text(s);
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%6d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &us) != 7)
    return -1;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // Lets mktime work out whether daylight saving time applied.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

// One rotation, whichever of its two files exist. `when` has whole seconds and serves only the age
// limit.
struct Backup {
  int64_t when;
  std::string stamp;  // orders backups exactly, newest last when sorted ascending
  bool plain = false, gz = false;
};

// Compresses `src` into `dst` through `dst`.tmp; on success `src` is removed.
bool Compress(const std::string& src, const std::string& dst) {
  platform::UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return false;
  std::string tmp = dst + ".tmp";
  ::unlink(tmp.c_str());
  // O_EXCL refuses an existing name, which is why a temporary file left by an interrupted run is
  // unlinked first.
  platform::UniqueFd out(
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return false;
  // gzclose closes the descriptor it was given; `keep` lets us fsync afterwards.
  platform::UniqueFd keep(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
  gzFile gz = gzdopen(out.get(), "wb");
  // On success the gzip stream owns the descriptor and closes it; releasing it here prevents a
  // second close.
  if (gz) (void)out.release();
  bool ok = gz != nullptr && static_cast<bool>(keep);
  char buf[1 << 16];
  while (ok) {
    auto n = platform::ReadSome(in.get(), buf, sizeof buf);
    if (!n) ok = false;
    if (!n || *n == 0) break;
    if (gzwrite(gz, buf, static_cast<unsigned>(*n)) != static_cast<int>(*n)) ok = false;
  }
  // Runs even after an error, to free the stream. It also writes the last compressed data, so its
  // result counts towards success.
  if (gz && gzclose(gz) != Z_OK) ok = false;
  // Flushed to disk before the rename, so the final name appears, and the source goes, only after
  // the contents are stored.
  if (ok && ::fsync(keep.get()) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), dst.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  ::unlink(src.c_str());
  return true;
}

}  // namespace

RotatingFile::RotatingFile(std::string path, RotateOptions opts)
    : path_(std::move(path)), opts_(opts) {
  // No lock is needed yet, because the worker has not started.
  mill_pending_ = true;  // finish what a previous run may have left (uncompressed backups)
  worker_ = std::thread([this] { Worker(); });
}

RotatingFile::~RotatingFile() {
  {
    // Setting the flag under the lock keeps the worker from missing the wake-up between its test
    // and its wait. It finishes a pending pass before it returns.
    std::lock_guard lk(mill_mu_);
    stop_ = true;
  }
  mill_cv_.notify_all();
  worker_.join();
}

void RotatingFile::Write(std::string_view line) { (void)WriteData(line); }

std::string RotatingFile::WriteData(std::string_view data) {
  std::lock_guard lk(mu_);
  // True on the first write and after a failed reopen, so each later write tries again.
  if (!fd_) {
    if (auto err = OpenLocked(); !err.empty()) return err;
  }
  // With a limit of 100 and 90 bytes in the file, 10 more still fit but 11 cause a rotation. An
  // empty file is never rotated, so data larger than the limit is written whole.
  if (size_ > 0 && size_ + static_cast<int64_t>(data.size()) > opts_.max_bytes) {
    if (auto err = RotateLocked(); !err.empty()) return err;
  }
  if (auto w = platform::WriteAll(fd_.get(), data); !w)
    return fmt::format("write {}: {}", path_, std::strerror(w.error()));
  size_ += static_cast<int64_t>(data.size());
  return "";
}

std::string RotatingFile::OpenLocked() {
  fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd_) return fmt::format("open {}: {}", path_, std::strerror(errno));
  struct stat st;
  // An existing file is continued, so its present size counts towards the limit.
  size_ = ::fstat(fd_.get(), &st) == 0 ? st.st_size : 0;
  return "";
}

std::string RotatingFile::RotateLocked() {
  struct stat st;
  mode_t mode = ::fstat(fd_.get(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  fd_.reset();
  NameParts p = Split(path_);
  int64_t t = NowMicros();
  std::string backup;
  for (;; ++t) {  // two rotations in one microsecond must not share a name
    backup = Join(p.dir, p.stem + "-" + Stamp(t) + p.ext);
    struct stat b;
    // Both names must be free, since the worker may already have replaced the plain backup by its
    // archive.
    if (::lstat(backup.c_str(), &b) != 0 && ::lstat((backup + ".gz").c_str(), &b) != 0) break;
  }
  // A log file that someone has removed is no error; a fresh one is simply started. After other
  // failures the old file is reopened so that later writes can go on.
  if (::rename(path_.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
    std::string err = fmt::format("rotate {}: {}", path_, std::strerror(errno));
    OpenLocked();
    return err;
  }
  // The umask cuts the mode given to open, for example 0644 to 0600 under 077, so fchmod then sets
  // the exact bits of the old file.
  fd_.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
  if (!fd_) return fmt::format("open {}: {}", path_, std::strerror(errno));
  ::fchmod(fd_.get(), mode);
  size_ = 0;
  {
    std::lock_guard lk(mill_mu_);
    mill_pending_ = true;
  }
  mill_cv_.notify_all();
  return "";
}

void RotatingFile::WaitIdle() {
  std::unique_lock lk(mill_mu_);
  // Both flags are needed: pending is cleared when a pass starts, and busy covers the time until
  // it ends.
  mill_cv_.wait(lk, [&] { return !mill_pending_ && !mill_busy_; });
}

void RotatingFile::Worker() {
  // The file opens before the server blocks its stop signals in the main thread; a SIGTERM
  // delivered to this thread would end the process without the orderly shutdown.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock lk(mill_mu_);
  for (;;) {
    mill_cv_.wait(lk, [&] { return mill_pending_ || stop_; });
    if (!mill_pending_) return;  // stopping with nothing left to do
    // Cleared before the pass, so a rotation that happens meanwhile sets it again and causes
    // another pass.
    mill_pending_ = false;
    mill_busy_ = true;
    lk.unlock();
    Mill();
    lk.lock();
    mill_busy_ = false;
    mill_cv_.notify_all();
  }
}

// Deletes backups past the count or age limits, then compresses the remaining plain ones.
void RotatingFile::Mill() {
  NameParts p = Split(path_);
  std::string prefix = p.stem + "-";
  std::vector<Backup> backups;
  DIR* d = ::opendir(p.dir.c_str());
  if (!d) return;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    // Tested before the plain form because with an empty extension every name would also count as
    // plain.
    bool gz = name.ends_with(p.ext + ".gz");
    bool plain = !gz && name.ends_with(p.ext);
    if (!gz && !plain) continue;
    size_t tail = p.ext.size() + (gz ? 3 : 0);
    if (name.size() < prefix.size() + tail) continue;
    std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - tail);
    int64_t when = ParseStamp(stamp);
    // Leaves unrelated files alone: "tolv-notes.log" yields "notes", which is no stamp.
    if (when < 0) continue;
    // A plain copy and its archive share one entry and so count once against the limit.
    auto it = std::find_if(backups.begin(), backups.end(),
                           [&](const Backup& b) { return b.stamp == stamp; });
    if (it == backups.end()) it = backups.insert(backups.end(), Backup{when, stamp});
    (gz ? it->gz : it->plain) = true;
  }
  ::closedir(d);
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.stamp > b.stamp; });
  int64_t cutoff = NowMicros() / 1000000 - int64_t{opts_.max_age_days} * 86400;
  auto file_of = [&](const Backup& b, bool gz) {
    return Join(p.dir, prefix + b.stamp + p.ext + (gz ? ".gz" : ""));
  };
  for (size_t i = 0; i < backups.size(); ++i) {
    const Backup& b = backups[i];
    // The list is newest first, so with max_backups of 10 index 10, the eleventh, is the first to
    // go. A max_age_days of 0 turns the age limit off.
    bool drop =
        static_cast<int>(i) >= opts_.max_backups || (opts_.max_age_days > 0 && b.when < cutoff);
    if (drop) {
      if (b.plain) ::unlink(file_of(b, false).c_str());
      if (b.gz) ::unlink(file_of(b, true).c_str());
    } else if (b.plain && b.gz) {
      ::unlink(file_of(b, false).c_str());  // compressed before, the plain copy outlived it
    } else if (b.plain) {
      // The result is ignored because a failure keeps the plain backup, which the next pass tries
      // again.
      Compress(file_of(b, false), file_of(b, true));
    }
  }
}

}  // namespace tolv::logging
