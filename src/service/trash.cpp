/*
 * Moves files between the vault and its trash folder, where an entry is a file plus a database
 * record holding its former path, tags and summary. A snapshot writes the copy first and the
 * record after it. A restore moves the file to a free path, rebuilds the index for a document and
 * drops the record last. A purge likewise removes the file before the record, so a failure on the
 * way leaves the record in place.
 */
#include "service/trash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "base/confined.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "coordination/sync_freeze.h"
#include "coordination/sync_locks.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "models/derived.h"
#include "models/documents.h"
#include "platform/fd_io.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/link_text.h"
#include "service/links.h"
#include "service/recent.h"
#include "service/safe_path.h"
#include "service/side_stores.h"
#include "service/sync_side.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

using localize::catalog::Errorf;

// Bounds two loops: the suffixes (1) to (99) in FirstFree, and the repeats in MoveToFreePath after
// a name was lost to another writer.
constexpr int kMaxFreeNameTries = 99;
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kDirectoryPrefix = "directory-";
// 26 digits of five bits give 130 bits, the shortest length that covers 128.
constexpr size_t kTrashIdLength = 26;

Error NoRecord(const Error& e) {
  return Errorf("service.error.the_wastebin_records_do_not_exist_w_1041f8", e);
}

Error RestoreFailed(const Error& e) {
  return Errorf("service.error.failed_to_restore_file_w_b77c35", e);
}

bool IsBase32(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); }

// True when nothing is at `rel` beneath `root`; any failure but not-exist counts as taken.
bool IsFree(const platform::ConfinedDir& root, const std::string& rel) {
  // Lstat looks at the entry itself, so a dangling symbolic link also occupies its name.
  auto st = root.Lstat(rel);
  return !st && st.error() == ENOENT;
}

// Tries `rel`, then the stem with a counter: notes/a.md, notes/a (1).md and so on. The answer
// holds only for the moment of looking, which is why MoveToFreePath renames without replacing and
// asks again on a clash.
Result<std::string> FirstFree(const platform::ConfinedDir& root, const std::string& rel,
                              std::string_view stem, std::string_view ext) {
  if (IsFree(root, rel)) return rel;
  for (int n = 1; n <= kMaxFreeNameTries; ++n) {
    std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
    if (IsFree(root, candidate)) return candidate;
  }
  return Fail(Errorf("service.error.the_original_path_has_been_occupied_and_no_alter_08e7e8", rel));
}

// An empty result marks a kind that RestoreTrashAsset refuses, documents included.
std::string_view AssetSuffix(std::string_view kind) {
  if (kind == "chat") return ".chat.json";
  if (kind == "sheet") return ".sheet.json";
  if (kind == "mindmap") return ".smm.json";
  if (kind == "whiteboard") return ".excalidraw.json";
  return {};
}

std::string LogErr(const Error& e, std::string_view rel) {
  return base::QuoteText(base::KeyPathIn(e.message(), rel));
}

}  // namespace

std::string RandomTrashId() {
  std::string bytes = base::RandomBytes(17);  // 128 bits used, the rest pads the last digit
  std::string out;
  out.reserve(kTrashIdLength);
  for (size_t i = 0; i < kTrashIdLength; ++i) {
    size_t bit = i * 5;
    // Five bits can straddle two bytes, so a 16-bit window is read. For i = 3, bit is 15: the
    // window is bytes 1 and 2, and the shift of 11 - 7 = 4 leaves the last bit of byte 1 and the
    // first four of byte 2. The last digit reads bytes 15 and 16, hence the 17 bytes.
    unsigned v = (static_cast<unsigned char>(bytes[bit / 8]) << 8) |
                 static_cast<unsigned char>(bytes[bit / 8 + 1]);
    out.push_back(kBase32[(v >> (11 - bit % 8)) & 31]);
  }
  return out;
}

