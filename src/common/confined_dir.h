// A folder handle beneath which every name is resolved; names escaping it are refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tolv {

// An open folder. Relative names given to its methods are resolved beneath it: a ".."
// element or a symbolic link that would leave the folder fails (EXDEV) instead of reaching
// outside. Symbolic links that stay inside are followed, except in Lstat and as the last
// element of Remove and Rename, which act on the link itself.
class ConfinedDir {
 public:
  ConfinedDir() = default;
  ~ConfinedDir();
  ConfinedDir(ConfinedDir&& o) noexcept;
  ConfinedDir& operator=(ConfinedDir&& o) noexcept;
  ConfinedDir(const ConfinedDir&) = delete;
  ConfinedDir& operator=(const ConfinedDir&) = delete;

  // Opens `path` (a folder, followed as given) as the confining root.
  static Result<ConfinedDir> Open(const std::string& path);
  // Opens the folder `rel` beneath this one as a new handle (confined to itself).
  Result<ConfinedDir> OpenDir(std::string_view rel) const;
  // Creates `rel` and its missing parents with `mode`; existing folders are success.
  Status MkdirAll(std::string_view rel, mode_t mode) const;
  // Opens the file `rel` with open(2) `flags` (O_CLOEXEC added) and `mode`; the caller owns
  // the returned descriptor.
  Result<int> OpenFile(std::string_view rel, int flags, mode_t mode = 0) const;
  // Status of `rel` without following a final symbolic link.
  Result<struct stat> Lstat(std::string_view rel) const;
  // Names of all entries of this folder ("." and ".." left out), in listing order.
  Result<std::vector<std::string>> List() const;
  // The whole content of the file `rel`.
  Result<std::string> ReadFile(std::string_view rel) const;
  // Renames `from` to `to`, both beneath this folder.
  Status Rename(std::string_view from, std::string_view to) const;
  // Removes the file `rel`.
  Status Remove(std::string_view rel) const;

  int fd() const { return fd_; }

 private:
  explicit ConfinedDir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Opens the parent of `rel` beneath this folder and gives its last element.
  Result<std::pair<ConfinedDir, std::string>> Parent(std::string_view rel) const;
  int fd_ = -1;
  std::string path_;  // for error texts only
};

}  // namespace tolv
