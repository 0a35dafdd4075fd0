#include "service/documents.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "base/confined.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/side_job.h"
#include "base/text_format.h"
#include "coordination/sync_freeze.h"
#include "coordination/sync_locks.h"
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
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The error of an operation on `rel` for its log line: quoted, the path named by its key.
std::string ErrText(const Error& e, std::string_view rel) {
  return e.empty() ? "<nil>" : base::QuoteText(base::KeyPathIn(e.message(), rel));
}

// A symbolic link on the way (ELOOP) or a name that would leave the vault (EXDEV).
bool LinkOnTheWay(const Error& e) {
  int n = ErrnoOf(e);
  return n == ELOOP || n == EXDEV;
}

Error CouldNotWrite(const Error& e) {
  return localize::catalog::Errorf("service.error.could_not_write_file_w_b72291", e);
}

Error CouldNotRead(const Error& e) {
  return localize::catalog::Errorf("service.error.failed_to_read_file_w_226fca", e);
}

// The longest a save's index transaction holds the connection waiting for the file write.
constexpr auto kMaxIndexHold = std::chrono::milliseconds(25);

bool IsFresh(const models::Document& d, const std::string& hash) {
  return d.meta_hash == hash && d.vec_hash == "v3:" + hash;
}

// IndexDocContent with the hash of `whole` when the caller has it already, and a step run
// inside the index transaction just before its commit (see StoreIndexedDoc).
Result<int64_t> IndexContent(const VaultScope& scope, const vault::RelPath& rel,
                             std::string_view whole, int64_t size, std::string_view whole_hash,
                             const std::function<Status()>& before_commit);

}  // namespace

std::string HashContent(std::string_view text) { return base::Sha256Hex(text); }

std::string_view IndexedPart(std::string_view text) {
  if (text.size() <= kMaxIndexedBytes) return text;
  std::string_view part = text.substr(0, kMaxIndexedBytes);
  // Back to the lead byte of the last sequence; drop it when its continuation bytes were cut.
  size_t lead = part.size();
  for (int i = 0; i < 4 && lead > 0; ++i) {
    --lead;
    if ((static_cast<unsigned char>(part[lead]) & 0xC0) != 0x80) break;
  }
  auto c = static_cast<unsigned char>(part[lead]);
  size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (lead + len > part.size()) part = part.substr(0, lead);
  return part;
}

Result<DocForEditor> GetDocForEditor(const Context& ctx, const VaultScope& scope,
                                     const vault::RelPath& rel,
                                     const std::optional<std::vector<std::string>>& editor) {
  std::string full = scope.DocPath(rel);
  auto start = Clock::now();
  std::string key = base::PathKey(rel.Str());
  auto root = scope.OpenRoot();
  LOG_INFO("[sync-doc] read started (path_key={}, local={})", key,
           root && root->Lstat(rel.Str()).has_value());

  auto run = [&]() -> Result<DocForEditor> {
    if (!root) return Fail(CouldNotRead(root.error()));
    bool fetched = TOLV_TRY(Sync()->ensure_document_context(ctx, full));
    if (editor) coordination::MarkSyncEditor(full, *editor);
    if (fetched) TOLV_TRY(EnsureDocIndexed(scope, rel));
    auto body = base::ReadConfinedFile(*root, rel.Str());
    if (!body) return Fail(CouldNotRead(body.error()));
    if (!editor) coordination::MarkSyncCache(full);
    DocForEditor out{std::move(*body), std::nullopt};
    if (auto row = models::FindDocByPath(scope.db, rel.Str())) out.doc = std::move(*row);
    return out;
  };
  auto result = run();
  Error err = result ? Error() : result.error();
  size_t bytes = result ? result->content.size() : 0;
  if (result) {
    LOG_DEBUG("[sync-doc] read finished (path_key={}, bytes={}, elapsed_ms={}, failed=false): {}",
              key, bytes, ElapsedMs(start), ErrText(err, rel.Str()));
  } else {
    LOG_WARN("[sync-doc] read finished (path_key={}, bytes={}, elapsed_ms={}, failed=true): {}",
             key, bytes, ElapsedMs(start), ErrText(err, rel.Str()));
  }
  return result;
}

