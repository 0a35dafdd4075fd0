/*
 * Moves and renames entries under personal/post on disk, then brings the stores that refer to them
 * by path into line. Both entry points first check the request on path text and then against the
 * disk, and refuse with an empty path while nothing has changed. After the disk move they share
 * one sequence: tag sidecar, recent list, index rows, version history. If the index rows fail, the
 * new path is returned with the error and the later steps are left out. Order file and favourites
 * come last, and their failures are only logged.
 */
#include "service/doc_move.h"

#include <sys/stat.h>

#include <string>

#include "base/confined.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "models/documents.h"
#include "service/dir_order.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/links.h"
#include "service/recent.h"
#include "service/safe_path.h"
#include "service/side_stores.h"
#include "service/sync_side.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

using localize::catalog::Errorf;

// Without a trailing slash: HasDirPrefix tests for paths below it, so the folder itself can be
// neither moved nor renamed.
constexpr std::string_view kPostDir = "personal/post";

// Error text may contain the path, so it goes through KeyPathIn before quoting, in keeping with
// the PathKey form the log lines use for paths.
std::string LogErr(const Error& e, std::string_view rel) {
  return base::QuoteText(base::KeyPathIn(e.message(), rel));
}

// The empty path tells the caller that nothing has moved. Once the disk move is done, results
// carry the new path even with an error.
Relocated Refused(Error e) { return {"", Fail(std::move(e))}; }

// The index rows of `old_rel` (a file) or of every document below it (a folder) take the new
// path; ids stay, so links, chunks and metadata stay attached.
Status RewriteDocPaths(const VaultScope& scope, const std::string& old_rel,
                       const std::string& new_rel, bool is_folder) {
  // Updates one row, then replaces its lookup entry by removing the id and adding it with the new
  // path. If the row can't be read back, the lookup step is left out and the update still counts
  // as done.
  auto update = [&](const std::string& from, const std::string& to) -> Status {
    if (auto st = models::UpdateDocPath(scope.db, from, to); !st)
      return Fail(Errorf("service.error.file_moved_but_index_update_failed_w_755c2a", st.error()));
    if (auto row = models::FindDocByPath(scope.db, to)) {
      DocLookupRemove(scope, row->id);
      DocLookupPut(scope, DocRef{row->id, row->title, to});
    }
    return Ok();
  };
  if (!is_folder) return update(old_rel, new_rel);
  auto rows = models::ListDocsByPrefix(scope.db, old_rel);
  if (!rows)
    return Fail(Errorf("service.error.file_moved_but_reading_index_failed_w_14b17a", rows.error()));
  // Swaps the leading folder and keeps the rest. With personal/post/a renamed to personal/post/b,
  // the 15 characters of the old folder are cut from personal/post/a/deep/y.md and "/deep/y.md" is
  // appended to the new one. The first failing row ends the loop, and rows before it keep their
  // new paths.
  for (const auto& row : *rows)
    TOLV_CHECK(update(row.rel_path, new_rel + row.rel_path.substr(old_rel.size())));
  return Ok();
}

// Only an entry that is itself moved gets a new title, from its file name without ".md". Entries
// below a moved folder keep theirs, as their file names have not changed.
void RelocateRecentPaths(const std::string& old_rel, const std::string& new_rel, bool is_folder) {
  PatchRecentCache([&](RecentList& list) {
    for (auto& e : list) {
      if (e.rel_path == old_rel) {
        e.rel_path = new_rel;
        e.title = TrimMdSuffix(base::BaseName(new_rel));
      } else if (is_folder && HasDirPrefix(e.rel_path, old_rel)) {
        e.rel_path = new_rel + e.rel_path.substr(old_rel.size());
      }
    }
  });
}

