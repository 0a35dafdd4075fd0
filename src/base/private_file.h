// Atomic private file writing: temporary ".private-*" file (0600), fsync, rename over target.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/seam.h"

namespace tolv {

// Atomically replaces the file at `path` with `data`. Missing folders are created with mode
// 0700; the file ends with mode 0600. On failure the previous content stays in place and no
// temporary file is left behind. A symbolic link at `path` is replaced, never followed.
// A rename failure is wrapped as "replace protected configuration: ...".
Status WritePrivateFile(const std::string& path, std::string_view data);
struct ReadOptions {
  // Refuse a symbolic link at the path itself (ELOOP) instead of following it.
  bool no_follow = false;
};
// Reads the whole regular file (no locks). Anything else (a folder, a FIFO, a device) is
// refused without blocking.
Result<std::string> ReadPrivateFile(const std::string& path, ReadOptions opts = {});
// Runs the final replacement step of an atomic write exactly once and returns its result.
Status RetryFileReplace(const std::function<Status()>& replace);
// Creates `dir` and its missing parents with mode 0700; existing folders keep their modes.
Status EnsurePrivateDir(const std::string& dir);

// The writer's test seam. `enter_phase` is called with the phase name ("write", "sync",
// "close", "replace") as WritePrivateFile enters it; it does nothing by default. Not for
// production use.
struct PrivateFileHooks {
  std::function<void(std::string_view phase)> enter_phase = [](std::string_view) {};
};
Seam<PrivateFileHooks>& PrivateFileSeam();

}  // namespace tolv
