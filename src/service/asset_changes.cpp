// The changes of an asset library's tree: items to the trash, folders made and removed, items
// and folders renamed and moved, with the version history and favourites following.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "base/confined.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "models/derived.h"
#include "service/asset_library.h"
#include "service/favorites.h"
#include "service/hooks.h"
#include "service/safe_path.h"
#include "service/sync_side.h"
#include "service/tags.h"
#include "service/trash.h"

namespace tolv::service {
namespace {

using localize::catalog::Errorf;
using localize::catalog::NewError;

constexpr std::string_view kFolderNoun = "文件夹";

// The longest file name the file systems we run on take.
constexpr size_t kMaxFileNameBytes = 255;

// "<nanoseconds>_<file name>"; a name too long for that loses the end of its stem (at a UTF-8
// boundary, the suffix kept), since restores go by the record's path, not by this name.
std::string TrashNameFor(const AssetLibrary& lib, std::string_view file_name) {
  std::string prefix = fmt::format("{}_", AssetSeam()->now_ns());
  if (prefix.size() + file_name.size() <= kMaxFileNameBytes) return prefix + std::string(file_name);
  std::string_view stem = file_name.substr(0, file_name.size() - lib.ext.size());
  size_t keep = kMaxFileNameBytes - prefix.size() - lib.ext.size();
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  return prefix + std::string(stem.substr(0, keep)) + std::string(lib.ext);
}

bool IsDir(const platform::ConfinedDir& root, std::string_view rel) {
  auto st = root.Lstat(rel);
  return st && S_ISDIR(st->st_mode);
}

bool Exists(const platform::ConfinedDir& root, std::string_view rel) {
  return root.Lstat(rel).has_value();
}

// True when `a` and `b` differ only in letter case and name one file (a file system that folds
// case): renaming between them is a change of spelling, not a replacement.
bool SameFileOtherCase(const platform::ConfinedDir& root, std::string_view a, std::string_view b) {
  if (FoldCase(a) != FoldCase(b)) return false;
  auto sa = root.Lstat(a), sb = root.Lstat(b);
  return sa && sb && sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

// The library-relative name of a library file or folder given vault-relative.
std::string LibraryName(const AssetLibrary& lib, std::string_view rel, bool is_folder) {
  std::string_view name = rel.substr(lib.folder.size() + 1);
  if (!is_folder) name.remove_suffix(lib.ext.size());
  return std::string(name);
}

}  // namespace

Status AssetLibrary::Delete(const VaultScope& scope, std::string_view name) const {
  vault::RelPath rel = TOLV_TRY(FileRel(name));
  std::string clean = LibraryName(*this, rel.Str(), false);
  auto root = TOLV_TRY(scope.OpenRoot());
  std::string abs = scope.DocPath(rel);
  base::ScopedRelease release = TOLV_TRY(Sync()->begin_local_delete(scope.paths.document_dir, abs));

  auto st = root.Lstat(rel.Str());
  if (!st || !S_ISREG(st->st_mode)) return Fail(NewError(not_found_key));
  std::string trash(kTrashFolder);
  if (auto made = base::ConfinedStatus(root.MkdirAll(trash, 0755), "mkdir", root, trash); !made)
    return Fail(Wrap("create trash dir", made.error()));

  // The record goes in before the file moves and is taken back when the move fails: an item
  // in the trash folder is never without the record that shows and restores it.
  std::string trash_name = TrashNameFor(*this, rel.Base());
  models::TrashDoc rec{.id = 0,
                       .kind = std::string(kind),
                       .title = clean,
                       .rel_path = rel.Str(),
                       .trash_name = trash_name,
                       .file_size = st->st_size,
                       .summary = {},
                       .tags = {},
                       .manual_tags = {},
                       .deleted_at = {}};
  if (auto stored = models::CreateTrashDoc(scope.db, rec); !stored) {
    LOG_WARN("[{}] delete: trash record failed (name={}): {}", kind, base::PathKey(rel.Str()),
             base::QuoteText(stored.error().message()));
    return Fail(Errorf("service.error.recording_wastebin_failed_w_a83b92", stored.error()));
  }
  std::string entry = base::JoinPath(trash, trash_name);
  if (int rc = root.RenameNoReplace(rel.Str(), entry); rc != 0) {
    if (auto undone = models::DeleteTrashDoc(scope.db, rec.id); !undone)
      LOG_WARN("[{}] delete: trash record rollback failed (id={}): {}", kind, rec.id,
               base::QuoteText(undone.error().message()));
    return Fail(Wrap("move to trash", base::ConfinedError("rename", root, rel.Str(), rc)));
  }
  internal::DropAssetFavorite(kind, clean);
  LOG_INFO("[{}] deleted to trash (name={}, trash={})", kind, base::PathKey(rel.Str()), rec.id);
  return Ok();
}

Status AssetLibrary::CreateDir(const VaultScope& scope, std::string_view path) const {
  std::string rel = TOLV_TRY(DirRel(path));
  if (rel == folder) return Fail(NewError("service.error.please_provide_folder_name_713ade"));
  auto root = TOLV_TRY(scope.OpenRoot());
  if (Exists(root, rel))
    return Fail(NewError("service.error.a_folder_with_this_name_already_exists_a398af"));
  if (auto st = base::ConfinedStatus(root.MkdirAll(rel, 0755), "mkdir", root, rel); !st)
    return Fail(Wrap("create dir", st.error()));
  LOG_INFO("[{}] dir created (path={})", kind, base::PathKey(rel));
  return Ok();
}

Status AssetLibrary::DeleteDir(const VaultScope& scope, std::string_view path) const {
  std::string rel = TOLV_TRY(DirRel(path));
  if (rel == folder) return Fail(NewError("service.error.can_not_delete_root_directory_3f6487"));
  auto root = TOLV_TRY(scope.OpenRoot());
  if (!IsDir(root, rel)) return Fail(NewError("service.error.synchronising_folder_1b4e52"));
  auto names = root.List(rel);
  if (!names)
    return Fail(Wrap("read dir", base::ConfinedError("readdir", root, rel, names.error())));
  if (!names->empty())
    return Fail(NewError("service.error.folders_are_not_empty_please_remove_or_delete_co_ccb272"));
  if (int rc = root.Rmdir(rel); rc != 0) {
    if (rc == ENOTEMPTY || rc == EEXIST)  // filled since the listing
      return Fail(
          NewError("service.error.folders_are_not_empty_please_remove_or_delete_co_ccb272"));
    return Fail(Wrap("remove dir", base::ConfinedError("rmdir", root, rel, rc)));
  }
  LOG_INFO("[{}] dir deleted (path={})", kind, base::PathKey(rel));
  return Ok();
}

Status AssetLibrary::Rename(const VaultScope& scope, std::string_view source,
                            std::string_view new_name, bool is_folder) const {
  std::string name = TrimSpace(new_name);
  TOLV_CHECK(ValidateEntryName(name));
  std::string from, to;
  std::string_view noun;
  if (is_folder) {
    from = TOLV_TRY(DirRel(source));
    if (from == folder) return Fail(NewError("service.error.can_not_rename_root_directory_a8810f"));
    to = base::JoinPath(base::DirName(from), name);
    noun = kFolderNoun;
  } else {
    from = TOLV_TRY(FileRel(source)).Str();
    to = base::JoinPath(base::DirName(from), name + std::string(ext));
    noun = label;
  }
  if (from == to) return Fail(NewError("service.error.name_unchanged_765ddc"));
  auto root = TOLV_TRY(scope.OpenRoot());
  auto st = root.Lstat(from);
  if (!st || (is_folder ? !S_ISDIR(st->st_mode) : !S_ISREG(st->st_mode)))
    return Fail(Errorf("service.error.s_does_not_exist_d6a146", std::string(noun)));
  // A change of letter case renames the one file in place; any other entry at the target, also
  // one that differs only in case on a file system that tells them apart, is never replaced.
  bool respell = SameFileOtherCase(root, from, to);
  if (!respell && Exists(root, to))
    return Fail(
        Errorf("service.error.a_s_with_this_name_already_exists_abe00e", std::string(noun)));
  int rc = respell ? root.Rename(from, to) : root.RenameNoReplace(from, to);
  if (rc == EEXIST)
    return Fail(
        Errorf("service.error.a_s_with_this_name_already_exists_abe00e", std::string(noun)));
  if (rc != 0)
    return Fail(
        Wrap(fmt::format("rename {} entry", kind), base::ConfinedError("rename", root, from, rc)));
  MoveVersions(from, to);
  internal::RelocateAssetFavorite(kind, LibraryName(*this, from, is_folder),
                                  LibraryName(*this, to, is_folder), is_folder);
  LOG_INFO("[{}] renamed (src={}, dst={}, dir={})", kind, base::PathKey(from), base::PathKey(to),
           is_folder);
  return Ok();
}

Status AssetLibrary::Move(const VaultScope& scope, std::string_view source, std::string_view dest,
                          bool is_folder) const {
  std::string from;
  if (is_folder) {
    from = TOLV_TRY(DirRel(source));
    if (from == folder) return Fail(NewError("service.error.cannot_move_root_directory_ed8953"));
  } else {
    from = TOLV_TRY(FileRel(source)).Str();
  }
  std::string dir = TOLV_TRY(DirRel(dest));
  auto root = TOLV_TRY(scope.OpenRoot());
  if (!IsDir(root, dir))
    return Fail(NewError("service.error.destination_folder_does_not_exist_c220aa"));
  if (is_folder && (dir == from || (dir + "/").starts_with(from + "/")))
    return Fail(NewError("service.error.cannot_move_a_folder_into_itself_f837aa"));
  auto st = root.Lstat(from);
  if (!st || (is_folder ? !S_ISDIR(st->st_mode) : !S_ISREG(st->st_mode)))
    return Fail(NewError("service.error.source_entry_does_not_exist_a722ac"));
  std::string to = base::JoinPath(dir, base::BaseName(from));
  if (to == from) return Fail(NewError("service.error.already_in_this_folder_3b7fc4"));
  Error taken = NewError("service.error.an_entry_with_the_same_name_already_exists_at_th_fe4b44");
  if (Exists(root, to)) return Fail(taken);
  if (int rc = root.RenameNoReplace(from, to); rc != 0) {
    if (rc == EEXIST) return Fail(taken);
    return Fail(
        Wrap(fmt::format("move {} entry", kind), base::ConfinedError("rename", root, from, rc)));
  }
  MoveVersions(from, to);
  internal::RelocateAssetFavorite(kind, LibraryName(*this, from, is_folder),
                                  LibraryName(*this, to, is_folder), is_folder);
  LOG_INFO("[{}] moved (src={}, dst_dir={}, dir={})", kind, base::PathKey(from), base::PathKey(dir),
           is_folder);
  return Ok();
}

}  // namespace tolv::service
