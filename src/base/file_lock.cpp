#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace tolv::base {

Status TryLockFile(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Ok();
  return Fail(SysError("flock", "", errno));
}

Status TrySharedLockFile(int fd) {
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) return Ok();
  return Fail(SysError("flock", "", errno));
}

bool VaultLockContended(const Error& err) { return Is(err, kErrWouldBlock); }

Status UnlockFile(int fd) {
  if (flock(fd, LOCK_UN) == 0) return Ok();
  return Fail(SysError("flock", "", errno));
}

LockFile::~LockFile() { Close(); }

LockFile::LockFile(LockFile&& o) noexcept
    : fd_(std::move(o.fd_)), locked_(std::exchange(o.locked_, false)) {}

LockFile& LockFile::operator=(LockFile&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = std::move(o.fd_);
    locked_ = std::exchange(o.locked_, false);
  }
  return *this;
}

Result<LockFile> LockFile::Open(const std::string& path, int mode) {
  platform::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
  if (!fd) return Fail(SysError("open", path, errno));
  return Adopt(std::move(fd));
}

LockFile LockFile::Adopt(platform::UniqueFd fd) {
  LockFile lf;
  lf.fd_ = std::move(fd);
  return lf;
}

Status LockFile::Acquire(int retries, int interval_ms) {
  for (int i = 0;; ++i) {
    Status st = TryLockFile(fd_.get());
    if (st) {
      locked_ = true;
      return Ok();
    }
    if (!Is(st.error(), kErrWouldBlock) || i >= retries) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
}

void LockFile::Close() {
  if (fd_ && locked_) flock(fd_.get(), LOCK_UN);
  fd_.reset();
  locked_ = false;
}

}  // namespace tolv::base
