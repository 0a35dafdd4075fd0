/*
 * Moves a document or a folder into the vault's trash and clears away what the rest of the service
 * knew about it. Both entry points check the path, pick a random trash name and hand a callback to
 * the sync side, which runs it with the opened vault root. Inside the callback the vault is
 * checked again, trash records are stored, and only then does the rename happen, so a failed
 * rename can still be undone by deleting records. Once the rename is done, cleanup failures are
 * logged and not returned. The callbacks capture locals by reference and so must finish before the
 * sync call returns.
 */
#include "service/doc_delete.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "base/confined.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "coordination/cleanup_holds.h"
#include "coordination/sync_locks.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "models/derived.h"
#include "models/documents.h"
#include "models/links.h"
#include "service/hooks.h"
#include "service/links.h"
#include "service/recent.h"
#include "service/safe_path.h"
#include "service/side_stores.h"
#include "service/sync_side.h"
#include "service/trash.h"

namespace tolv::service {
namespace {

using localize::catalog::Errorf;

std::string LogErr(const Error& e) { return base::QuoteText(e.message()); }

// The extension from the last "." of the last element, compared ignoring letter case.
bool HasMdExtension(std::string_view rel) {
  // The folder part is cut off first, so a dot in a folder name such as "a.md/x" does not count as
  // an extension.
  size_t slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  size_t dot = name.rfind('.');
  // The length test asks for exactly three characters from the dot: "x.MD" leaves ".MD" and
  // passes, "x.mdx" leaves four and fails. The npos test has to come first, since substr would
  // throw on it.
  return dot != std::string_view::npos && HasMdSuffixFold(name.substr(dot)) &&
         name.size() - dot == 3;
}

// Cuts at the last dot only, so "a.b.md" gives "a.b"; a name without a dot comes back whole.
std::string StemOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// The sync side may run a step after waiting (for a download, a lock): it must never write
// into a vault that is no longer the one the operation started in.
Status StillSameVault(const VaultScope& scope) {
  // Paths alone are not enough: setting up the same folder again keeps the layout equal but gives
  // a new generation, and the old scope must be refused then too.
  if (vault::VaultGen() != scope.gen || *vault::VaultLayout() != scope.paths)
    return Fail(kErrSyncContextChanged);
  return Ok();
}

void DropRecentDoc(const std::string& rel) {
  PatchRecentCache([&](RecentList& list) { list = RemoveRecentPath(std::move(list), rel); });
}

// Removes the document's chunks, its links (turning links to it dangling) and its rows;
// failures are logged and the next step still runs.
void ForgetIndexedDoc(const VaultScope& scope, const models::Document& row) {
  // Cancelled first, so that a timer still waiting for this document does not start metadata work
  // on a row about to go.
  CancelDocMeta(row.id);
  if (auto st = models::DeleteChunksByDoc(scope.db, row.id); !st)
    LOG_WARN("[trash] failed to delete document chunks (doc={}): {}", row.id, LogErr(st.error()));
  if (auto st = models::DeleteLinksBySrc(scope.db, row.id); !st)
    LOG_WARN("[trash] failed to delete outgoing links (doc={}): {}", row.id, LogErr(st.error()));
  // These link rows belong to other documents, so they are kept with an empty target; restoring
  // the document can then connect them again.
  if (auto st = ForgetDocLinks(scope, row.id); !st)
    LOG_WARN("[trash] failed to nullify inbound links (doc={}): {}", row.id, LogErr(st.error()));
  if (auto st = models::DeleteDocByPath(scope.db, row.rel_path); !st)
    LOG_WARN("[trash] failed to remove document index (doc={}): {}", row.id, LogErr(st.error()));
}

// The part of DeleteDoc that runs under the sync side. The order is check, record, rename,
// cleanup; whatever returns an error before the record is stored has nothing to undo.
Status RecycleStep(const VaultScope& scope, const platform::ConfinedDir& root,
                   const vault::RelPath& rel, const std::string& trash_name) {
  TOLV_CHECK(StillSameVault(scope));
  const std::string& path = rel.Str();
  // Lstat does not follow links, so a symbolic link with a ".md" name fails the regular-file test
  // below and its target is left alone.
  auto st = root.Lstat(path);
  // Returning here, before the trash folder or a record is made, lets a repeated delete succeed
  // without leaving traces.
  if (!st && st.error() == ENOENT) return Ok();
  if (!st)
    return Fail(Errorf("service.error.could_not_read_file_information_w_75a84d",
                       base::ConfinedError("lstat", root, path, st.error())));
  if (!S_ISREG(st->st_mode))
    return Fail(
        localize::catalog::NewError("service.error.only_md_documents_can_be_deleted_de0b38"));
  std::string trash(kTrashFolder);
  if (auto made = base::ConfinedStatus(root.MkdirAll(trash, 0755), "mkdir", root, trash); !made)
    return Fail(Errorf("service.error.could_not_create_trash_directory_w_eae779", made.error()));

  // Built while the index row still exists, because the record carries over its title, summary and
  // manual tags. The stem serves as the title when there is no row to take one from.
  auto rec =
      internal::TrashRecordFor(scope, path, StemOf(rel.Base()), trash_name, st->st_size, false);
  // Stored before the rename, so a file does not reach the trash without a record that can restore
  // it. The reverse order would need the file moved back when the insert fails.
  if (auto stored = models::CreateTrashDoc(scope.db, rec); !stored)
    return Fail(Errorf("service.error.could_not_write_trash_record_w_93e393", stored.error()));
  std::string entry = base::JoinPath(trash, trash_name);
  if (int rc = root.Rename(path, entry); rc != 0) {
    if (auto undone = models::DeleteTrashDoc(scope.db, rec.id); !undone)
      LOG_WARN("[trash] could not remove failed recycle record (id={}): {}", rec.id,
               LogErr(undone.error()));
    return Fail(Errorf("service.error.could_not_move_to_trash_w_407bd5",
                       base::ConfinedError("rename", root, path, rc)));
  }

  // From here on the file is in the trash. An error returned now would report a failed delete for
  // a document that has already moved, so the remaining steps only log.
  DropRecentDoc(path);
  // A file that was never indexed has no row and skips this step; its favourite and tag sidecar
  // are still removed below.
  if (auto row = models::FindDocByPath(scope.db, path)) ForgetIndexedDoc(scope, *row);
  if (auto fav = SideStoreSeam()->remove_doc_favorite(path); !fav)
    LOG_WARN("[trash] failed to remove favorite ({}): {}", base::PathKey(path),
             base::QuoteText(base::KeyPathIn(fav.error().message(), path)));
  if (auto tags = SideStoreSeam()->remove_tag_sidecar(path); !tags)
    LOG_WARN("[trash] failed to remove tag sidecar ({}): {}", base::PathKey(path),
             base::QuoteText(base::KeyPathIn(tags.error().message(), path)));
  LOG_INFO("[trash] document recycled (id={}, bytes={})", rec.id, st->st_size);
  return Ok();
}

// The Markdown documents below `dir` (vault-relative) in lexical walk order; a link or a
// special file anywhere below refuses the whole folder.
Status CollectDocs(const platform::ConfinedDir& root, const std::string& dir,
                   std::vector<std::string>& docs) {
  auto names = root.ReadDir(dir);
  if (!names) return base::ConfinedStatus(names.error(), "readdir", root, dir);
  for (const auto& name : *names) {
    std::string rel = base::JoinPath(dir, name);
    auto st = root.Lstat(rel);
    if (!st) return base::ConfinedStatus(st.error(), "lstat", root, rel);
    // Subfolders are walked where their name falls in the listing. As Lstat reports a linked
    // folder as a link, the recursion cannot leave the tree or loop through one.
    if (S_ISDIR(st->st_mode)) {
      TOLV_CHECK(CollectDocs(root, rel, docs));
    } else if (S_ISREG(st->st_mode)) {
      // Other regular files are accepted but not listed: they move along with the folder and get
      // no record.
      if (HasMdExtension(name)) docs.push_back(rel);
    } else {
      return Fail(localize::catalog::NewError("service.error.directory_unsupported_entry"));
    }
  }
  return Ok();
}

// Holds references to the arguments and locals of DeleteDir, so it must not outlive that call.
struct FolderRecycle {
  const VaultScope& scope;
  const vault::RelPath& rel;
  const std::string& target;  // ".trash/directory-<r>"
  const std::string& key;     // the folder's path key for log lines

