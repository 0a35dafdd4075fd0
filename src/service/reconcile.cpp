#include "service/reconcile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "base/confined.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "models/mapper.h"
#include "platform/process_start.h"
#include "segment/keyword_seg.h"
#include "service/background_tasks.h"
#include "service/bulk_index.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/link_text.h"
#include "service/links.h"
#include "service/safe_path.h"
#include "service/synonym_map.h"

namespace tolv::service {
namespace {

// Gone for good, as opposed to present but unreadable.
bool Absent(int errnum) { return errnum == ENOENT || errnum == ENOTDIR; }

void Note(Error& first, Error e) {
  if (first.empty()) first = std::move(e);
}

// A save killed between its write and its rename leaves its temporary file beside the
// document. Only a regular file older than this process can be such a leftover: a newer one
// may belong to a save in flight.
void RemoveIfStaleTemporary(const platform::ConfinedDir& root, const std::string& rel,
                            UnindexedScan& scan) {
  auto st = root.Lstat(rel);
  if (!st || !S_ISREG(st->st_mode) || st->st_mtime >= platform::ProcessStartTime()) return;
  if (root.Unlink(rel) == 0) ++scan.stale_temporaries_removed;
}

// The entries of the folder `dir` beneath `root`, sorted bytewise by name, with the types the
// listing gives.
platform::SysResult<std::vector<platform::DirEntry>> ListSorted(const platform::ConfinedDir& root,
                                                                const std::string& dir) {
  auto fd = root.OpenFile(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  auto entries = platform::ListDirFd(std::move(*fd));
  if (entries)
    std::sort(entries->begin(), entries->end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

// Walks the folder `dir` beneath `root` in lexical order; hidden names are skipped with their
// subtrees, entries that vanish meanwhile quietly. A folder or file that cannot be read is
// noted in `scan` and skipped, and the walk goes on with its siblings. Returns the context's
// error when it ends.
Status WalkUnindexed(const Context& ctx, const platform::ConfinedDir& root, const std::string& dir,
                     const std::set<std::string>& indexed, UnindexedScan& scan) {
  TOLV_CHECK(ctx.Check());
  auto entries = ListSorted(root, dir);
  if (!entries) {
    if (!Absent(entries.error()))
      Note(scan.error, base::ConfinedError("open", root, dir, entries.error()));
    return Ok();
  }
  for (const auto& [name, type] : *entries) {
    TOLV_CHECK(ctx.Check());
    if (name.starts_with(base::kPrivateTempPrefix)) {
      RemoveIfStaleTemporary(root, base::JoinPath(dir, name), scan);
      continue;
    }
    if (name.starts_with(".")) continue;
    std::string rel = base::JoinPath(dir, name);
    // The listing's type spares a status call per entry; where it does not tell, ask.
    mode_t mode = type == DT_DIR ? S_IFDIR : type == DT_REG ? S_IFREG : 0;
    if (mode == 0) {
      auto st = root.Lstat(rel);
      if (!st) {
        if (!Absent(st.error()))
          Note(scan.error, base::ConfinedError("lstat", root, rel, st.error()));
        continue;
      }
      mode = st->st_mode;
    }
    if (S_ISDIR(mode)) {
      TOLV_CHECK(WalkUnindexed(ctx, root, rel, indexed, scan));
      continue;
    }
    if (!S_ISREG(mode) || !IsDocName(name)) continue;
    if (indexed.contains(rel)) {
      scan.indexed_seen.insert(std::move(rel));
      continue;
    }
    auto path = vault::RelPath::Parse(rel);
    if (!path) {
      Note(scan.error, path.error());
      continue;
    }
    scan.files.push_back({std::move(*path), {}});
  }
  return Ok();
}

// Hashes the files of `scan` for matching them to rows whose file vanished: the hash of what
// indexing keeps, which is what a row stores, so that a moved file past the cap still matches
// its row. A file that cannot be read is noted and dropped, one that vanished quietly.
void HashFiles(const Context& ctx, const platform::ConfinedDir& root, UnindexedScan& scan) {
  std::vector<DiskFile> kept;
  kept.reserve(scan.files.size());
  for (auto& f : scan.files) {
    if (ctx.Done()) break;
    auto content = base::ReadConfinedFilePrefix(root, f.rel.Str(), kMaxIndexedBytes);
    if (!content) {
      if (!Absent(ErrnoOf(content.error()))) Note(scan.error, content.error());
      continue;
    }
    f.hash = HashContent(IndexedPart(content->data));
    kept.push_back(std::move(f));
  }
  scan.files = std::move(kept);
}

// The columns reconciliation works with, of every row.
Result<std::vector<models::Document>> AllDocuments(const models::VaultDB& db) {
  auto session = TOLV_TRY(db.Acquire());
  return models::ScanRows<models::Document>(
      session, "SELECT id, title, rel_path, content_hash FROM documents ORDER BY id", {});
}

}  // namespace

UnindexedScan ScanUnindexedContext(const Context& ctx, const VaultScope& scope,
                                   const std::set<std::string>& indexed) {
  UnindexedScan scan;
  auto root = scope.OpenRoot();
  if (!root) {
    scan.error = root.error();
    return scan;
  }
  for (const char* top : {"personal/post", "system"}) {
    if (!WalkUnindexed(ctx, *root, top, indexed, scan)) break;
  }
  return scan;
}

ReconcileCounts ReconcileIndex(const Context& ctx, const VaultScope& scope) {
  // Work of a vault that is no longer current is dropped like cancelled work.
  auto stop = [&] { return ctx.Done() || !scope.StillCurrent(); };
  auto rows = AllDocuments(scope.db);
  if (!rows) {
    LOG_WARN("[reconcile] list documents failed: {}", base::QuoteText(rows.error().message()));
    return {};
  }
  if (stop()) return {};
  auto root = scope.OpenRoot();
  if (!root) {
    LOG_WARN("[reconcile] open vault folder failed: {}", base::QuoteText(root.error().message()));
    return {.error = root.error()};
  }
  std::set<std::string> indexed;
  std::vector<const models::Document*> missing;
  Error trouble;
  for (const auto& r : *rows) indexed.insert(r.rel_path);
  // The walk sees most rows' files; only the others are looked up one by one.
  auto scan = ScanUnindexedContext(ctx, scope, indexed);
  if (scan.stale_temporaries_removed > 0)
    LOG_INFO("[reconcile] removed {} stale temporary file(s) of killed saves",
             scan.stale_temporaries_removed);
  if (stop()) return {};
  for (const auto& r : *rows) {
    if (stop()) return {};
    if (!vault::RelPath::Parse(r.rel_path)) {
      LOG_WARN("[reconcile] row with an illegal path left alone: id={}", r.id);
      continue;
    }
    if (scan.indexed_seen.contains(r.rel_path)) continue;
    // Only a file known to be gone counts as moved; one that cannot be checked stays put.
    auto st = root->Lstat(r.rel_path);
    if (st) continue;
    if (Absent(st.error())) {
      missing.push_back(&r);
    } else {
      Note(trouble, base::ConfinedError("lstat", *root, r.rel_path, st.error()));
    }
  }
  // A row without its full-text row (a crash between the two writes of an older build) is
  // invisible to search until its file is indexed again; a row whose file is gone is left to
  // the move-drift repair below, which re-indexes what it repairs.
  int restored = 0;
  if (auto bare = models::ListDocsWithoutFTS(scope.db); !bare) {
    LOG_WARN("[reconcile] list rows without full text failed: {}",
             base::QuoteText(bare.error().message()));
  } else {
    std::set<int64_t> gone;
    for (const auto* row : missing) gone.insert(row->id);
    for (const auto& r : *bare) {
      if (stop()) return {};
      if (gone.contains(r.id)) continue;
      auto path = vault::RelPath::Parse(r.rel_path);
      if (!path) continue;
      if (auto id = EnsureDocIndexed(scope, *path); !id) {
        LOG_WARN("[reconcile] restore full text failed (path_key={}): {}",
                 base::PathKey(r.rel_path),
                 base::QuoteText(base::KeyPathIn(id.error().message(), r.rel_path)));
        continue;
      }
      ++restored;
    }
    if (restored > 0) LOG_INFO("[reconcile] restored the full text of {} row(s)", restored);
  }
  // Only move-drift repair needs the hashes; new files are read once, by indexing.
  if (!missing.empty()) HashFiles(ctx, *root, scan);
  if (!scan.error.empty()) Note(trouble, scan.error);
  auto& files = scan.files;
  if (stop()) return {};
  ReconcileCounts n;
  n.error = trouble;
  n.restored = restored;
  std::vector<bool> claimed(files.size(), false);
  if (!trouble.empty()) {
    // A partial view could match a vanished row to the wrong file, or miss that a second
    // copy makes the match ambiguous: leave those rows for a later, complete walk, and hold
    // back the files that could be their new places so that the repair is still possible
    // then. Files that match no such row are indexed now.
    std::set<std::string> hashes, names;
    for (const auto* row : missing) {
      if (!row->content_hash.empty()) hashes.insert(row->content_hash);
      names.insert(base::BaseName(row->rel_path));
    }
    size_t held = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      if (hashes.contains(files[i].hash) || names.contains(std::string(files[i].rel.Base()))) {
        claimed[i] = true;
        ++held;
      }
    }
    LOG_WARN(
        "[reconcile] part of the vault could not be read; move-drift repair of {} row(s) and "
        "{} candidate file(s) left for a complete walk: {}",
        missing.size(), held, base::QuoteText(trouble.message()));
    missing.clear();
  }
  if (missing.empty() && files.empty()) return n;

  // Candidates by key: the first file with the key, unless a second one shares it.
  constexpr size_t kAmbiguous = static_cast<size_t>(-1);
  std::map<std::string, size_t> by_hash, by_name;
  for (size_t i = 0; i < files.size(); ++i) {
    auto add = [&](std::map<std::string, size_t>& m, const std::string& k) {
      auto [it, fresh] = m.emplace(k, i);
      if (!fresh) it->second = kAmbiguous;
    };
    add(by_hash, files[i].hash);
    add(by_name, std::string(files[i].rel.Base()));
  }
  auto usable = [&](const std::map<std::string, size_t>& m, const std::string& k) -> size_t {
    auto it = m.find(k);
    if (it == m.end() || it->second == kAmbiguous || claimed[it->second]) return kAmbiguous;
    return it->second;
  };

  for (const auto* row : missing) {
    if (stop()) return {n.repaired, 0, n.unresolved, n.error, n.restored};
    size_t match = row->content_hash.empty() ? kAmbiguous : usable(by_hash, row->content_hash);
    if (match == kAmbiguous) match = usable(by_name, base::BaseName(row->rel_path));
    if (match == kAmbiguous) {
      LOG_INFO("[reconcile] unresolved orphan (file gone, no match): id={} path_key={}", row->id,
               base::PathKey(row->rel_path));
      ++n.unresolved;
      continue;
    }
    const auto& f = files[match];
    if (auto st = models::UpdateDocPath(scope.db, row->rel_path, f.rel.Str()); !st) {
      LOG_WARN("[reconcile] repair rel_path failed (id={}): {}", row->id,
               base::QuoteText(base::KeyPathIn(base::KeyPathIn(st.error().message(), row->rel_path),
                                               f.rel.Str())));
      continue;
    }
    DocLookupPut(scope, DocRef{row->id, row->title, f.rel.Str()});
    if (auto id = EnsureDocIndexed(scope, f.rel); !id)
      LOG_WARN("[reconcile] re-index after repair failed (path_key={}): {}",
               base::PathKey(f.rel.Str()),
               base::QuoteText(base::KeyPathIn(id.error().message(), f.rel.Str())));
    claimed[match] = true;
    LOG_INFO("[reconcile] repaired move drift: id={} path_key={} -> path_key={}", row->id,
             base::PathKey(row->rel_path), base::PathKey(f.rel.Str()));
    ++n.repaired;
  }

  std::vector<vault::RelPath> fresh;
  for (size_t i = 0; i < files.size(); ++i)
    if (!claimed[i]) fresh.push_back(files[i].rel);
  if (stop()) return n;
  auto bulk = BulkIndexFiles(ctx, scope, fresh);
  n.newly_indexed = bulk.indexed;
  if (!bulk.error.empty()) {
    LOG_WARN("[reconcile] a new file could not be read: {}", base::QuoteText(bulk.error.message()));
    Note(n.error, bulk.error);
  }
  if (bulk.stopped) return n;
  if (n.repaired + n.newly_indexed + n.unresolved > 0)
    LOG_INFO("[reconcile] done: {} repaired, {} newly indexed, {} unresolved orphan(s)", n.repaired,
             n.newly_indexed, n.unresolved);
  return n;
}

Result<int64_t> RebuildIndex(const Context& ctx, const VaultScope& scope,
                             const std::optional<vault::RelPath>& rel) {
  const models::VaultDB& db = scope.db;
  if (rel) {
    int64_t id = TOLV_TRY(EnsureDocIndexed(scope, *rel));
    TOLV_CHECK(models::InvalidateDocDerived(db, id));
    auto row = TOLV_TRY(models::FindDocByID(db, id));
    auto root = TOLV_TRY(scope.OpenRoot());
    auto content = base::ReadConfinedFilePrefix(root, rel->Str(), kMaxIndexedBytes);
    if (!content)
      return Fail(
          localize::catalog::Errorf("service.error.failed_to_read_file_w_226fca", content.error()));
    content->data.resize(IndexedPart(content->data).size());
    ScheduleDocMetaAfter(id, row.title, content->data, std::chrono::seconds(1));
    return 1;
  }
  {
    segment::BulkSegmentation bulk;
    (void)ReconcileIndex(ctx, scope);
  }
  TOLV_CHECK(ctx.Check());
  TOLV_CHECK(models::InvalidateAllDerived(db));
  auto stale = TOLV_TRY(models::ListDocsMetaStale(db, EmbeddingEnabled(), "v3:"));
  StartBackgroundTask([scope] {
    segment::BulkSegmentation bulk;
    SweepStaleDocMeta(scope);
  });
  StartBackgroundTask([scope] {
    segment::BulkSegmentation bulk;
    RebuildSynonymMap(scope);
  });
  return static_cast<int64_t>(stale.size());
}

}  // namespace tolv::service
