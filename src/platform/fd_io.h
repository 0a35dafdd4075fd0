// Whole-buffer reads and writes on a file descriptor, safe against signals and short writes.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "platform/sys_result.h"

namespace tolv::platform {

// Writes all of `data` to `fd`, resuming after interrupted and short writes. On failure the
// errno of the failing write (a write that moves nothing is EIO); some prefix of `data` may
// have been written by then.
SysResult<void> WriteAll(int fd, std::string_view data);

// Reads up to `size` bytes into `buf`, resuming after an interrupted read: the count read
// (0 at the end of the file) or the errno of the failing read. For streaming a file that is
// too large to hold whole.
SysResult<size_t> ReadSome(int fd, char* buf, size_t size);

// Reads `fd` to its end, resuming after interrupted reads. EFBIG once more than `max_bytes`
// would be read (nothing is returned then); otherwise the errno of the failing read.
SysResult<std::string> ReadAll(int fd, size_t max_bytes = std::numeric_limits<size_t>::max());

}  // namespace tolv::platform
