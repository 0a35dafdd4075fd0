/*
 * Reads the file system's magic number with fstatfs and looks it up in a fixed list, so a pseudo
 * file system absent from the list counts as an ordinary disk.
 */
#include "platform/file_system.h"

#include <linux/magic.h>
#include <sys/vfs.h>

namespace tolv::platform {

bool OnPseudoFileSystem(int fd) {
  struct statfs st;
  if (fstatfs(fd, &st) != 0) return false;
  // The type of f_type varies by architecture; the cast gives one that holds each magic below.
  switch (static_cast<unsigned long>(st.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case SELINUX_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case 0x62656570UL:  // configfs
    case 0x65735543UL:  // fusectl
    case 0x19800202UL:  // mqueue
      return true;
    default:
      return false;
  }
}

}  // namespace tolv::platform
