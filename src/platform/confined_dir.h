// Folder handles that resolve every later name beneath themselves (no links, no escape).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_result.h"
#include "platform/unique_fd.h"

namespace tolv::platform {

// One folder entry as the listing gives it.
struct DirEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // a DT_* value; DT_UNKNOWN when the file system does not say
};

// The entries of the open folder `fd` ("." and ".." left out), in listing order. Takes over
// `fd`, which is closed on every way out.
SysResult<std::vector<DirEntry>> ListDirFd(UniqueFd fd);

// An open folder under which relative names are resolved without ever leaving it.
//
// Contract for every `rel` argument: it is cleaned lexically first; an absolute name or one
// whose ".." would climb above the root fails with EXDEV. No element on the way, the last one
// included, may be a symbolic link: such a name fails with ELOOP (operations that act on the
// last element itself, Lstat/Unlink/Rmdir/Rename, see a link there as the link). "" and "."
// name the root itself. The root folder may be reached through links when it is opened.
//
// Resolution uses openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel has it and
// otherwise walks the elements one by one with O_NOFOLLOW; both refuse the same names.
class ConfinedDir {
 public:
  ConfinedDir() = default;
  ConfinedDir(ConfinedDir&&) noexcept = default;
  ConfinedDir& operator=(ConfinedDir&&) noexcept = default;

  // Opens the folder `root` (links in `root` itself are followed). ENOTDIR for a non-folder.
  static SysResult<ConfinedDir> Open(const std::string& root);

  // Opens `rel` with open(2) `flags` (O_NOFOLLOW and O_CLOEXEC are always added) and `mode`
  // for O_CREAT.
  SysResult<UniqueFd> OpenFile(std::string_view rel, int flags, mode_t mode = 0) const;
  // Opens the sub-folder `rel` as a confined folder of its own.
  SysResult<ConfinedDir> OpenDir(std::string_view rel) const;
  // Status of `rel` without following a final link.
  SysResult<struct stat> Lstat(std::string_view rel) const;
  // Creates the folder `rel` (its parent must exist). 0 or errno (EEXIST when present).
  int Mkdir(std::string_view rel, mode_t mode) const;
  // Creates `rel` and its missing parents with `mode`; folders already there are success, a
  // link on the way is ELOOP and another kind of file ENOTDIR. 0 or errno.
  int MkdirAll(std::string_view rel, mode_t mode) const;
  // Removes the file or link `rel` (never what a link points at). 0 or errno.
  int Unlink(std::string_view rel) const;
  // Removes the empty folder `rel`. 0 or errno.
  int Rmdir(std::string_view rel) const;
  // Renames `from` to `to`, both beneath this root. 0 or errno.
  int Rename(std::string_view from, std::string_view to) const;
  // Renames `from` to `to` only when nothing is at `to`, in one step: EEXIST when something
  // is, never replacing it. Where the file system refuses the exclusive rename, a regular file
  // is linked to `to` and then unlinked from `from` (still exclusive; a folder there gives
  // the refusal's errno). 0 or errno.
  int RenameNoReplace(std::string_view from, std::string_view to) const;
  // Removes `rel` and, for a folder, everything below it, never following a link (a link is
  // removed as itself). A missing `rel` is success. 0 or the first errno; the root itself
  // cannot be removed (EINVAL).
  int RemoveAll(std::string_view rel) const;
  // The names in the folder `rel` ("." and ".." left out), in listing order.
  SysResult<std::vector<std::string>> List(std::string_view rel) const;
  // The names in the folder `rel` ("." and ".." left out), sorted bytewise.
  SysResult<std::vector<std::string>> ReadDir(std::string_view rel) const;
  // The whole content of the regular file `rel`, refusing files above `max_bytes` (EFBIG).
  SysResult<std::string> ReadFile(std::string_view rel, size_t max_bytes) const;

  // The folder's own descriptor (opened O_RDONLY, so fsync works on it), still owned here.
  int fd() const { return fd_.get(); }
  bool valid() const { return static_cast<bool>(fd_); }
  // The root as it was opened (for messages).
  const std::string& path() const { return path_; }

  // Makes every handle use the element-wise walk (true) or the kernel (false), for tests.
  static void ForceFallbackForTest(bool on);
  // Makes RenameNoReplace act as on a file system without the exclusive rename, for tests.
  static void ForceLinkRenameForTest(bool on);

 private:
  // A parent folder's descriptor: this handle's own for a name directly beneath it (no
  // copy made), else one opened for the call.
  struct ParentDir {
    UniqueFd owned;
    int fd = -1;
    int get() const { return fd; }
  };
  // Opens the parent folder of `rel` (O_PATH) and stores the last element in `base`.
  SysResult<ParentDir> OpenParent(std::string_view rel, std::string* base) const;
  // Both ends of a rename: their parent folders and last elements; EINVAL for the root.
  struct RenameEnds {
    ParentDir from_dir, to_dir;
    std::string from_base, to_base;
  };
  SysResult<RenameEnds> OpenRenameEnds(std::string_view from, std::string_view to) const;
  // unlinkat(2) of `rel` with `flags`; the root itself is EINVAL. 0 or errno.
  int UnlinkAt(std::string_view rel, int flags) const;

  UniqueFd fd_;
  std::string path_;
};

}  // namespace tolv::platform