namespace internal {

// Returns the first path component if it is the prefix followed by at least 26 base32 characters,
// otherwise an empty string. A name without a slash also gives the empty string, so a file
// directly in the trash never counts as part of a recycled directory.
std::string DirectoryTrashRoot(std::string_view trash_name) {
  size_t slash = trash_name.find('/');
  if (slash == std::string_view::npos) return "";
  std::string_view first = trash_name.substr(0, slash);
  if (!first.starts_with(kDirectoryPrefix) ||
      first.size() < kDirectoryPrefix.size() + kTrashIdLength)
    return "";
  for (char c : first.substr(kDirectoryPrefix.size()))
    if (!IsBase32(c)) return "";
  return std::string(first);
}

Result<std::string> FreeRelPath(const platform::ConfinedDir& root, const std::string& rel) {
  size_t slash = rel.rfind('/');
  size_t dot = rel.rfind('.');
  // A dot before the last slash belongs to a folder: v1.2/readme has no extension, and its first
  // alternative is v1.2/readme (1).
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = rel.size();
  return FirstFree(root, rel, std::string_view(rel).substr(0, dot),
                   std::string_view(rel).substr(dot));
}

// Keeps the compound suffix whole: x.chat.json becomes x (1).chat.json, where FreeRelPath would
// give x.chat (1).json.
Result<std::string> FreeAssetRelPath(const platform::ConfinedDir& root, const std::string& rel,
                                     std::string_view suffix) {
  std::string_view stem = rel;
  if (stem.ends_with(suffix)) stem.remove_suffix(suffix.size());
  return FirstFree(root, rel, stem, suffix);
}

// Climbs from the entry's folder to its root: for directory-ID/sub/a.md it removes
// directory-ID/sub, then directory-ID. This is best effort, and no failure reaches the caller.
void RemoveEmptyDirectoryTrashParents(const std::string& trash_dir, std::string_view trash_name) {
  if (DirectoryTrashRoot(trash_name).empty()) return;
  auto root = platform::ConfinedDir::Open(trash_dir);
  if (!root) return;
  std::string_view dir = trash_name;
  for (size_t slash = dir.rfind('/'); slash != std::string_view::npos; slash = dir.rfind('/')) {
    dir = dir.substr(0, slash);
    int rc = root->Rmdir(dir);
    // A folder that still holds something can't be removed, and its parents are then not empty
    // either. One that is already gone doesn't stop the climb.
    if (rc != 0 && rc != ENOENT) return;
  }
}

// Chooses a destination, creates its folder and renames, starting over if the name is taken in
// between. With `locked`, `lock` holds the destination's sync lock on success, and the caller must
// keep it for as long as it works on the file.
Result<std::string> MoveToFreePath(const VaultScope& scope, const platform::ConfinedDir& root,
                                   const std::string& from,
                                   const std::function<Result<std::string>()>& free_path,
                                   bool locked, base::ScopedRelease& lock) {
  for (int attempt = 0;; ++attempt) {
    std::string dest = TOLV_TRY(free_path());
    auto dest_rel = TOLV_TRY(vault::RelPath::Parse(dest));
    if (locked) {
      std::string full = scope.DocPath(dest_rel);
      // Releases the previous attempt's lock first. The assignment below evaluates its right side
      // before dropping the old value, so a retry would otherwise wait for one lock while holding
      // another.
      lock = base::ScopedRelease();
      lock = coordination::LockSyncPath(full);
      // Asked before the folder is created, so a refused write leaves no new directory behind.
      TOLV_CHECK(coordination::SyncWriteAllowed(full));
    }
    std::string dir(dest_rel.Dir());
    if (auto st = base::ConfinedStatus(root.MkdirAll(dir, 0755), "mkdir", root, dir); !st)
      return Fail(Errorf("service.error.could_not_create_directory_w_6fa763", st.error()));
    int rc = root.RenameNoReplace(from, dest);
    if (rc == 0) return dest;
    // The name was taken after `free_path` looked. At most 100 renames are tried, and any other
    // error ends the loop at once.
    if (rc == EEXIST && attempt < kMaxFreeNameTries) continue;
    return Fail(RestoreFailed(base::ConfinedError("rename", root, from, rc)));
  }
}

// The database row, if found, supplies the summary and both tag lists. Its title replaces the
// given one unless it is empty; `row_title_always` accepts even an empty title.
models::TrashDoc TrashRecordFor(const VaultScope& scope, const std::string& rel, std::string title,
                                const std::string& trash_name, int64_t size,
                                bool row_title_always) {
  models::TrashDoc rec;
  rec.rel_path = rel;
  rec.trash_name = trash_name;
  rec.file_size = size;
  if (auto row = models::FindDocByPath(scope.db, rel)) {
    if (row_title_always || !row->title.empty()) title = row->title;
    rec.summary = row->summary;
    rec.tags = row->tags;
    rec.manual_tags = row->manual_tags;
  }
  rec.title = std::move(title);
  return rec;
}

// Copies the document and leaves the original in place. The bytes are read before anything is
// created, so an unreadable document leaves no entry.
Status SnapshotDocToTrash(const VaultScope& scope, const vault::RelPath& rel) {
  auto root = scope.OpenRoot();
  if (!root)
    return Fail(Errorf("service.error.failed_to_read_original_document_w_635e28", root.error()));
  auto bytes = base::ReadConfinedFile(*root, rel.Str());
  if (!bytes)
    return Fail(Errorf("service.error.failed_to_read_original_document_w_635e28", bytes.error()));
  std::string trash(kTrashFolder);
  if (auto st = base::ConfinedStatus(root->MkdirAll(trash, 0755), "mkdir", *root, trash); !st)
    return Fail(Errorf("service.error.could_not_create_trash_directory_w_eae779", st.error()));
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // The time in front lets several copies of one document lie side by side. O_EXCL below turns a
  // clash into an error instead of overwriting an older copy.
  std::string name = fmt::format("{}_{}", ns, rel.Base());
  std::string entry = base::JoinPath(trash, name);
  auto fd = base::Confined(root->OpenFile(entry, O_WRONLY | O_CREAT | O_EXCL, 0644), "create",
                           *root, entry);
  if (!fd) return Fail(Errorf("service.error.could_not_write_to_trash_w_5a32f8", fd.error()));
  if (auto w = platform::WriteAll(fd->get(), *bytes); !w)
    return Fail(Errorf("service.error.could_not_write_to_trash_w_5a32f8",
                       base::ConfinedError("write", *root, entry, w.error())));
  // Recorded after the write has succeeded, so no record names a partly written copy.
  auto rec = TrashRecordFor(scope, rel.Str(), TrimMdSuffix(rel.Base()), name,
                            static_cast<int64_t>(bytes->size()), false);
  return models::CreateTrashDoc(scope.db, rec);
}

}  // namespace internal

