#include "platform/memory_file.h"

#include <sys/mman.h>

#include <cerrno>

#include "platform/fd_io.h"

namespace tolv::platform {

SysResult<UniqueFd> MemoryFile(const char* name, std::string_view data) {
  UniqueFd fd(memfd_create(name, MFD_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  if (auto st = WriteAll(fd.get(), data); !st) return std::unexpected(st.error());
  return fd;
}

std::string FdPath(const UniqueFd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

}  // namespace tolv::platform
