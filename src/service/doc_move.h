// Moving and renaming documents and folders under personal/post, with everything the vault
// store keeps about them following: tag sidecar, recent list, index rows, version history,
// folder order files and favourites.
#pragma once

#include <string_view>

#include "service/trash.h"
#include "service/vault_scope.h"

namespace tolv::service {

// Moves the file or folder `source` into the folder `target` (both vault-relative, under
// personal/post), keeping its name. The disk move goes through the sync side. On a failing
// index step the item has moved and its path is returned with the error; the version
// history, order file and favourites are then left as they were.
Relocated MoveEntry(const VaultScope& scope, std::string_view source, std::string_view target);
// Renames the file or folder `source` in place to `new_name` (trimmed; ".md" added to a
// file's name lacking it in any letter case). A change of letter case only is allowed.
// Failures as for MoveEntry.
Relocated RenameEntry(const VaultScope& scope, std::string_view source, std::string_view new_name);

}  // namespace tolv::service
