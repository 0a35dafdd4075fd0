#include "base/confined.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/path_util.h"
#include "platform/fd_io.h"

namespace tolv::base {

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

namespace {

// `rel` opened for reading when it is a regular file, with its status.
struct OpenedFile {
  platform::UniqueFd fd;
  struct stat st;
};
Result<OpenedFile> OpenRegularFile(const platform::ConfinedDir& dir, std::string_view rel) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the reader; it is refused below.
  auto fd = dir.OpenFile(rel, O_RDONLY | O_NONBLOCK);
  if (!fd) return Fail(ConfinedError("open", dir, rel, fd.error()));
  OpenedFile out{std::move(*fd), {}};
  if (fstat(out.fd.get(), &out.st) != 0) return Fail(ConfinedError("stat", dir, rel, errno));
  if (!S_ISREG(out.st.st_mode))
    return Fail(ConfinedError("read", dir, rel, S_ISDIR(out.st.st_mode) ? EISDIR : EINVAL));
  return out;
}

}  // namespace

Result<std::string> ReadConfinedFile(const platform::ConfinedDir& dir, std::string_view rel) {
  auto file = TOLV_TRY(OpenRegularFile(dir, rel));
  auto data = platform::ReadAll(file.fd.get());
  if (!data) return Fail(ConfinedError("read", dir, rel, data.error()));
  return std::move(*data);
}

Result<FilePrefix> ReadConfinedFilePrefix(const platform::ConfinedDir& dir, std::string_view rel,
                                          size_t max_bytes) {
  auto file = TOLV_TRY(OpenRegularFile(dir, rel));
  const struct stat& st = file.st;
  FilePrefix out;
  out.size = st.st_size;
  // Sized from the file so that the buffer is allocated once; a file that grows meanwhile
  // still stops at the limit.
  out.data.reserve(std::min(max_bytes, static_cast<size_t>(std::max<off_t>(st.st_size, 0))));
  constexpr size_t kChunk = size_t{1} << 16;
  while (out.data.size() < max_bytes) {
    size_t old = out.data.size();
    size_t want = std::min(kChunk, max_bytes - old);
    out.data.resize(old + want);
    auto got = platform::ReadSome(file.fd.get(), out.data.data() + old, want);
    if (!got) return Fail(ConfinedError("read", dir, rel, got.error()));
    out.data.resize(old + *got);
    if (*got == 0) break;
  }
  return out;
}

}  // namespace tolv::base