// Separates absent from unreadable: a missing or malformed entry gives false, while other failures
// to look it up are errors. PurgeTrashDoc relies on this, as it drops the record on false.
Result<bool> HasTrashDocumentCopy(const std::string& trash_dir, const models::TrashDoc& rec) {
  const std::string& name = rec.trash_name;
  if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos ||
      !vault::IsCleanLocalPath(name))
    return false;
  if (name.find('/') != std::string::npos && internal::DirectoryTrashRoot(name).empty())
    return false;
  auto root = platform::ConfinedDir::Open(trash_dir);
  if (!root) {
    if (root.error() == ENOENT) return false;
    return Fail(SysError("open", trash_dir, root.error()));
  }
  size_t end = 0;
  while (true) {
    // Visits each prefix: directory-ID, directory-ID/sub, then directory-ID/sub/a.md. Going level
    // by level makes a symbolic link at any depth give false, not just one at the end.
    end = name.find('/', end + 1);
    bool last = end == std::string::npos;
    std::string_view prefix = std::string_view(name).substr(0, last ? name.size() : end);
    auto st = root->Lstat(prefix);
    if (!st) {
      if (st.error() == ENOENT || st.error() == ENOTDIR) return false;
      return Fail(base::ConfinedError("lstat", *root, prefix, st.error()));
    }
    if (S_ISLNK(st->st_mode)) return false;
    if (last) return S_ISREG(st->st_mode);
    if (!S_ISDIR(st->st_mode)) return false;
  }
}

