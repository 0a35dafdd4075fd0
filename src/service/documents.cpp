#include "service/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/hash.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/user_dirs.h"
#include "coordination/sync_freeze.h"
#include "coordination/sync_locks.h"
#include "vault/vault_paths.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "service/hooks.h"
#include "service/links.h"
#include "service/recent.h"
#include "service/safe_path.h"
#include "service/sync_side.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string ErrText(const Error& e) { return e.empty() ? "<nil>" : e.message(); }

// Folders between the document folder and the file must be real folders: a link there could
// carry a read or write outside the vault.
Status CheckParents(const std::string& doc_dir, const std::string& rel) {
  std::string dir = DirName(rel);
  if (dir == ".") return Ok();
  return CheckNoLinks(doc_dir, dir);
}

Result<struct stat> LstatOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Fail(SysError("lstat", path, errno));
  return st;
}

Result<std::string> ReadChecked(const std::string& doc_dir, const std::string& rel,
                                const std::string& full);

bool IsFresh(const models::Document& d, const std::string& hash) {
  return d.MetaHash == hash && d.VecHash == "v3:" + hash;
}

}  // namespace

std::string HashContent(std::string_view text) { return Sha256Hex(text); }

namespace {
Result<std::string> ReadChecked(const std::string& doc_dir, const std::string& rel,
                                const std::string& full) {
  TOLV_CHECK(CheckParents(doc_dir, rel));
  return ReadPrivateFile(full, {.no_follow = true});
}
}  // namespace

Result<DocForEditor> GetDocForEditor(const std::string& rel,
                                     const std::optional<std::vector<std::string>>& editor) {
  std::string clean = TOLV_TRY(SafeRelPath(rel));
  const VaultScope scope = VaultScope::Current();
  std::string full = scope.DocPath(clean);
  auto start = Clock::now();
  std::string key = PathKey(clean);
  struct stat st;
  LOG_INFO("[sync-doc] read started (path_key={}, local={})", key, stat(full.c_str(), &st) == 0);

  auto run = [&]() -> Result<DocForEditor> {
    bool fetched = TOLV_TRY(Sync()->ensure_document_context(Context::Background(), full));
    if (editor) MarkSyncEditor(full, *editor);
    if (fetched) TOLV_TRY(EnsureDocIndexed(scope, clean));
    auto body = ReadChecked(scope.paths.DocumentDir, clean, full);
    if (!body)
      return Fail(catalog::Errorf("service.error.failed_to_read_file_w_226fca", body.error()));
    if (!editor) MarkSyncCache(full);
    DocForEditor out{std::move(*body), std::nullopt};
    if (auto row = models::FindDocByPath(scope.db, clean)) out.doc = std::move(*row);
    return out;
  };
  auto result = run();
  Error err = result ? Error() : result.error();
  size_t bytes = result ? result->content.size() : 0;
  if (result) {
    LOG_DEBUG("[sync-doc] read finished (path_key={}, bytes={}, elapsed_ms={}, failed=false): {}",
              key, bytes, ElapsedMs(start), ErrText(err));
  } else {
    LOG_WARN("[sync-doc] read finished (path_key={}, bytes={}, elapsed_ms={}, failed=true): {}",
             key, bytes, ElapsedMs(start), ErrText(err));
  }
  return result;
}

Status SaveDoc(const std::string& rel, std::string_view content) {
  return SaveDocWithExistence(rel, content, false);
}

