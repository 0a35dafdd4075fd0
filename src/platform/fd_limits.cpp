#include "platform/fd_limits.h"

#include <sys/resource.h>

#include <cerrno>
#include <fstream>

namespace tolv::platform {
namespace {

uint64_t FromRlim(rlim_t v) { return v == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(v); }

// The kernel's ceiling for any descriptor limit; 0 when it cannot be read.
uint64_t KernelNrOpen() {
  std::ifstream in("/proc/sys/fs/nr_open");
  uint64_t n = 0;
  if (!(in >> n)) return 0;
  return n;
}

}  // namespace

SysResult<OpenFileLimit> GetOpenFileLimit() {
  struct rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::unexpected(errno);
  return OpenFileLimit{FromRlim(rl.rlim_cur), FromRlim(rl.rlim_max)};
}

SysResult<OpenFileLimit> RaiseOpenFileLimit() {
  struct rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::unexpected(errno);
  rlim_t target = rl.rlim_max;
  if (target == RLIM_INFINITY) {
    // setrlimit refuses a soft limit above nr_open even when the hard one is unlimited.
    uint64_t nr_open = KernelNrOpen();
    if (nr_open == 0) return OpenFileLimit{FromRlim(rl.rlim_cur), FromRlim(rl.rlim_max)};
    target = static_cast<rlim_t>(nr_open);
  }
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < target) {
    struct rlimit raised = rl;
    raised.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) return std::unexpected(errno);
    rl = raised;
  }
  return OpenFileLimit{FromRlim(rl.rlim_cur), FromRlim(rl.rlim_max)};
}

}  // namespace tolv::platform