// An empty path in the result means the file has not moved. A path together with an error means it
// has, and that a later step failed.
Relocated RestoreTrashDoc(const VaultScope& scope, int64_t id) {
  auto rec = models::GetTrashDoc(scope.db, id);
  if (!rec) return {"", Fail(NoRecord(rec.error()))};
  auto former = vault::RelPath::Parse(rec->rel_path);
  if (!former) return {"", Fail(former.error())};
  if (!internal::DirectoryTrashRoot(rec->trash_name).empty()) {
    auto pending = Sync()->local_folder_recycle_pending(scope.paths.document_dir, *former);
    if (!pending) return {"", Fail(pending.error())};
    if (*pending)
      return {"",
              Fail(localize::catalog::NewError("service.error.directory_recycle_sync_pending"))};
  }
  std::string from = base::JoinPath(kTrashFolder, rec->trash_name);
  auto has = HasTrashDocumentCopy(scope.paths.trash_dir, *rec);
  if (!has) return {"", Fail(RestoreFailed(has.error()))};
  if (!*has) return {"", Fail(RestoreFailed(SysError("open", from, ENOENT)))};
  auto root = scope.OpenRoot();
  if (!root) return {"", Fail(RestoreFailed(root.error()))};

  // Held from before the move until the index is written, so that no save or sync write of
  // the destination interleaves with the restore.
  base::ScopedRelease lock;
  auto dest = internal::MoveToFreePath(
      scope, *root, from, [&] { return internal::FreeRelPath(*root, rec->rel_path); }, true, lock);
  if (!dest) return {"", Fail(dest.error())};
  const std::string& d = *dest;
  internal::RemoveEmptyDirectoryTrashParents(scope.paths.trash_dir, rec->trash_name);
  // A rename keeps the modification time, so the recent list gets the time of the last edit, not
  // that of the restore.
  if (auto st = root->Lstat(d)) TouchRecentDoc(d, TimeOf(st->st_mtim));

  auto content = base::ReadConfinedFile(*root, d);
  if (!content)
    return {d, Fail(Errorf("service.error.the_file_has_been_restored_but_the_reading_faile_44922a",
                           content.error()))};
  // Title, hash and full text come from the indexed part, whereas file_size counts the whole file.
  std::string_view indexed = IndexedPart(*content);
  models::Document row;
  row.title = ExtractTitle(indexed, base::BaseName(d));
  row.rel_path = d;
  row.category = CategoryOf(d);
  row.file_size = static_cast<int64_t>(content->size());
  row.tags = rec->tags;
  row.manual_tags = rec->manual_tags;
  row.summary = rec->summary;
  row.content_hash = HashContent(indexed);
  // Without a summary the metadata queue must pick the document up again.
  if (!row.summary.empty()) row.meta_hash = row.content_hash;
  // A new row reconnects the dangling links to it in the same transaction.
  bool is_new = !models::FindDocByPath(scope.db, d).has_value();
  auto doc_id = StoreIndexedDoc(scope, row, indexed, JoinTags(MergedTagList(row)), is_new);
  if (!doc_id) {
    // The row and the full-text row are written together; say which of them failed.
    std::string fts = localize::catalog::Value(
        "service.error.synchronising_full_text_index_failed_w_73c303", "zh-CN");
    // Tells the failures apart by text: the message must begin with the zh-CN entry up to its
    // first placeholder. If that entry's opening changes or the error gets wrapped, a full-text
    // failure is reported as a general one.
    bool fts_failed = doc_id.error().message().starts_with(fts.substr(0, fts.find('%')));
    return {
        d, Fail(Errorf(
               fts_failed ? "service.error.the_file_has_been_restored_but_the_synchronised_b4fa26"
                          : "service.error.the_file_has_been_restored_but_the_update_failed_ca8e6a",
               doc_id.error()))};
  }
  // Only a warning, as the row already holds the manual tags.
  if (auto st = SideStoreSeam()->write_tag_sidecar(d, SplitTags(rec->manual_tags)); !st)
    LOG_WARN("failed to restore manual-tags sidecar ({}): {}", base::PathKey(d),
             LogErr(st.error(), d));
  // A row that already existed was stored without reconnecting links, so it is done here.
  if (!is_new) ReconnectDanglingLinks(scope, *doc_id, row);
  if (row.meta_hash.empty() && scope.StillCurrent()) MarkDocMetaDirty(*doc_id);
  // Comes last, so that a failure above keeps the record with its tags and summary.
  if (auto st = models::DeleteTrashDoc(scope.db, id); !st)
    return {d, Fail(Errorf("service.error.the_file_was_restored_but_the_clean_up_of_the_wa_525109",
                           st.error()))};
  return {d, Ok()};
}

