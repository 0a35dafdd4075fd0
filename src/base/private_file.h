// Atomic private file writing: temporary ".private-*" file (0600), fsync, rename over target.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/confined_dir.h"

namespace tolv {

// Atomically replaces the file at `path` with `data`. Missing folders are created with mode
// 0700; the file ends with mode 0600. On failure the previous content stays in place and no
// temporary file is left behind. A symbolic link at `path` is replaced, never followed.
// A rename failure is wrapped as "replace protected configuration: ...".
Status WritePrivateFile(const std::string& path, std::string_view data);
struct PrivateWriteOptions {
  // Mode of the folders created for missing parents.
  mode_t dir_mode = 0700;
};
// The same atomic replacement of `rel` beneath `dir`, with every step resolved beneath it: a
// symbolic link or ".." climbing out anywhere on the way fails (ELOOP, EXDEV) and writes
// nothing, even when a folder is swapped for a link while the write runs. Missing folders
// are created with `opts.dir_mode`; a link at `rel` itself is replaced, never followed.
// Errors name `dir.path()` joined with `rel`.
Status WritePrivateFile(const platform::ConfinedDir& dir, std::string_view rel,
                        std::string_view data, PrivateWriteOptions opts = {});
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

// Test seam: when set, called with the phase name ("write", "sync", "close", "replace") as
// WritePrivateFile enters it. Not for production use.
void SetPrivateFilePhaseHook(std::function<void(std::string_view phase)> hook);

}  // namespace tolv