// The effects that follow a disk move, in their order: the tag sidecar with the file (so
// that a failing index step never leaves a moved document without its tags), the recent
// list, the index rows, the version history. A failing index step stops here.
Status FollowMove(const VaultScope& scope, const vault::RelPath& from, const vault::RelPath& to,
                  bool is_folder) {
  // A folder needs no call here: the sidecars lie beside their documents and have moved along
  // inside it.
  if (!is_folder) {
    if (auto st = SideStoreSeam()->move_tag_sidecar(from.Str(), to.Str()); !st)
      LOG_WARN("tags: move sidecar failed ({}→{}): {}", base::PathKey(from.Str()),
               base::PathKey(to.Str()), LogErr(st.error(), from.Str()));
  }
  RelocateRecentPaths(from.Str(), to.Str(), is_folder);
  // Returns on failure, so the version history stays under the old path while the sidecar and the
  // recent list already have the new one.
  TOLV_CHECK(RewriteDocPaths(scope, from.Str(), to.Str(), is_folder));
  MoveVersions(from.Str(), to.Str());
  return Ok();
}

// A failure is logged and dropped, because the entry has already moved and its index rows are in
// place.
void MoveFavorites(const vault::RelPath& from, const vault::RelPath& to, bool is_folder) {
  if (auto st = SideStoreSeam()->move_favorites(from.Str(), to.Str(), is_folder); !st)
    LOG_WARN("favorites: move failed ({}→{}): {}", base::PathKey(from.Str()),
             base::PathKey(to.Str()), LogErr(st.error(), from.Str()));
}

// The folder of `rel` as a path for the order-file calls.
Result<vault::RelPath> FolderOf(const vault::RelPath& rel) {
  return vault::RelPath::Parse(rel.Dir());
}

}  // namespace

Relocated MoveEntry(const VaultScope& scope, std::string_view source, std::string_view target) {
  // The checks below compare text, so both paths are cleaned first; "personal/post/a/" has to
  // equal "personal/post/a".
  std::string src = base::CleanPath(source), tgt = base::CleanPath(target);
  if (!HasDirPrefix(src, kPostDir))
    return Refused(Errorf("service.error.only_items_under_s_can_be_moved_27d596", kPostDir));
  if (tgt != kPostDir && !HasDirPrefix(tgt, kPostDir))
    return Refused(
        Errorf("service.error.target_directory_must_be_located_s_down_e14190", kPostDir));
  // The added slashes make the test work on whole names: moving personal/post/a into
  // personal/post/ab is allowed, into personal/post/a/b it is not.
  if (tgt == src || (tgt + "/").starts_with(src + "/"))
    return Refused(localize::catalog::NewError(
        "service.error.cannot_move_a_folder_into_itself_or_a_child_fold_f0183e"));
  std::string dst = tgt + "/" + base::BaseName(src);
  if (dst == src)
    return Refused(localize::catalog::NewError(
        "service.error.already_in_the_target_directory_without_moving_f75f82"));
  auto from = vault::RelPath::Parse(src), to = vault::RelPath::Parse(dst);
  if (!from) return Refused(from.error());
  if (!to) return Refused(to.error());

  auto root = scope.OpenRoot();
  if (!root)
    return Refused(Errorf("service.error.source_path_does_not_exist_w_b22a23", root.error()));
  // Lstat looks at the entry itself and does not follow a link, so a link to a folder counts as a
  // file here and is refused as a target below.
  auto st = base::Confined(root->Lstat(src), "stat", *root, src);
  if (!st) return Refused(Errorf("service.error.source_path_does_not_exist_w_b22a23", st.error()));
  bool is_folder = S_ISDIR(st->st_mode);
  auto target_st = root->Lstat(tgt);
  if (!target_st || !S_ISDIR(target_st->st_mode))
    return Refused(Errorf("service.error.destination_directory_does_not_exist_s_36032f", tgt));
  // Success means the name is taken, even by a dangling link, so the move does not replace an
  // existing entry.
  if (root->Lstat(dst))
    return Refused(
        Errorf("service.error.the_same_name_already_exists_for_the_target_posi_184892", dst));

  // The turning point: failures up to here leave the old path valid, those after it are reported
  // with `dst`.
  if (auto moved =
          Sync()->move_local_path(Context::Background(), scope.paths.document_dir, *from, *to);
      !moved)
    return Refused(Errorf("service.error.move_failed_w_96613e", moved.error()));
  if (auto followed = FollowMove(scope, *from, *to, is_folder); !followed) return {dst, followed};

  // The target folder's order file stays: the entry sorts among the unlisted ones there.
  if (auto dir = FolderOf(*from)) {
    // The entry has left this folder, so its name is dropped from the folder's order list. A
    // failure does not undo the move.
    if (auto dropped = RemoveFromDirOrder(Context::Background(), *dir, std::string(from->Base()));
        !dropped)
      LOG_WARN("dir: drop moved entry from order list failed ({}): {}", base::PathKey(src),
               LogErr(dropped.error(), src));
  }
  MoveFavorites(*from, *to, is_folder);
  return {dst, Ok()};
}

