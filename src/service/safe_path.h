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

// True when `rel` lies in one of the folders at the vault root that hold the program's own
// data: the index (.tolv), the trash, the version store and the sync recovery and intent
// folders. Compared without letter case, so a vault on a case-folding file system is covered.
bool InMetadataTree(const vault::RelPath& rel);
// The path a document, folder or file route names: RelPath::Parse, then a path inside a
// metadata folder is refused with the same illegal-path error. Writing there through such a
// route would overwrite the database or the trash behind the store's back.
Result<vault::RelPath> ParseContentPath(std::string_view path);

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

// True when `p` is inside folder `dir` by text: it begins with `dir` followed by "/".
bool HasDirPrefix(std::string_view p, std::string_view dir);

}  // namespace tolv::service
