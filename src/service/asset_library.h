// The three asset libraries of a vault (mind maps, sheets, whiteboards), one JSON file per item
// under personal/<family>/ in folders of any depth: listing, reading, saving, and the changes of
// a library's tree; and the whiteboards' shared shape library in .tolv/.
//
// An item is named by its library-relative path without the family's suffix ("work/Plan" is
// personal/mindmap/work/Plan.smm.json); a folder by its library-relative path, "" (or only
// blanks and slashes) being the library folder itself. Every file operation runs beneath the
// vault's confined folder, so links and names that leave the vault are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "base/seam.h"
#include "models/db_time.h"
#include "service/sync_side.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {

// The largest item body a save accepts, and the largest shape library.
inline constexpr size_t kMaxAssetBytes = 20971520;
// The shape library below the vault folder.
inline constexpr std::string_view kExcalidrawLibraryFile = ".tolv/excalidraw-library.json";

// One entry of a library listing.
struct AssetNode {
  std::string name;         // folder name, or file name without the family suffix
  std::string path;         // library-relative, "/"-separated, without the suffix
  std::string type;         // "dir" or "file"
  models::Time updated_at;  // the file's modification time; zero for folders and cloud-only items
  std::vector<AssetNode> children;
  bool remote_only = false;  // exists only in the cloud
};
// {"name", "path", "type", "updated_at"?, "children"?, "remote_only"?}: zero, empty and false
// members left out.
base::Json ToJson(const AssetNode& node);
base::Json ToJson(const std::vector<AssetNode>& nodes);

// The checked library-relative name of an item or folder: trimmed of white space, cleaned (so
// "work/../Plan" is "Plan"), not absolute, not leaving the library, every element a valid
// entry name. The path or entry-name error otherwise.
Result<std::string> AssetLibraryRel(std::string_view name);

// One family of canvas files. The three values are constant; every call works on the folders
// of the vault `scope` captured.
struct AssetLibrary {
  std::string_view kind;   // "mindmap", "sheet" or "whiteboard": logs, errors, trash, favourites
  std::string_view ext;    // the file suffix of every item (".smm.json", ...)
  std::string_view label;  // the family's noun in messages
  size_t max_bytes = kMaxAssetBytes;
  std::string vault::VaultPaths::* root = nullptr;  // the library folder's field
  std::string_view folder;                          // the library folder, vault-relative
  std::string_view not_found_key;                   // catalog keys of the family's messages
  std::string_view not_object_key;
  std::string_view too_large_key;  // takes the limit in MB

  // The library folder (absolute).
  std::string RootPath(const VaultScope& scope) const;
  // The vault-relative file of item `name`, and its absolute path (for locks and registries).
  Result<vault::RelPath> FileRel(std::string_view name) const;
  Result<std::string> FilePath(const VaultScope& scope, std::string_view name) const;
  // The vault-relative folder `path` of the library (the library folder for an empty path),
  // and its absolute path.
  Result<std::string> DirRel(std::string_view path) const;
  Result<std::string> DirPath(const VaultScope& scope, std::string_view path) const;

  // The library as a tree: folders first, then items, each by name in byte order; hidden
  // names, links and files without the suffix are left out, and items known only to the cloud
  // are sorted in as remote_only. A missing library folder lists as empty; a folder that
  // cannot be read fails the whole listing ("read <kind> dir: ...").
  Result<std::vector<AssetNode>> List(const VaultScope& scope) const;

  // The bytes of item `name`, fetched first when only the cloud has it. With `editor` (the
  // reading editor's view token and presence sequence, possibly empty strings) the editor is
  // registered on the file; without it the read is marked as cached. A missing item is the
  // family's not-found error.
  Result<std::string> Get(const VaultScope& scope, std::string_view name,
                          const std::optional<std::vector<std::string>>& editor) const;

  // SaveWithOptions with a background context and both flags off.
  Status Save(const VaultScope& scope, std::string_view name, std::string_view bytes) const;
  // Stores `bytes`, which must be a JSON object (else the not-object error, whatever the size)
  // of at most max_bytes (else the too-large error), re-indented with two spaces and a final
  // newline, keys, numbers and escapes kept as written. The write holds the file's sync path
  // lock: refused while sync freezes the path (nothing written); the previous content is
  // offered to the version history; the file is replaced atomically. With `must_exist` a
  // missing item is the not-found error and no folder is made. With `sync_now` identical bytes
  // are left alone (no write, no snapshot) and sync is asked to upload the file first.
  Status SaveWithOptions(const Context& ctx, const VaultScope& scope, std::string_view name,
                         std::string_view bytes, bool sync_now, bool must_exist) const;

  // Moves item `name` to the vault's trash with a record of this kind (restored by
  // RestoreTrashAsset, purged by PurgeTrashDoc) and drops its favourite. The record is written
  // before the file moves and taken back when the move fails, so an item in the trash always
  // has its record. Refused while sync freezes the path; a missing item is not-found.
  Status Delete(const VaultScope& scope, std::string_view name) const;
  // Creates the folder `path` with its parents; refused for the library folder and when
  // anything is at the path.
  Status CreateDir(const VaultScope& scope, std::string_view path) const;
  // Removes the empty folder `path` for good (not to the trash); a folder holding anything,
  // hidden files included, is refused, as is the library folder.
  Status DeleteDir(const VaultScope& scope, std::string_view path) const;
  // Renames the item or folder `source` in place to `new_name` (one entry name, trimmed; the
  // suffix is added for items). A change of letter case alone is allowed; an existing other
  // entry is never replaced. The version history and favourites follow.
  Status Rename(const VaultScope& scope, std::string_view source, std::string_view new_name,
                bool is_folder) const;
  // Moves the item or folder `source` into the library folder `dest` ("" for the library
  // folder), keeping its name; never into itself, never over an existing entry. The version
  // history and favourites follow.
  Status Move(const VaultScope& scope, std::string_view source, std::string_view dest,
              bool is_folder) const;
};

