// Folder order files: ".tolvorder.json", a JSON list of entry names in the user's order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "service/state_files.h"

namespace tolv::service {

inline constexpr const char* kDirOrderFileName = ".tolvorder.json";

// A state-file reader: readJSONFile (fetches cloud-only copies) or readJSONFileLocal.
using JsonReader = std::function<Status(const std::string&, const JsonDecoder&)>;

// The order file of a vault-relative folder.
std::string dirOrderFilePath(const std::string& rel_dir);
// The names of the order file at `path` read with `reader`; a missing file or `null` gives
// no names and no error.
Result<std::vector<std::string>> readDirOrderWith(const std::string& path,
                                                  const JsonReader& reader);
// Stores `names` for the folder; an empty list deletes the file (a missing one is fine).
Status writeDirOrderFile(const std::string& rel_dir, const std::vector<std::string>& names);
// Drops every occurrence of `name`; writes nothing when it is not listed.
Status removeFromDirOrder(const std::string& rel_dir, const std::string& name);
// Renames every occurrence of `old_name` in place; writes nothing when it is not listed.
Status renameInDirOrder(const std::string& rel_dir, const std::string& old_name,
                        const std::string& new_name);

}  // namespace tolv::service
