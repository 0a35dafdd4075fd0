// The vault's trash folder ".trash": entry names, the copy taken before an import overwrites
// a document, restoring items to a free path, checking a trash copy, and purging items.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/scoped_release.h"
#include "models/rows.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"

namespace tolv::service {

// The trash folder's name below the vault folder.
inline constexpr std::string_view kTrashFolder = ".trash";

// Where an operation left an item: `path` is set whenever the item reached its new place,
// also when a later step failed (then `status` holds that error and the item stays there).
struct [[nodiscard]] Relocated {
  std::string path;
  Status status;
};

// 26 characters of the base-32 alphabet (A-Z, 2-7) from 128 secure random bits.
std::string RandomTrashId();

// Restores the trashed document of record `id` to its former path, or to the first free
// "<stem> (n)<ext>" beside it, and indexes it again with its summary and tags. The move never
// replaces a file that appeared at the destination meanwhile: the next free name is taken.
// On failure before the move the trash entry and the record stay; after it, the path is
// returned with the error.
Relocated RestoreTrashDoc(const VaultScope& scope, int64_t id);
// Restores a trashed conversation, sheet, mind map or whiteboard to a free path (its
// compound suffix kept last).
Relocated RestoreTrashAsset(const VaultScope& scope, int64_t id);
// Deletes a trash item and its record for good. A document record whose trash copy is gone
// (or reached through a link) loses only its record; the versions of the former path are
// purged only when nothing has taken that path since.
Status PurgeTrashDoc(const VaultScope& scope, int64_t id);

// True when the record's entry is a regular file inside `trash_dir`, reached without links.
// Names that are not clean and local, or hold "/" without a directory trash root, answer
// false.
Result<bool> HasTrashDocumentCopy(const std::string& trash_dir, const models::TrashDoc& rec);

namespace internal {

// The first element of a trash name holding "/" when it is "directory-" and 26 or more
// characters of A-Z and 2-7; "" for every other name.
std::string DirectoryTrashRoot(std::string_view trash_name);
// `rel` when nothing is there, else the first free "<stem> (n)<ext>" for n up to 99 (the
// extension from the last "." of the last element); the occupied-path error after that.
Result<std::string> FreeRelPath(const platform::ConfinedDir& root, const std::string& rel);
// The same with a compound `suffix` kept at the end (appended when `rel` lacks it).
Result<std::string> FreeAssetRelPath(const platform::ConfinedDir& root, const std::string& rel,
                                     std::string_view suffix);
// Makes the destination's folder and moves the trash entry `from` (below `root`) to the path
// `free_path` gives, never replacing a file: when one appeared there since the free-path check,
// `free_path` is asked again and the next free path taken. With `locked`, the per-path sync
// lock of the destination is taken (into `lock`, held on return) and a sync refusal returned.
// Returns the destination.
Result<std::string> MoveToFreePath(const VaultScope& scope, const platform::ConfinedDir& root,
                                   const std::string& from,
                                   const std::function<Result<std::string>()>& free_path,
                                   bool locked, base::ScopedRelease& lock);
// Removes the folders left empty above a directory-trash entry, up to and including its
// directory trash root; other names are left alone.
void RemoveEmptyDirectoryTrashParents(const std::string& trash_dir, std::string_view trash_name);
// Copies the document at `rel` into the trash under "<nanoseconds>_<base name>" and records
// it; the document stays. Importers call it before they overwrite a document.
Status SnapshotDocToTrash(const VaultScope& scope, const vault::RelPath& rel);
// The record of a document about to be trashed: `title` unless the index row has a non-empty
// title (or, with `row_title_always`, any row title), summary and tags from the row.
models::TrashDoc TrashRecordFor(const VaultScope& scope, const std::string& rel, std::string title,
                                const std::string& trash_name, int64_t size, bool row_title_always);

}  // namespace internal
}  // namespace tolv::service