const AssetLibrary& MindmapLibrary();
const AssetLibrary& SheetLibrary();
const AssetLibrary& WhiteboardLibrary();
// The library of `kind` ("mindmap", "sheet", "whiteboard"), or nullptr.
const AssetLibrary* AssetLibraryOf(std::string_view kind);

// The per-family operations, each the method of its library above.
Result<std::vector<AssetNode>> ListMindmaps(const VaultScope& scope);
Result<std::vector<AssetNode>> ListSheets(const VaultScope& scope);
Result<std::vector<AssetNode>> ListWhiteboards(const VaultScope& scope);
Result<std::string> GetMindmap(const VaultScope& scope, std::string_view name);
Result<std::string> GetSheet(const VaultScope& scope, std::string_view name);
Result<std::string> GetWhiteboard(const VaultScope& scope, std::string_view name);
// `editor` is the view token and presence sequence of the request (empty strings when absent).
Result<std::string> GetMindmapForEditor(const VaultScope& scope, std::string_view name,
                                        const std::vector<std::string>& editor);
Result<std::string> GetSheetForEditor(const VaultScope& scope, std::string_view name,
                                      const std::vector<std::string>& editor);
Result<std::string> GetWhiteboardForEditor(const VaultScope& scope, std::string_view name,
                                           const std::vector<std::string>& editor);
Status SaveMindmap(const VaultScope& scope, std::string_view name, std::string_view bytes);
Status SaveSheet(const VaultScope& scope, std::string_view name, std::string_view bytes);
Status SaveWhiteboard(const VaultScope& scope, std::string_view name, std::string_view bytes);
// The mind-map editor's save with the request's context and its sync_now and must_exist flags.
Status SaveMindmapFromEditor(const Context& ctx, const VaultScope& scope, std::string_view name,
                             std::string_view bytes, bool sync_now, bool must_exist);
Status DeleteMindmap(const VaultScope& scope, std::string_view name);
Status DeleteSheet(const VaultScope& scope, std::string_view name);
Status DeleteWhiteboard(const VaultScope& scope, std::string_view name);
Status RenameMindmap(const VaultScope& scope, std::string_view source, std::string_view new_name,
                     bool is_folder);
Status RenameSheet(const VaultScope& scope, std::string_view source, std::string_view new_name,
                   bool is_folder);
Status RenameWhiteboard(const VaultScope& scope, std::string_view source, std::string_view new_name,
                        bool is_folder);
Status CreateMindmapDir(const VaultScope& scope, std::string_view path);
Status CreateSheetDir(const VaultScope& scope, std::string_view path);
Status CreateWhiteboardDir(const VaultScope& scope, std::string_view path);
Status DeleteMindmapDir(const VaultScope& scope, std::string_view path);
Status DeleteSheetDir(const VaultScope& scope, std::string_view path);
Status DeleteWhiteboardDir(const VaultScope& scope, std::string_view path);
Status MoveMindmap(const VaultScope& scope, std::string_view source, std::string_view dest,
                   bool is_folder);
Status MoveSheet(const VaultScope& scope, std::string_view source, std::string_view dest,
                 bool is_folder);
Status MoveWhiteboard(const VaultScope& scope, std::string_view source, std::string_view dest,
                      bool is_folder);

// The shape library's absolute path in the scope's vault.
std::string ExcalidrawLibraryFile(const VaultScope& scope);
// Its bytes as stored; "null" when there is none, "[]" when the file is not valid JSON.
Result<std::string> GetExcalidrawLibrary(const VaultScope& scope);
// Stores `bytes` unchanged (mode 0644), replacing the file atomically: a JSON array, or an
// object whose "libraryItems" is an array, of at most kMaxAssetBytes bytes; otherwise the
// not-a-library or too-large error and nothing changes.
Status SaveExcalidrawLibrary(const VaultScope& scope, std::string_view bytes);
// True for a JSON array, or a JSON object whose "libraryItems" member is an array.
bool IsExcalidrawLibraryJson(std::string_view bytes);

// The trash clock of item deletions (nanoseconds since the Unix epoch), for tests that must
// know the trash name a delete picks.
struct AssetHooks {
  std::function<int64_t()> now_ns;
};
base::Seam<AssetHooks>& AssetSeam();

// Adds the cloud-only items of a family (`kind`, `suffix`) found in `entries` (vault-relative
// cloud catalog paths) to a listing, each folder's nodes sorted again (exposed for tests).
std::vector<AssetNode> MergeCloudAssets(std::vector<AssetNode> nodes, std::string_view kind,
                                        std::string_view suffix,
                                        const std::vector<CloudEntry>& entries);

}  // namespace tolv::service
