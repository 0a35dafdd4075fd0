#include "platform/fd_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>

namespace tolv::platform {

SysResult<void> WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // Only possible for odd devices; retrying would spin.
    if (n == 0) return std::unexpected(EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

SysResult<size_t> ReadSome(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

SysResult<std::string> ReadAll(int fd, size_t max_bytes) {
  std::string out;
  // A regular file says how much to expect, which spares the regrowth of the buffer.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<size_t>(st.st_size) <= max_bytes)
    out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    auto n = ReadSome(fd, buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    if (*n > max_bytes - out.size()) return std::unexpected(EFBIG);
    out.append(buf, *n);
  }
}

}  // namespace tolv::platform
