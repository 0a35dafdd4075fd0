// The one-time migrations an opened vault runs right after its database: data that older
// versions kept elsewhere moves to its current place. Each finds nothing to do once its data
// has moved and keeps no marker of its own; a failed one is tried again at the next open.
#pragma once

#include <map>
#include <string>

#include "base/error.h"

namespace tolv::service {

// Moves the files of personal/images (every level) into personal/attachments under the same
// sub-folders, renaming a file whose name is taken ("a.png" -> "a-1.png", never replacing), and
// rewrites whole "/images/<old>" references in the documents under personal/post and system
// (through the document save) and in chat messages to "/attachments/<new>". A symbolic link or
// special file is left in place and counted as a failure, as is an entry that cannot be read;
// with any failure the legacy folder stays for a retry, else it is removed. Logs its result;
// never fails. Does nothing, silently, without a legacy folder.
void MigrateLegacyImages();

// Protects the keys of the global AI configuration, retires the vault's .tolv/ai_config.yml
// into the global one, and seeds the global appearance preferences from the vault's
// .tolv/ui_config.yml (only when the global file is missing, or has a locale and no
// appearance). The vault's UI file is left as it is. Logs its failures; never fails.
void MigrateConfigToGlobal();

// Carries the favourites tables of older databases (favorites, favorites_legacy,
// asset_favorites) into system/.state/favorites.json, first entry of each path kept, then
// drops the tables. An existing favourites file wins: the tables are then dropped unread.
// Errors of the queries, the write (tables kept) or the first failing drop.
Status MigrateFavoritesToFile();

// Writes a tag sidecar, from the row's manual_tags, for every indexed document that has manual
// tags and no sidecar yet; an existing sidecar is never replaced. Stops at the first failing
// write (the rest wait for the next open) and returns its error.
Status MigrateDocTagsToFiles();

namespace internal {
// The extension of a file name: from its last '.' on ("" without one; ".hidden" is all
// extension).
std::string NameExtension(const std::string& name);
}  // namespace internal

}  // namespace tolv::service