base::Seam<DocSaveHooks>& DocSaveSeam() {
  // Never destroyed: saves on other threads may still run while the process exits.
  static auto* seam = new base::Seam<DocSaveHooks>(DocSaveHooks{});
  return *seam;
}

Status SaveDoc(const VaultScope& scope, const vault::RelPath& rel, std::string_view content) {
  return SaveDocWithExistence(scope, rel, content, false);
}

Status SaveDocWithExistence(const VaultScope& scope, const vault::RelPath& rel,
                            std::string_view content, bool must_exist) {
  const std::string& clean = rel.Str();
  std::string full = scope.DocPath(rel);
  std::string key = base::PathKey(clean);

  base::ScopedRelease unlock = coordination::LockSyncPath(full);
  TOLV_CHECK(coordination::SyncWriteAllowed(full));

  // Every step below resolves `rel` afresh beneath this handle and refuses links on the way,
  // so the checks here only choose the error: a folder swapped for a link after them makes
  // the write itself fail instead of following the link.
  auto root = scope.OpenRoot();
  if (!root) return Fail(CouldNotWrite(root.error()));
  auto info = base::Confined(root->Lstat(clean), "lstat", *root, clean);
  if (!info && LinkOnTheWay(info.error())) return Fail(CouldNotWrite(info.error()));
  DocSaveSeam()->checked();
  if (must_exist) {
    if (!info && Is(info.error(), base::kErrNotExist))
      return Fail(localize::catalog::NewError("service.error.document_removed_or_moved"));
    if (!info) return Fail(info.error());
    if (!S_ISREG(info->st_mode))
      return Fail(localize::catalog::NewError("service.error.document_removed_or_moved"));
  }
  // Only a regular file is ever replaced: a link, folder or device at the path stays as is.
  if (info && !S_ISREG(info->st_mode)) {
    int e = S_ISDIR(info->st_mode) ? EISDIR : S_ISLNK(info->st_mode) ? ELOOP : EINVAL;
    return Fail(CouldNotWrite(base::ConfinedError("open", *root, clean, e)));
  }

  auto old = base::ReadConfinedFile(*root, clean);
  bool existed = static_cast<bool>(old);

  if (existed && *old == content) {
    std::string hash = HashContent(content);
    LOG_INFO("[sync-doc] save skipped identical bytes (path_key={}, hash={}, bytes={})", key,
             hash.substr(0, 16), content.size());
    auto row = models::FindDocByPath(scope.db, clean);
    if (row && row->content_hash == HashContent(IndexedPart(content))) return Ok();
    if (auto id = EnsureDocIndexed(scope, rel); !id) return Fail(id.error());
    return Ok();
  }

  if (existed) MaybeSnapshot("doc", full, *old);

  // A file found above has its folders; only a new one needs them made first (a failure there
  // has its own error). Folders that go missing meanwhile the writer makes, with this mode too.
  if (!info) {
    std::string dir(rel.Dir());
    if (auto st = base::ConfinedStatus(root->MkdirAll(dir, 0755), "mkdir", *root, dir); !st) {
      if (LinkOnTheWay(st.error())) return Fail(CouldNotWrite(st.error()));
      return Fail(localize::catalog::Errorf("service.error.could_not_create_directory_w_6fa763",
                                            st.error()));
    }
  }
  // The index transaction is prepared on a side thread while this one makes the file durable;
  // it commits only once the new bytes are in place and rolls back when they are not: the
  // index never describes bytes that are not on disk. A crash before the commit leaves the old
  // row over the new file, which the reconciliation at the next open repairs.
  const auto size = static_cast<int64_t>(content.size());
  std::string hash;
  auto announce = [&] {
    hash = HashContent(content);
    LOG_INFO(
        "[sync-doc] save writing changed bytes (path_key={}, before={}, after={}, existed={}, "
        "bytes={}, editor_protected={})",
        key, HashContent(existed ? *old : std::string()).substr(0, 16), hash.substr(0, 16), existed,
        content.size(), coordination::HasSyncEditor(full));
  };
  base::Handoff written;  // the write's outcome, for the transaction that waits on it
  // The transaction holds the connection while it waits: on a slow disk it gives the
  // connection back after kMaxIndexHold and the document is indexed once the write has ended,
  // as saves did before the two overlapped.
  bool deferred = false;
  auto before_commit = [&]() -> Status {
    auto st = written.WaitFor(kMaxIndexHold);
    if (!st) {
      deferred = true;
      return Fail(Error("file write still running"));
    }
    return *st;
  };
  Result<int64_t> indexed = Fail(Error("document not indexed"));
  // What the index work throws is thrown again here, where the request's own handling of it
  // runs: a side thread has none.
  std::exception_ptr thrown;
  auto beside = base::TryRunBeside([&]() -> Status {
    try {
      announce();
      indexed = IndexContent(scope, rel, content, size, hash, before_commit);
    } catch (...) {
      thrown = std::current_exception();
    }
    return Ok();
  });
  if (!beside) announce();  // no side thread to be had: the write, then the index
  struct stat after{};
  Status landed = [&]() -> Status {
    if (auto st = base::WritePrivateFile(*root, clean, content, {.dir_mode = 0755}); !st)
      return Fail(CouldNotWrite(st.error()));
    auto info = base::Confined(root->Lstat(clean), "stat", *root, clean);
    if (!info)
      return Fail(localize::catalog::Errorf(
          "service.error.could_not_read_file_information_w_75a84d", info.error()));
    after = *info;
    return Ok();
  }();
  written.Set(landed);
  if (beside) {
    (void)beside->Wait();
    if (thrown) std::rethrow_exception(thrown);
  } else if (landed) {
    indexed = IndexContent(scope, rel, content, size, hash, {});
  }
  // A failed write left the index as it was: rolled back beside, never started in turn.
  TOLV_CHECK(landed);
  if (deferred) indexed = IndexContent(scope, rel, content, size, hash, {});
  TouchRecentDoc(clean, TimeOf(after.st_mtim));
  Error err = indexed ? Error() : indexed.error();
  if (indexed) {
    LOG_DEBUG("[sync-doc] save finished (path_key={}, hash={}, index_failed=false): {}", key,
              hash.substr(0, 16), ErrText(err, clean));
    return Ok();
  }
  LOG_WARN("[sync-doc] save finished (path_key={}, hash={}, index_failed=true): {}", key,
           hash.substr(0, 16), ErrText(err, clean));
  return Fail(err);
}