  // Works in two halves split by the rename: before it, a failure deletes the records and returns;
  // after it, failures are logged and the result is success.
  Status Run(const platform::ConfinedDir& root) {
    std::string abs = base::JoinPath(scope.paths.document_dir, rel.Str());
    // Both guards last until Run returns. The subtree lock is taken first and therefore released
    // last, and it is also released when the cleanup hold below is refused.
    base::ScopedRelease subtree = coordination::LockSyncSubtree(abs);
    base::ScopedRelease hold = TOLV_TRY(coordination::HoldVaultCleanup(abs));
    // Checked only once the lock and the hold are in place, because the vault may have changed
    // while they were being obtained.
    TOLV_CHECK(StillSameVault(scope));
    const std::string& path = rel.Str();
    auto st = root.Lstat(path);
    // Unlike a missing document, a missing folder is an error.
    if (!st) return base::ConfinedStatus(st.error(), "lstat", root, path);
    if (!S_ISDIR(st->st_mode))
      return Fail(localize::catalog::NewError("service.error.directory_expected"));
    std::vector<std::string> docs;
    // The whole tree is examined before the first record is stored, so a link deep inside refuses
    // the folder with nothing to roll back.
    TOLV_CHECK(CollectDocs(root, path, docs));
    std::string trash(kTrashFolder);
    TOLV_CHECK(base::ConfinedStatus(root.MkdirAll(trash, 0700), "mkdir", root, trash));

    // Until the rename has happened, a failure takes back every record made so far.
    std::vector<int64_t> made;
    // One record that cannot be deleted does not stop the others from being taken back.
    auto roll_back = [&] {
      for (int64_t id : made)
        if (auto undone = models::DeleteTrashDoc(scope.db, id); !undone)
          LOG_WARN("[trash] directory recycle record rollback failed (id={}): {}", id,
                   LogErr(undone.error()));
    };
    std::string trash_root(base::BaseName(target));
    for (const auto& doc : docs) {
      // The walk returned paths only, so the size is read here; a file that vanished in between
      // fails the whole operation.
      auto info = root.Lstat(doc);
      if (!info) {
        roll_back();
        return base::ConfinedStatus(info.error(), "lstat", root, doc);
      }
      // For the folder "personal/post/f" (15 characters) and the document
      // "personal/post/f/sub/b.md", cutting at 16 gives "sub/b.md". The record's trash name
      // becomes "directory-<r>/sub/b.md", which is where the single rename will put the file.
      std::string inside = doc.substr(path.size() + 1);
      auto rec = internal::TrashRecordFor(scope, doc, StemOf(base::BaseName(doc)),
                                          trash_root + "/" + inside, info->st_size, true);
      if (auto stored = models::CreateTrashDoc(scope.db, rec); !stored) {
        roll_back();
        return Fail(stored.error());
      }
      made.push_back(rec.id);
    }
    // An empty folder gets here with no records and is moved all the same.
    if (auto moved = base::ConfinedStatus(root.Rename(path, target), "rename", root, path);
        !moved) {
      roll_back();
      return moved;
    }

    // The folder is in the trash and its records stay: nothing below fails any more.
    for (const auto& doc : docs) {
      DropRecentDoc(doc);
      if (auto row = models::FindDocByPath(scope.db, doc)) {
        CancelDocMeta(row->id);
        auto cleanup = [&](const Status& s) {
          if (!s)
            LOG_WARN("[trash] directory document index cleanup failed (doc={}): {}", row->id,
                     LogErr(s.error()));
        };
        cleanup(models::DeleteChunksByDoc(scope.db, row->id));
        cleanup(models::DeleteLinksBySrc(scope.db, row->id));
        cleanup(ForgetDocLinks(scope, row->id));
        if (auto gone = models::DeleteDocByPath(scope.db, doc); !gone)
          LOG_WARN("[trash] directory document row cleanup failed (doc={}): {}", row->id,
                   LogErr(gone.error()));
      }
      // Done for documents without an index row as well. Tag sidecars need no step here: they lie
      // beside their documents and have moved with the folder.
      if (auto fav = SideStoreSeam()->remove_doc_favorite(doc); !fav)
        LOG_WARN("[trash] failed to remove favorite ({}): {}", base::PathKey(doc),
                 base::QuoteText(base::KeyPathIn(fav.error().message(), doc)));
    }
    LOG_INFO("[trash] directory recycled (path_key={}, documents={})", key, docs.size());
    return Ok();
  }
};

}  // namespace

Status DeleteDoc(const VaultScope& scope, std::string_view rel) {
  auto path = TOLV_TRY(vault::RelPath::Parse(rel));
  // Only the name is tested here; a folder called "dir.md" passes and is refused by the file type
  // check in RecycleStep.
  if (!HasMdExtension(path.Str()))
    return Fail(
        localize::catalog::NewError("service.error.only_md_documents_can_be_deleted_de0b38"));
  if (scope.paths.document_dir.empty()) return Fail(SysError("stat", path.Str(), ENOENT));
  // "x.MD" becomes 26 random characters followed by "_x.MD". Single documents share one flat trash
  // folder, and the random part keeps equal names apart.
  std::string trash_name = RandomTrashId() + "_" + std::string(path.Base());
  auto trash_path = TOLV_TRY(vault::RelPath::Parse(base::JoinPath(kTrashFolder, trash_name)));
  return Sync()->recycle_local_document(scope.paths.document_dir, path, trash_path,
                                        [&](const platform::ConfinedDir& root) {
                                          return RecycleStep(scope, root, path, trash_name);
                                        });
}

Status DeleteDir(const VaultScope& scope, std::string_view rel) {
  auto path = TOLV_TRY(vault::RelPath::Parse(rel));
  // The test is strict, so "personal/post" itself is refused along with folders elsewhere in the
  // vault.
  if (!path.IsBelow("personal/post"))
    return Fail(
        localize::catalog::NewError("service.error.cannot_delete_the_root_directory_c92a36"));
  if (scope.paths.document_dir.empty()) return Fail(SysError("stat", path.Str(), ENOENT));
  auto start = std::chrono::steady_clock::now();
  std::string key = base::PathKey(path.Str());
  LOG_INFO("[trash] directory recycle started (path_key={})", key);

  std::string target = base::JoinPath(kTrashFolder, "directory-" + RandomTrashId());
  FolderRecycle recycle{scope, path, target, key};
  // Wrapped in a lambda so that the early returns of the macros end up in `result`, and the
  // closing log line with the elapsed time is written for failures too.
  auto run = [&]() -> Status {
    TOLV_CHECK(Sync()->prepare_local_folder_recycle(scope.paths.document_dir, path));
    // The preparation may have waited, so a changed vault is caught before the move is requested;
    // Run checks once more under its lock.
    TOLV_CHECK(StillSameVault(scope));
    auto target_rel = TOLV_TRY(vault::RelPath::Parse(target));
    return Sync()->recycle_local_folder(
        scope.paths.document_dir, path, target_rel,
        [&](const platform::ConfinedDir& root) { return recycle.Run(root); });
  };
  Status result = run();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
  LOG_RESULT(!result,
             "[trash] directory recycle finished (path_key={}, elapsed_ms={}, failed={}): {}", key,
             elapsed, !result,
             result ? std::string("<nil>")
                    : base::QuoteText(base::KeyPathIn(result.error().message(), path.Str())));
  return result;
}

}  // namespace tolv::service
