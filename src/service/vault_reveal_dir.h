// Which vault folders the program may show in the file manager or export: the open vault or
// one of the recent vaults, as a real folder.
#pragma once

#include <string>

#include "base/error.h"

namespace tolv::service {

// The cleaned folder `path` ("" for the current vault's root) when it is the open vault or an
// entry of the recent-vaults list and a folder that is not a symbolic link. Errors: no vault
// open for "", a relative path, an unregistered folder (logged at WARN), a read failure of the
// recent list or of the folder's status (unchanged), a link or non-folder.
Result<std::string> ResolveVaultRevealDirectory(const std::string& path);

}  // namespace tolv::service
