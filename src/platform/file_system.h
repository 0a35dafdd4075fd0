// What kind of file system a folder lives on.
#pragma once

namespace tolv::platform {

// True when the open folder `fd` is on a kernel pseudo file system (proc, sysfs, devpts,
// cgroup, debugfs and the like): trees that hold no user files and that a walk of the disk
// must not descend into. False when the kind cannot be determined.
bool OnPseudoFileSystem(int fd);

}  // namespace tolv::platform
