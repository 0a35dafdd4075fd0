// Anonymous in-memory files, for libraries that read their data only from a path.
#pragma once

#include <string>
#include <string_view>

#include "platform/sys_result.h"
#include "platform/unique_fd.h"

namespace tolv::platform {

// A file that lives only in memory and holds `data`; it goes away when the descriptor closes.
// Fails with errno when the kernel refuses it or the write is short.
SysResult<UniqueFd> MemoryFile(const char* name, std::string_view data);

// A path under which this process can open `fd` again (/proc/self/fd/N).
std::string FdPath(const UniqueFd& fd);

}  // namespace tolv::platform
