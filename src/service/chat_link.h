// Whether the item a chat panel is linked to still exists in the current vault.
#pragma once

#include <string_view>

namespace tolv::service {

// True when the link names an existing file of the current vault: "mindmap:", "sheet:" and
// "whiteboard:" links their library file, any other text a vault-relative path (never a
// folder). A sticky link ("sticky:") is never a file, so it gives false; so does a path the
// vault check refuses.
bool ChatLinkExists(std::string_view link);

}  // namespace tolv::service
