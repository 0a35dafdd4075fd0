// Opening attachments with the desktop's default application, and showing vault files and
// vault folders in the file manager. Every call returns once the helper program has started.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolv::service {

// Opens the attachment `ref` (as a page holds it: "/attachments/<p>", "attachments/<p>" or
// <p> relative to the attachments folder) with the desktop's opener, the absolute path as its
// one argument. Refused with the security message: executable types by extension (any case),
// files with an execute bit, links and anything that is neither a regular file nor a folder.
// A path that leaves the folder gives the path check's error; a missing one "Annexes do not
// exist: <p>"; a failed start "Failed to open file: <cause>".
Status OpenAttachment(std::string_view ref);

// Shows the vault file or folder `rel` selected in the file manager; when no file manager
// answers on the session bus, opens its parent folder with the opener instead. Errors: the
// path check's, "File does not exist: <rel>", "Failed to start file manager: <cause>".
Status RevealInFileManager(std::string_view rel);

// Opens the folder ResolveVaultRevealDirectory(path) (vault_reveal_dir.h) gives in the file
// manager.
Status RevealVaultDirectory(std::string_view path);

}  // namespace tolv::service
