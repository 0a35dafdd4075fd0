// Starting helper programs of the desktop (the opener, the file manager) without waiting for
// them, and the session bus call that asks the file manager to show items.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "platform/sys_result.h"

namespace tolv::platform {

// Starts `argv` (argv[0] looked up in PATH when it has no "/") as a child with standard
// input, output and error on /dev/null, this process's environment, an empty signal mask, the
// default signal actions and a process group of its own. No shell is involved: every element
// reaches the child as one argument. A background thread waits for the child, so it leaves no
// zombie; its exit status is ignored. Returns the child's pid, or the errno of the start
// (ENOENT for a program not found).
SysResult<pid_t> SpawnDetached(const std::vector<std::string>& argv);

// Asks the session's file manager to show the absolute `paths` selected in their folders
// (org.freedesktop.FileManager1.ShowItems), giving up after `timeout`. No bus is started when
// none runs. Ok once the file manager accepted the call; otherwise the bus's error text.
std::expected<void, std::string> ShowItemsInFileManager(const std::vector<std::string>& paths,
                                                        std::chrono::milliseconds timeout);

}  // namespace tolv::platform
