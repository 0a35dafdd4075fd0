// The process's limit on open file descriptors.
#pragma once

#include <cstdint>

#include "platform/sys_result.h"

namespace tolv::platform {

// The soft and hard RLIMIT_NOFILE of this process (RLIM_INFINITY as UINT64_MAX).
struct OpenFileLimit {
  uint64_t soft = 0;
  uint64_t hard = 0;
};

// The current limit, or the errno of getrlimit.
SysResult<OpenFileLimit> GetOpenFileLimit();

// Raises the soft limit to the hard one (an unlimited hard limit: to /proc/sys/fs/nr_open, the
// most the kernel grants). Returns the limit in force afterwards; on failure the errno of
// setrlimit, with the limit unchanged.
SysResult<OpenFileLimit> RaiseOpenFileLimit();

}  // namespace tolv::platform
