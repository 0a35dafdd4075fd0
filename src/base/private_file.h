// Atomic file writing: temporary ".private-*" file, fsync, rename over target; whole-file reads.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/seam.h"
#include "platform/confined_dir.h"

namespace tolv::base {

// How WritePrivateFile leaves the file. Fields may be added; the ones here keep their names
// and order, so designated initialisers written against them stay valid.
struct WriteOptions {
  // Permission bits of the new file, set on the temporary file before any data (the umask
  // does not apply).
  mode_t mode = 0600;
  // After the rename, fsync the folder holding the file, so the new name itself survives a
  // power loss. A failure there is returned, but the new content is in place by then.
  bool sync_dir = false;
  // Permission bits of the missing folders the writer beneath a ConfinedDir creates (the
  // umask applies).
  mode_t dir_mode = 0700;
};

// Atomically replaces the file at `path` with `data`. Missing folders are created with mode
// 0700 (links among the folders are followed); the file ends with `opts.mode`. On failure the
// previous content stays in place and no temporary file is left behind. A symbolic link at
// `path` is replaced, never followed. A rename failure is wrapped as
// "replace protected configuration: ...". A failed or slow (100 ms or more) write logs one
// WARN line that names no path.
Status WritePrivateFile(const std::string& path, std::string_view data, WriteOptions opts = {});

// The same beneath `dir`: `rel` and its missing parent folders (created with `opts.dir_mode`) are
// resolved as ConfinedDir resolves names, so no link on the way is followed (ELOOP) and
// nothing outside `dir` is reached (EXDEV); a link at `rel` itself is replaced. The temporary
// file is created exclusively in the folder of `rel`, reached once and then used by its
// handle for the create, the rename and the folder fsync. Errors name `dir.path()/rel`.
Status WritePrivateFile(const platform::ConfinedDir& dir, std::string_view rel,
                        std::string_view data, WriteOptions opts = {});

struct ReadOptions {
  // Refuse a symbolic link at the path itself (ELOOP) instead of following it.
  bool no_follow = false;
};
// Reads the whole regular file (no locks). Anything else (a folder, a FIFO, a device) is
// refused without blocking.
Result<std::string> ReadPrivateFile(const std::string& path, ReadOptions opts = {});
// Creates `dir` and its missing parents with mode 0700; existing folders keep their modes.
Status EnsurePrivateDir(const std::string& dir);

// Renames the file at `path` to "<path>.corrupt-<UTC time>" (with "-2", "-3", … when that name
// is taken), so a damaged file the program must replace is kept for the user. Returns the kept
// path; on failure the file is where it was. A link is renamed as itself.
Result<std::string> KeepAside(const std::string& path);

// The name prefix of the writer's temporary files.
inline constexpr std::string_view kPrivateTempPrefix = ".private-";

// Removes what an earlier process left in the folder `dir` when it was killed mid-write: the
// entries whose name begins with `prefix` and that were last changed before this process
// started. Never follows a link (a link is removed as itself, a folder with what it holds); a
// folder that cannot be opened or listed is left alone. Returns how many entries went.
int RemoveStaleTemporaries(const std::string& dir, std::string_view prefix);

// The writer's test seam. `enter_phase` is called with the phase name ("write", "sync",
// "close", "replace", then "sync_dir" when asked for) as WritePrivateFile enters it; it does
// nothing by default. Not for production use.
struct PrivateFileHooks {
  std::function<void(std::string_view phase)> enter_phase = [](std::string_view) {};
};
Seam<PrivateFileHooks>& PrivateFileSeam();

}  // namespace tolv::base