Status SaveDocWithExistence(const std::string& rel, std::string_view content, bool must_exist) {
  std::string clean = TOLV_TRY(SafeRelPath(rel));
  const VaultScope scope = VaultScope::Current();
  std::string full = scope.DocPath(clean);
  std::string key = PathKey(clean);

  ScopedRelease unlock = LockSyncPath(full);
  TOLV_CHECK(SyncWriteAllowed(full));

  if (auto st = CheckParents(scope.paths.DocumentDir, clean); !st)
    return Fail(catalog::Errorf("service.error.could_not_write_file_w_b72291", st.error()));
  auto info = LstatOf(full);
  if (must_exist) {
    if (!info && Is(info.error(), kErrNotExist))
      return Fail(catalog::NewError("service.error.document_removed_or_moved"));
    if (!info) return Fail(info.error());
    if (!S_ISREG(info->st_mode))
      return Fail(catalog::NewError("service.error.document_removed_or_moved"));
  }
  // Only a regular file is ever replaced: a link, folder or device at the path stays as is.
  if (info && !S_ISREG(info->st_mode)) {
    int e = S_ISDIR(info->st_mode) ? EISDIR : S_ISLNK(info->st_mode) ? ELOOP : EINVAL;
    return Fail(
        catalog::Errorf("service.error.could_not_write_file_w_b72291", SysError("open", full, e)));
  }

  std::string hash = HashContent(content);
  auto old = ReadPrivateFile(full, {.no_follow = true});
  bool existed = static_cast<bool>(old);
  std::string old_hash = HashContent(existed ? *old : std::string());

  if (existed && old_hash == hash) {
    LOG_INFO("[sync-doc] save skipped identical bytes (path_key={}, hash={}, bytes={})", key,
             hash.substr(0, 16), content.size());
    auto row = models::FindDocByPath(scope.db, clean);
    if (row && row->ContentHash == hash) return Ok();
    if (auto id = EnsureDocIndexed(scope, clean); !id) return Fail(id.error());
    return Ok();
  }

  LOG_INFO(
      "[sync-doc] save writing changed bytes (path_key={}, before={}, after={}, existed={}, "
      "bytes={}, editor_protected={})",
      key, old_hash.substr(0, 16), hash.substr(0, 16), existed, content.size(),
      HasSyncEditor(full));
  if (existed) MaybeSnapshot("doc", full, *old);

  if (auto st = EnsureDir(DirName(full)); !st)
    return Fail(catalog::Errorf("service.error.could_not_create_directory_w_6fa763", st.error()));
  if (auto st = WritePrivateFile(full, content); !st)
    return Fail(catalog::Errorf("service.error.could_not_write_file_w_b72291", st.error()));
  struct stat after;
  if (stat(full.c_str(), &after) != 0)
    return Fail(catalog::Errorf("service.error.could_not_read_file_information_w_75a84d",
                                SysError("stat", full, errno)));
  touchRecentDoc(clean, TimeOf(after.st_mtim));
  auto indexed = indexDocContent(scope, clean, content, after.st_size);
  Error err = indexed ? Error() : indexed.error();
  if (indexed) {
    LOG_DEBUG("[sync-doc] save finished (path_key={}, hash={}, index_failed=false): {}", key,
              hash.substr(0, 16), ErrText(err));
    return Ok();
  }
  LOG_WARN("[sync-doc] save finished (path_key={}, hash={}, index_failed=true): {}", key,
           hash.substr(0, 16), ErrText(err));
  return Fail(err);
}

Result<int64_t> EnsureDocIndexed(const std::string& rel) {
  return EnsureDocIndexed(VaultScope::Current(), rel);
}

Result<int64_t> EnsureDocIndexed(const VaultScope& scope, const std::string& rel) {
  std::string clean = TOLV_TRY(SafeRelPath(rel));
  std::string full = scope.DocPath(clean);
  auto content = ReadChecked(scope.paths.DocumentDir, clean, full);
  if (!content)
    return Fail(catalog::Errorf("service.error.failed_to_read_file_w_226fca", content.error()));
  struct stat st;
  if (stat(full.c_str(), &st) != 0)
    return Fail(catalog::Errorf("service.error.could_not_read_file_information_w_75a84d",
                                SysError("stat", full, errno)));
  return indexDocContent(scope, clean, *content, st.st_size);
}

Result<int64_t> indexDocContent(const std::string& rel, std::string_view content, int64_t size) {
  return indexDocContent(VaultScope::Current(), rel, content, size);
}

Result<int64_t> indexDocContent(const VaultScope& scope, const std::string& rel,
                                std::string_view content, int64_t size) {
  const models::VaultDB& db = scope.db;
  std::string hash = HashContent(content);
  std::string title = extractTitle(content, BaseName(rel));

  auto existing = models::FindDocByPath(db, rel);
  models::Document row;
  row.Title = title;
  row.RelPath = rel;
  row.Category = CategoryOf(rel);
  row.FileSize = size;
  row.ContentHash = hash;
  if (existing) {
    row.Summary = existing->Summary;
    row.Tags = existing->Tags;
    row.ManualTags = existing->ManualTags;
    row.MetaHash = existing->MetaHash;
    row.VecHash = existing->VecHash;
  }
  auto id = models::UpsertDoc(db, row);
  if (!id)
    return Fail(
        catalog::Errorf("service.error.update_of_database_index_failed_w_5ad6cf", id.error()));
  DocLookupPut(scope, DocRef{*id, title, rel});

  if (auto st = models::SyncFTS(db, *id, title, content, JoinTags(mergedTagList(row))); !st)
    return Fail(
        catalog::Errorf("service.error.synchronising_full_text_index_failed_w_73c303", st.error()));
  if (auto st = SyncDocLinks(scope, *id, content); !st)
    LOG_WARN("failed to sync doc links (doc {}): {}", *id, st.error().message());
  if (!existing) reconnectDanglingLinks(scope, *id, row);
  // The queue belongs to the current vault: an id of another vault must never reach it.
  if (!IsFresh(row, hash) && scope.StillCurrent()) markDocMetaDirty(*id);
  return *id;
}

}  // namespace tolv::service
