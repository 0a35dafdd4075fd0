// The operating system's machine identifier.
#pragma once

#include <string>
#include <vector>

namespace tolv::platform {

struct MachineIdReply {
  std::string id;     // trimmed identifier; empty on failure
  std::string error;  // why no identifier was found
};

// The first non-empty identifier among `paths` (default: /etc/machine-id, then
// /var/lib/dbus/machine-id), with surrounding white space removed.
MachineIdReply ReadMachineId(const std::vector<std::string>& paths = {"/etc/machine-id",
                                                                      "/var/lib/dbus/machine-id"});

}  // namespace tolv::platform
