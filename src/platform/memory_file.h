// Anonymous in-memory files, for libraries that read their data only from a path, and the
// release of resident pages of read-only data mapped from a file.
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

// Lets the kernel take back this process's resident pages of the whole pages inside `bytes`;
// touching them again reads them back from their file. Only for read-only data mapped from a
// file, such as files packed into the executable: on writable or anonymous memory the contents
// would be lost. Best effort: a refusal changes nothing.
void ReleaseFilePages(std::string_view bytes);

}  // namespace tolv::platform
