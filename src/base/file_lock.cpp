#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tolv {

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

LockFile::LockFile(LockFile&& o) noexcept : fd_(o.fd_), locked_(o.locked_) {
  o.fd_ = -1;
  o.locked_ = false;
}

LockFile& LockFile::operator=(LockFile&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    locked_ = o.locked_;
    o.fd_ = -1;
    o.locked_ = false;
  }
  return *this;
}

Result<LockFile> LockFile::Open(const std::string& path, int mode) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError("open", path, errno));
  LockFile lf;
  lf.fd_ = fd;
  return lf;
}

LockFile LockFile::Adopt(int fd) {
  LockFile lf;
  lf.fd_ = fd;
  return lf;
}

Status LockFile::Acquire(int retries, int interval_ms) {
  for (int i = 0;; ++i) {
    Status st = TryLockFile(fd_);
    if (st) {
      locked_ = true;
      return Ok();
    }
    if (!Is(st.error(), kErrWouldBlock) || i >= retries) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
}

void LockFile::Close() {
  if (fd_ >= 0) {
    if (locked_) flock(fd_, LOCK_UN);
    close(fd_);
  }
  fd_ = -1;
  locked_ = false;
}

}  // namespace tolv
