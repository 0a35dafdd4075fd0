// The attachments an item's content links to that exist in the vault.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolv::history {

// The vault-relative paths of the regular files that the content of the item at `rel` links
// to: link and image destinations of a Markdown item, the "image", "src" and "dataURL" values
// and "images" lists of a canvas or conversation item. Sorted, without repeats, at most 128;
// documents, structured items, hidden, system and configuration files are left out, and so
// are missing files and files below a symbolic link. Content above 32 MiB gives none. Fails
// when the vault folder cannot be opened or a path cannot be examined.
Result<std::vector<std::string>> ExistingAssetReferences(const std::string& vault_root,
                                                         const std::string& rel,
                                                         std::string_view content);

}  // namespace tolv::history