Relocated RenameEntry(const VaultScope& scope, std::string_view source, std::string_view new_name) {
  std::string src = base::CleanPath(source);
  if (!HasDirPrefix(src, kPostDir))
    return Refused(Errorf("service.error.only_items_under_s_can_be_renamed_e7f012", kPostDir));
  // Trimmed before validation, so a name of blanks only is refused as empty.
  std::string name = TrimSpace(new_name);
  if (auto valid = ValidateEntryName(name); !valid) return Refused(valid.error());
  auto from = vault::RelPath::Parse(src);
  if (!from) return Refused(from.error());

  auto root = scope.OpenRoot();
  if (!root)
    return Refused(Errorf("service.error.source_path_does_not_exist_w_b22a23", root.error()));
  auto st = base::Confined(root->Lstat(src), "stat", *root, src);
  if (!st) return Refused(Errorf("service.error.source_path_does_not_exist_w_b22a23", st.error()));
  bool is_folder = S_ISDIR(st->st_mode);
  // Comes before the comparison with `src`, so renaming Plan.md to "Plan" is refused as unchanged.
  // The suffix test ignores case, so "x.MD" stays as typed.
  if (!is_folder && !HasMdSuffixFold(name)) name += ".md";
  std::string dst = base::JoinPath(from->Dir(), name);
  if (dst == src)
    return Refused(localize::catalog::NewError("service.error.name_unchanged_765ddc"));
  // A change of letter case only names the same file on a case-folding file system.
  if (FoldCase(dst) != FoldCase(src) && root->Lstat(dst))
    return Refused(
        Errorf("service.error.the_same_name_already_exists_for_the_target_posi_184892", dst));
  auto to = vault::RelPath::Parse(dst);
  if (!to) return Refused(to.error());

  if (auto moved =
          Sync()->move_local_path(Context::Background(), scope.paths.document_dir, *from, *to);
      !moved)
    return Refused(moved.error());
  if (auto followed = FollowMove(scope, *from, *to, is_folder); !followed) return {dst, followed};

  if (auto dir = FolderOf(*from)) {
    if (auto renamed = RenameInDirOrder(Context::Background(), *dir, std::string(from->Base()),
                                        std::string(to->Base()));
        !renamed)
      LOG_WARN("dir: rename in order list failed ({}→{}): {}", base::PathKey(src),
               base::PathKey(dst), LogErr(renamed.error(), src));
  }
  // A title taken from the file name follows the new name.
  if (!is_folder) {
    // Has to follow FollowMove: the row already stands under the new path, so the refresh works on
    // that row and its id.
    if (auto indexed = EnsureDocIndexed(scope, *to); !indexed)
      LOG_WARN("failed to refresh index after rename ({}): {}", base::PathKey(dst),
               LogErr(indexed.error(), dst));
  }
  MoveFavorites(*from, *to, is_folder);
  return {dst, Ok()};
}

}  // namespace tolv::service
