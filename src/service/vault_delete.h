// Deleting a vault folder from this computer, and the link-safe tree removal it uses.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tolv::service {

struct LocalVaultDeletion {
  // Whether the current vault was closed on the way (true even when the removal then
  // failed, so the caller can show the setup screen).
  bool closed_current = false;
  Status status;
};

// Removes the registered vault folder `path` (absolute) and everything in it, after the
// protections: not /, $HOME, the global directory or a folder holding it, nothing inside the
// global directory but a sample vault, no link, no folder holding another registered vault or
// the current one. The current vault is closed first. Takes vaultSwitchMu for the whole call;
// must not run inside a request that holds the folder's editor lifetime.
LocalVaultDeletion DeleteLocalVault(const Context& ctx, const std::string& path);

// Removes `path` and everything below it without following any symbolic link: every element
// is opened relative to its parent with O_NOFOLLOW, and a link is removed as a link. A missing
// `path` is success. The first failure is returned after the rest has been tried.
Status RemoveTreeNoFollow(const std::string& path);

}  // namespace tolv::service
