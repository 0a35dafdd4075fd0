// Document paths under a vault folder, entry names, item kinds by suffix, and the log path key
// (checked vault-relative paths are vault::RelPath).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vault/rel_path.h"

namespace tolv::service {

// The file-system path of `rel` under the current vault's document folder (cleaned, not
// checked). Without a current vault it is `rel` cleaned.
std::string GetDocFullPath(std::string_view rel);
// The same under the document folder `doc_dir` ("" gives `rel` cleaned).
std::string DocFullPathIn(std::string_view doc_dir, std::string_view rel);

// Checks one new file or folder name (no trimming): not empty, no separator, no leading dot,
// none of < > : " | ? *. The first failing rule gives the error.
Status ValidateEntryName(std::string_view name);

// The five item kinds of a vault, each recognised by its file-name suffix.
struct ItemKind {
  std::string_view name;    // "doc", "sheet", "mindmap", "whiteboard", "chat"
  std::string_view suffix;  // ".md", ".sheet.json", ...
  std::string_view folder;  // vault-relative home folder
};
std::span<const ItemKind> ItemKinds();
// The kind whose suffix `file_name` ends with (exact case; the longest suffix wins, so
// "x.sheet.json" is a sheet), or none.
std::optional<ItemKind> KindOfName(std::string_view file_name);
// True when `name` ends with ".md" exactly (the tree, recent list and reconciliation rule).
bool IsDocName(std::string_view name);
// True when `name` ends with ".md" in any letter case.
bool HasMdSuffixFold(std::string_view name);
// `name` without a final exact ".md".
std::string TrimMdSuffix(std::string_view name);

// "system" for paths under system/, else "personal".
std::string CategoryOf(std::string_view rel);

// Refuses a path a request names inside the vault's own trees (.tolv, .trash, .versions,
// .sync-recovery, .sync-intents at the root, the folders themselves included) with the
// illegal-path error; those are reached only through their owners.
Status RefuseMetadataTree(const vault::RelPath& rel);

// True when `p` is inside folder `dir` by text: it begins with `dir` followed by "/".
bool HasDirPrefix(std::string_view p, std::string_view dir);

}  // namespace tolv::service
