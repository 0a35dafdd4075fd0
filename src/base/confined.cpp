#include "base/confined.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/path_util.h"

namespace tolv {

Result<platform::ConfinedDir> OpenConfinedRoot(const std::string& root) {
  auto d = platform::ConfinedDir::Open(root);
  if (!d) return Fail(SysError("open", root, d.error()));
  return std::move(*d);
}

Error ConfinedError(std::string_view op, const platform::ConfinedDir& dir, std::string_view rel,
                    int errnum) {
  std::string path = JoinPath(dir.path(), rel);
  // EXDEV's own text ("cross-device link") would mislead here.
  if (errnum == EXDEV) return Error(fmt::format("{} {}: path escapes from parent", op, path));
  return SysError(op, path, errnum);
}

Status ConfinedStatus(int errnum, std::string_view op, const platform::ConfinedDir& dir,
                      std::string_view rel) {
  if (errnum == 0) return Ok();
  return Fail(ConfinedError(op, dir, rel, errnum));
}

Result<std::string> ReadConfinedFile(const platform::ConfinedDir& dir, std::string_view rel) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the reader; it is refused below.
  auto opened = dir.OpenFile(rel, O_RDONLY | O_NONBLOCK);
  if (!opened) return Fail(ConfinedError("open", dir, rel, opened.error()));
  int fd = *opened;
  auto fail = [&](int errnum) {
    close(fd);
    return Fail(ConfinedError("read", dir, rel, errnum));
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

}  // namespace tolv
