// Folder order files: ".tolvorder.json", a JSON list of entry names in the user's order.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "service/state_files.h"

namespace tolv::service {

inline constexpr const char* kDirOrderFileName = ".tolvorder.json";

// A state-file reader: readJSONFileContext bound to a context (fetches cloud-only copies) or
// readJSONFileLocal.
using JsonReader =
    std::function<Status(const platform::ConfinedDir&, const vault::RelPath&, const JsonDecoder&)>;

// The order file of the vault-relative folder `rel_dir` ("" for the vault root); the illegal
// path error when `rel_dir` leaves the vault.
Result<vault::RelPath> DirOrderFilePath(std::string_view rel_dir);
// The names of the order file `rel` beneath `root` read with `reader`; a missing file or
// `null` gives no names and no error.
Result<std::vector<std::string>> ReadDirOrderWith(const platform::ConfinedDir& root,
                                                  const vault::RelPath& rel,
                                                  const JsonReader& reader);
// Stores `names` for the folder of the current vault; an empty list deletes the file (a
// missing one is fine).
Status WriteDirOrderFile(const vault::RelPath& rel_dir, const std::vector<std::string>& names);
// Drops every occurrence of `name`; writes nothing when it is not listed.
Status RemoveFromDirOrder(const Context& ctx, const vault::RelPath& rel_dir,
                          const std::string& name);
// Renames every occurrence of `old_name` in place; writes nothing when it is not listed.
Status RenameInDirOrder(const Context& ctx, const vault::RelPath& rel_dir,
                        const std::string& old_name, const std::string& new_name);

}  // namespace tolv::service