Result<int64_t> EnsureDocIndexed(const VaultScope& scope, const vault::RelPath& rel) {
  auto root = scope.OpenRoot();
  if (!root) return Fail(CouldNotRead(root.error()));
  auto prefix = base::ReadConfinedFilePrefix(*root, rel.Str(), kMaxIndexedBytes);
  if (!prefix) return Fail(CouldNotRead(prefix.error()));
  return IndexDocContent(scope, rel, prefix->data, prefix->size);
}

Result<int64_t> IndexDocContent(const VaultScope& scope, const vault::RelPath& rel,
                                std::string_view whole, int64_t size) {
  return IndexContent(scope, rel, whole, size, {}, {});
}

namespace {

Result<int64_t> IndexContent(const VaultScope& scope, const vault::RelPath& rel,
                             std::string_view whole, int64_t size, std::string_view whole_hash,
                             const std::function<Status()>& before_commit) {
  const models::VaultDB& db = scope.db;
  std::string_view content = IndexedPart(whole);
  const std::string& path = rel.Str();
  std::string hash = !whole_hash.empty() && content.size() == whole.size() ? std::string(whole_hash)
                                                                           : HashContent(content);
  std::string title = ExtractTitle(content, rel.Base());

  auto existing = models::FindDocByPath(db, path);
  models::Document row;
  row.title = title;
  row.rel_path = path;
  row.category = CategoryOf(path);
  row.file_size = size;
  row.content_hash = hash;
  if (existing) {
    row.id = existing->id;
    row.created_at = existing->created_at;
    row.summary = existing->summary;
    row.tags = existing->tags;
    row.manual_tags = existing->manual_tags;
    row.meta_hash = existing->meta_hash;
    row.vec_hash = existing->vec_hash;
  }
  // One transaction for the row, its full-text row, its links and the links it reconnects.
  auto id =
      StoreIndexedDoc(scope, row, content, JoinTags(MergedTagList(row)), !existing, before_commit);
  if (!id) return Fail(id.error());
  // The queue belongs to the current vault: an id of another vault must never reach it.
  if (!IsFresh(row, hash) && scope.StillCurrent()) MarkDocMetaDirty(*id);
  return *id;
}

}  // namespace

}  // namespace tolv::service
