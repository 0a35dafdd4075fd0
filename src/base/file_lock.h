// Advisory whole-file locks between processes (flock: one per open file description).
#pragma once

#include <string>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace tolv::base {

// Tries the exclusive lock on `fd` without blocking. Ok when taken; kErrWouldBlock when
// another holder has it; any other error as is.
Status TryLockFile(int fd);
// Tries the shared lock on `fd` without blocking; errors as TryLockFile.
Status TrySharedLockFile(int fd);
// True when `err` says another holder has the lock (would-block), not some other failure.
bool VaultLockContended(const Error& err);
// Releases the lock on `fd`.
Status UnlockFile(int fd);

// An open lock file (created with `mode` when missing) and whether this object holds its
// lock. Closing releases the lock.
class LockFile {
 public:
  LockFile() = default;
  ~LockFile();
  LockFile(LockFile&& o) noexcept;
  LockFile& operator=(LockFile&& o) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens (creating with `mode`) the file read-write; takes no lock.
  static Result<LockFile> Open(const std::string& path, int mode = 0600);
  // Takes ownership of an already open descriptor; takes no lock.
  static LockFile Adopt(platform::UniqueFd fd);
  // Tries the lock up to 1 + `retries` times, `interval_ms` apart. kErrWouldBlock when still
  // refused.
  Status Acquire(int retries = 0, int interval_ms = 10);
  // Releases the lock and closes the file.
  void Close();
  int fd() const { return fd_.get(); }
  bool locked() const { return locked_; }

 private:
  platform::UniqueFd fd_;
  bool locked_ = false;
};

}  // namespace tolv::base
