#include "platform/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace tolv::platform {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() noexcept {
  if (fd_ < 0) return 0;
  int rc = ::close(release());
  // EINTR: the descriptor is gone all the same and a retry could close someone else's.
  if (rc != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace tolv::platform
