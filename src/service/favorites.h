// Favourite documents and asset items (mind maps, sheets, whiteboards) of the current vault,
// kept in system/.state/favorites.json so that they travel with the vault, and the upkeep that
// keeps the entries on their files through renames, moves and deletions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tolv::service {

// The favourites file, relative to the vault root.
inline constexpr std::string_view kFavoritesFile = "system/.state/favorites.json";

// One listed favourite document.
struct FavoriteDoc {
  std::string title;  // the index title, else the file name without ".md"
  std::string rel_path;
  std::string created_at;  // RFC 3339, as stored
};
base::Json ToJson(const FavoriteDoc& d);

// One listed favourite asset item.
struct AssetFavoriteItem {
  std::string name;  // last "/"-separated element of `path`
  std::string path;  // library-relative, without suffix
  std::string created_at;
};
base::Json ToJson(const AssetFavoriteItem& a);

// Adds the document at the vault-relative `path` (it must be a file); a second add of the same
// path succeeds without writing. Errors: the path check, the does-not-exist error, a damaged
// favourites file ("parse state file ...", the file left as it is), or the write's error.
Status AddFavorite(std::string_view path);
// Removes the entry of `path`; none is success without a write.
Status RemoveFavorite(std::string_view path);
// Whether `path` has an entry; a damaged file is an error.
Result<bool> IsFavorite(std::string_view path);
// Favourite documents that still exist as files, newest first (ties in file order), at most
// `limit` when it is above 0. Entries of missing files are skipped and stay in the file.
Result<std::vector<FavoriteDoc>> ListFavorites(int limit);

// The asset operations; `kind` is "mindmap", "sheet" or "whiteboard" (else the unknown-type
// error) and `path` the item's library-relative name. Add requires the item file to exist;
// remove does not.
Status AddAssetFavorite(std::string_view kind, std::string_view path);
Status RemoveAssetFavorite(std::string_view kind, std::string_view path);
Result<bool> IsAssetFavorite(std::string_view kind, std::string_view path);
Result<std::vector<AssetFavoriteItem>> ListAssetFavorites(std::string_view kind, int limit);

namespace internal {

// The cleaned library-relative name of an asset of `kind`: the unknown-type error, or the
// name's validation error (trimmed, a safe relative path, every element a valid entry name).
Result<std::string> AssetRel(std::string_view kind, std::string_view path);
// The vault-relative file of the asset `path` of `kind` (library folder, name, suffix).
Result<std::string> AssetFileRel(std::string_view kind, std::string_view path);
// The absolute file of the asset.
Result<std::string> AssetFileFullPath(std::string_view kind, std::string_view path);

// Upkeep for the move, rename and delete code. They never fail their caller: a damaged file or
// a failed write is logged at WARN. Paths are compared exactly as passed (vault-relative for
// documents, library-relative for assets, trimmed).
//
// A document or folder moved from `old_path` to `new_path`: with `is_folder`, every entry at or
// below `old_path` moves below `new_path` ("a/x.md" under "a" -> "b/x.md", "ab.md" stays).
void RelocateDocFavorites(std::string_view old_path, std::string_view new_path, bool is_folder);
// The document at `rel` was deleted or moved away: its entry is dropped.
void RemoveDocFavoriteByRelPath(std::string_view rel);
// The same for an asset item or asset folder of `kind`.
void RelocateAssetFavorite(std::string_view kind, std::string_view old_path,
                           std::string_view new_path, bool is_folder);
void DropAssetFavorite(std::string_view kind, std::string_view path);

// One entry carried over from the favourites tables of older databases; `kind` is empty for
// a document.
struct CarriedFavorite {
  std::string kind;
  std::string path;
  std::string created_at;  // RFC 3339
};
// Writes the favourites file with `docs` and `assets` in the given order (empty lists as []),
// unless a favourites file exists by the time the write would start: then nothing is written
// and the result is success. The write's error otherwise; a failure writes nothing.
Status WriteCarriedFavorites(const std::vector<CarriedFavorite>& docs,
                             const std::vector<CarriedFavorite>& assets);

}  // namespace internal
}  // namespace tolv::service