// Restores chats, sheets, mind maps and whiteboards. It takes no path lock and indexes no content;
// the rename that refuses to replace is what protects a file already at the destination.
Relocated RestoreTrashAsset(const VaultScope& scope, int64_t id) {
  auto rec = models::GetTrashDoc(scope.db, id);
  if (!rec) return {"", Fail(NoRecord(rec.error()))};
  std::string_view suffix = AssetSuffix(rec->kind);
  if (suffix.empty())
    return {"", Fail(Errorf("service.error.recovery_type_not_supported_s_03024f", rec->kind))};
  auto root = scope.OpenRoot();
  if (!root) return {"", Fail(RestoreFailed(root.error()))};
  base::ScopedRelease unused;
  auto dest = internal::MoveToFreePath(
      scope, *root, base::JoinPath(kTrashFolder, rec->trash_name),
      [&] { return internal::FreeAssetRelPath(*root, rec->rel_path, suffix); }, false, unused);
  if (!dest) return {"", Fail(dest.error())};
  const std::string& d = *dest;
  if (rec->kind == "chat") {
    // Taken from the destination, not the record: after a clash, ID (1).chat.json is reconciled as
    // ID (1).
    std::string uuid = base::BaseName(d);
    uuid.resize(uuid.size() - suffix.size());
    if (auto st = SideStoreSeam()->reconcile_conversation(uuid); !st)
      return {d,
              Fail(Errorf("service.error.the_file_has_been_restored_but_the_index_re_esta_d3323d",
                          st.error()))};
  }
  if (auto st = models::DeleteTrashDoc(scope.db, id); !st)
    return {d, Fail(Errorf("service.error.the_file_was_restored_but_the_clean_up_of_the_wa_525109",
                           st.error()))};
  LOG_INFO("[trash] restored {} (path={})", rec->kind, base::PathKey(d));
  return {d, Ok()};
}

Status PurgeTrashDoc(const VaultScope& scope, int64_t id) {
  // This first read only serves to learn which path to lock.
  auto first = models::GetTrashDoc(scope.db, id);
  if (!first) return Fail(NoRecord(first.error()));
  base::ScopedRelease unlock =
      coordination::LockSyncPath(base::JoinPath(scope.paths.document_dir, first->rel_path));
  // Again under the lock: a restore of the same record that held it may have ended meanwhile.
  auto rec = models::GetTrashDoc(scope.db, id);
  if (!rec) return Fail(NoRecord(rec.error()));
  bool is_doc = rec->kind.empty() || rec->kind == "doc";
  auto root = scope.OpenRoot();
  if (!root) return Fail(Errorf("service.error.could_not_delete_file_w_06fea9", root.error()));
  if (is_doc) {
    auto has = HasTrashDocumentCopy(scope.paths.trash_dir, *rec);
    if (!has) return Fail(Errorf("service.error.could_not_delete_file_w_06fea9", has.error()));
    // Without a usable copy just the record goes; disk and stored versions stay untouched.
    if (!*has) return models::DeleteTrashDoc(scope.db, id);
  }
  std::string entry = base::JoinPath(kTrashFolder, rec->trash_name);
  int rc = root->Unlink(entry);
  // Unlink reports a directory as EISDIR on Linux and as EPERM under POSIX. Rmdir then removes it
  // if it is empty.
  if (rc == EISDIR || rc == EPERM) rc = root->Rmdir(entry);
  if (rc != 0 && rc != ENOENT)
    return Fail(Errorf("service.error.could_not_delete_file_w_06fea9",
                       base::ConfinedError("remove", *root, entry, rc)));
  // ENOENT passes as success but leaves this false, so a document's versions are kept when this
  // call did not remove the file itself.
  bool removed = rc == 0;
  if (is_doc && removed)
    internal::RemoveEmptyDirectoryTrashParents(scope.paths.trash_dir, rec->trash_name);
  // The versions of a document's former path belong to whatever lives there now.
  if (!is_doc || (removed && IsFree(*root, rec->rel_path))) PurgeVersions(rec->rel_path);
  return models::DeleteTrashDoc(scope.db, id);
}

}  // namespace tolv::service
