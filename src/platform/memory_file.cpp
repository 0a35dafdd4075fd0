#include "platform/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/fd_io.h"

namespace tolv::platform {

SysResult<UniqueFd> MemoryFile(const char* name, std::string_view data) {
  UniqueFd fd(memfd_create(name, MFD_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  if (auto st = WriteAll(fd.get(), data); !st) return std::unexpected(st.error());
  return fd;
}

std::string FdPath(const UniqueFd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

void ReleaseFilePages(std::string_view bytes) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(bytes.data());
  const uintptr_t from = (begin + page - 1) & ~(page - 1);
  const uintptr_t to = (begin + bytes.size()) & ~(page - 1);
  if (bytes.empty() || to <= from) return;
  // Clean pages of a private file mapping are dropped, not lost: a later read faults them in
  // from the page cache or the file.
  (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace tolv::platform
