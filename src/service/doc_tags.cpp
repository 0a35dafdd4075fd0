/*
 * Writes a document's manual tags to its sidecar, the database column and the full-text row, and
 * later repairs the two copies from the sidecar. SetManualTags handles one document: the row is
 * looked up first, then sidecar, column and full-text row are written in that order from a single
 * normalised list. ReconcileDocTags goes over all rows: PlanRows uses folder listings and cached
 * cloud entries to choose which sidecars need a read, and a column is rewritten only when its tags
 * differ. Both paths end in SyncDocFts, which merges manual and automatic tags. The write, remove
 * and move functions touch the sidecar alone, so their callers look after the row.
 */
#include "service/doc_tags.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "base/confined.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "models/documents.h"
#include "models/mapper.h"
#include "service/documents.h"
#include "service/state_files.h"
#include "service/sync_side.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

// Null counts as an empty list. A list that fails halfway leaves its earlier texts in `out`, so
// ["a", 1] fails with "a" already stored; the caller must drop `out` on error.
Status DecodeTagList(const base::Json& j, std::vector<std::string>& out) {
  out.clear();
  if (j.is_null()) return Ok();
  if (!j.is_array()) return Fail(Error("tag sidecar is not a list of texts"));
  for (const auto& v : j) {
    if (!v.is_string()) return Fail(Error("tag sidecar is not a list of texts"));
    out.push_back(v.get<std::string>());
  }
  return Ok();
}

// What one folder listing says about each row's file and sidecar.
struct RowPlan {
  enum class File { kRegular, kOther, kAsk } file = File::kAsk;  // kAsk: a status call decides
  bool check = true;  // the sidecar may exist or the column holds tags
};

// Plans the rows from one listing per folder. A row needs its sidecar read only when its column
// holds tags or its sidecar may exist: listed in its folder, among the cached cloud entries,
// or in a folder that could not be listed. Any other row has neither tags nor a sidecar, which
// is in step already. The listing's file types spare a status call per document.
std::vector<RowPlan> PlanRows(const platform::ConfinedDir& root, const std::string& doc_dir,
                              const std::vector<models::Document>& rows) {
  std::set<std::string> cloud;
  for (const auto& e : Sync()->cached_entries(doc_dir))
    if (!e.deleted && e.path.ends_with(".md.tags.json")) cloud.insert(e.path);
  // folder -> name -> type; nullopt when the folder could not be listed
  std::map<std::string, std::optional<std::map<std::string, unsigned char>>> listed;
  std::vector<RowPlan> out(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    auto rel = vault::RelPath::Parse(rows[i].rel_path);
    // The row keeps the default plan here. ReconcileDocTags parses the path again, fails the same
    // way and counts the row as skipped.
    if (!rel) continue;
    std::string dir(rel->Dir());
    auto it = listed.find(dir);
    if (it == listed.end()) {
      // Stays nullopt when opening or listing fails, which differs from an empty map: nullopt
      // means nothing is known, an empty map means the folder holds no files.
      std::optional<std::map<std::string, unsigned char>> names;
      if (auto fd = root.OpenFile(dir, O_RDONLY | O_DIRECTORY)) {
        if (auto entries = platform::ListDirFd(std::move(*fd))) {
          names.emplace();
          for (auto& e : *entries) names->emplace(std::move(e.name), e.type);
        }
      }
      // Failures are cached as well, so a folder that cannot be listed is tried once and not once
      // per document in it.
      it = listed.emplace(dir, std::move(names)).first;
    }
    const auto& names = it->second;
    RowPlan& plan = out[i];
    if (names) {
      auto f = names->find(std::string(rel->Base()));
      if (f == names->end()) {
        // The folder was listed without this name, so the file is missing and needs no status call
        // to confirm it.
        plan.file = RowPlan::File::kOther;
      } else if (f->second == DT_REG) {
        plan.file = RowPlan::File::kRegular;
      } else if (f->second != DT_UNKNOWN) {
        // DT_UNKNOWN matches no branch and leaves kAsk in place, because some file systems do not
        // report types in a listing.
        plan.file = RowPlan::File::kOther;
      }
    }
    // A column with tags is checked even when no sidecar is listed, since a vanished sidecar means
    // the column has to be cleared.
    if (!SplitTags(rows[i].manual_tags).empty()) continue;
    vault::RelPath sidecar = DocTagsSidecarPath(*rel);
    if (cloud.contains(sidecar.Str())) continue;
    // Without a listing the sidecar's absence is not proven, so `check` stays true.
    if (names && !names->contains(std::string(sidecar.Base()))) plan.check = false;
  }
  return out;
}

// Id, path and manual tags of every row, in id order.
Result<std::vector<models::Document>> ListTagColumns(const models::VaultDB& db) {
  // Only three columns are loaded, so `title` and `tags` of these rows must not be used; the
  // reconciliation loads the full row by id before it writes.
  auto session = TOLV_TRY(db.Acquire());
  return models::ScanRows<models::Document>(
      session, "SELECT id, rel_path, manual_tags FROM documents ORDER BY id", {});
}

// Lstat does not follow links, so a symlink to a regular file gives false, as does any status
// error.
bool IsRegularFile(const platform::ConfinedDir& root, std::string_view rel) {
  auto st = root.Lstat(rel);
  return st && S_ISREG(st->st_mode);
}

// The indexed part of the document's file, as the full-text row holds it.
Result<std::string> ReadIndexedContent(const platform::ConfinedDir& root,
                                       const vault::RelPath& rel) {
  auto prefix = TOLV_TRY(base::ReadConfinedFilePrefix(root, rel.Str(), kMaxIndexedBytes));
  return std::string(IndexedPart(prefix.data));
}

// `manual` is passed apart from `row` because the row was loaded before the column update and
// still carries the old manual tags. Manual tags come first in the merge: "Travel,Books" with the
// automatic "auto,books" gives "Travel,Books,auto".
Status SyncDocFts(const models::VaultDB& db, const models::Document& row, std::string_view content,
                  std::string_view manual) {
  return models::SyncFTS(db, row.id, row.title, content, JoinTags(MergedTagList(manual, row.tags)));
}

}  // namespace

vault::RelPath DocTagsSidecarPath(const vault::RelPath& doc) {
  std::string name = "." + std::string(doc.Base()) + ".tags.json";
  // A dot-prefixed name beside a checked path is itself a checked path.
  return *vault::RelPath::Parse(base::JoinPath(doc.Dir(), name));
}

Result<std::vector<std::string>> ReadDocTagsSidecarContext(const Context& ctx,
                                                           const platform::ConfinedDir& root,
                                                           const vault::RelPath& doc) {
  std::vector<std::string> tags;
  Status st = ReadJsonFileContext(ctx, root, DocTagsSidecarPath(doc),
                                  [&](const base::Json& j) { return DecodeTagList(j, tags); });
  if (!st) {
    // Only a missing sidecar means no tags. Passing other errors on keeps the reconciliation from
    // clearing a column because a sidecar was damaged or unreadable.
    if (Is(st.error(), base::kErrNotExist)) return std::vector<std::string>{};
    return Fail(st.error());
  }
  return tags;
}

Status WriteDocTagsSidecar(const vault::RelPath& doc, const std::vector<std::string>& tags) {
  // An empty list is stored as the absence of the file, not as an empty JSON array.
  if (tags.empty()) return RemoveDocTagsSidecar(doc);
  auto root = TOLV_TRY(VaultScope::Current().OpenRoot());
  base::Json j = base::Json::array();
  for (const auto& t : tags) j.push_back(t);
  return WriteJsonFileAtomic(root, DocTagsSidecarPath(doc), j);
}

Status RemoveDocTagsSidecar(const vault::RelPath& doc) {
  std::string doc_dir = VaultScope::Current().paths.document_dir;
  if (doc_dir.empty()) return Fail(models::kErrVaultNotOpen);
  Status st = RemoveSyncSidecar(doc_dir, DocTagsSidecarPath(doc));
  // Removing twice succeeds, which lets SetManualTags store an empty list for a document that
  // never had tags.
  if (!st && Is(st.error(), base::kErrNotExist)) return Ok();
  return st;
}

Status MoveDocTagsSidecar(const vault::RelPath& old_doc, const vault::RelPath& new_doc) {
  VaultScope scope = VaultScope::Current();
  auto root = TOLV_TRY(scope.OpenRoot());
  vault::RelPath from = DocTagsSidecarPath(old_doc), to = DocTagsSidecarPath(new_doc);
  // Looked up before any folder is made, so moving a document without a sidecar leaves no empty
  // target folder behind.
  auto st = root.Lstat(from.Str());
  if (!st) {
    if (st.error() == ENOENT) return Ok();
    return Fail(base::ConfinedError("stat", root, from.Str(), st.error()));
  }
  // The target folder may not exist yet, for example when the document goes to "new/deep/c.md".
  std::string dir(to.Dir());
  TOLV_CHECK(base::ConfinedStatus(root.MkdirAll(dir, 0755), "mkdir", root, dir));
  return Sync()->move_local_path(Context::Background(), scope.paths.document_dir, from, to);
}

Status SetManualTags(std::string_view path, const std::vector<std::string>& tags) {
  vault::RelPath rel = TOLV_TRY(vault::RelPath::Parse(path));
  VaultScope scope = VaultScope::Current();
  // The lookup comes before the first write, so an unindexed document gets no sidecar.
  auto row = models::FindDocByPath(scope.db, rel.Str());
  if (!row)
    return Fail(
        localize::Errorf("service.error.document_has_not_been_indexed_w_4057f3", row.error()));
  // Sidecar, column and full-text row are all fed from this one list, so they cannot differ in
  // trimming, duplicates or length.
  std::vector<std::string> clean = NormalizeManualTags(tags);
  std::string joined = JoinTags(clean);
  // The sidecar goes first because it wins in a reconciliation. If the column update then fails,
  // the next run copies the new tags over; with the column first, a failed sidecar write would
  // leave tags that the next run takes away again.
  if (auto st = WriteDocTagsSidecar(rel, clean); !st)
    return Fail(localize::Errorf("service.error.saving_manual_tag_failed_w_6b1f16", st.error()));
  if (auto st = models::UpdateManualTags(scope.db, row->id, joined); !st)
    return Fail(localize::Errorf("service.error.saving_manual_tag_failed_w_6b1f16", st.error()));
  auto root = TOLV_TRY(scope.OpenRoot());
  auto content = ReadIndexedContent(root, rel);
  if (!content)
    return Fail(localize::Errorf("service.error.label_saved_but_read_document_failed_w_4787ba",
                                 content.error()));
  if (auto st = SyncDocFts(scope.db, *row, *content, joined); !st)
    return Fail(localize::Errorf(
        "service.error.label_saved_but_sync_full_text_index_failed_w_3186e4", st.error()));
  return Ok();
}

void ReconcileDocTags(const Context& ctx, const VaultScope& scope) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  const Clock::time_point start = Clock::now();
  int scanned = 0, updated = 0, skipped = 0, failed = 0;
  Clock::duration sidecar_time{};
  // Tested again after slow steps and before writes, so that work planned for one vault is not
  // carried on after a switch to another.
  auto ended = [&] { return ctx.Done() || !scope.StillCurrent(); };

  // The work sits in a lambda called on the spot, so that each early return still reaches the
  // summary line below.
  [&] {
    if (ended()) return;
    auto root = scope.OpenRoot();
    // A root that fails to open is turned into a failed row list, giving one error path; past that
    // check `root` can be dereferenced.
    auto rows =
        root ? ListTagColumns(scope.db) : Result<std::vector<models::Document>>(Fail(root.error()));
    if (!rows) {
      ++failed;
      LOG_WARN("[boot] ReconcileDocTags: list docs: {}", base::QuoteText(rows.error().message()));
      return;
    }
    std::vector<RowPlan> plans = PlanRows(*root, scope.paths.document_dir, *rows);
    for (size_t i = 0; i < rows->size(); ++i) {
      if (ended()) return;
      ++scanned;
      const RowPlan& plan = plans[i];
      auto rel = vault::RelPath::Parse((*rows)[i].rel_path);
      // The `rel &&` guards the dereference, as an unparsable path also arrives here with kAsk.
      bool regular = plan.file == RowPlan::File::kAsk ? rel && IsRegularFile(*root, rel->Str())
                                                      : plan.file == RowPlan::File::kRegular;
      if (!rel || !regular) {
        ++skipped;
        continue;
      }
      // Such a row counts as scanned only, so the other three counters need not add up to
      // `scanned`.
      if (!plan.check) continue;
      // Loads the title and automatic tags for the full-text row, and a fresh column value, since
      // the tags may have been set after the listing.
      auto full = models::FindDocByID(scope.db, (*rows)[i].id);
      if (!full) {
        // Gone since the listing: nothing left to bring in step.
        if (Is(full.error(), base::kErrNotFound)) continue;
        ++failed;
        LOG_WARN("[boot] ReconcileDocTags: list docs: {}", base::QuoteText(full.error().message()));
        continue;
      }
      const models::Document& row = *full;
      Clock::time_point read_start = Clock::now();
      auto sidecar = ReadDocTagsSidecarContext(ctx, *root, *rel);
      sidecar_time += Clock::now() - read_start;
      // Comes before the error test so that a read cut short by cancellation is not counted as a
      // failure.
      if (ended()) return;
      if (!sidecar) {
        ++failed;
        LOG_WARN("[boot] ReconcileDocTags: read sidecar {}: {}", base::PathKey(row.rel_path),
                 base::QuoteText(base::KeyPathIn(sidecar.error().message(), row.rel_path)));
        continue;
      }
      std::string want = JoinTags(NormalizeManualTags(*sidecar));
      // The column is split and joined again before comparing, so a column "a，b" with a full-width
      // comma equals a sidecar of "a" and "b" and is not rewritten.
      if (want == JoinTags(SplitTags(row.manual_tags))) continue;
      if (ended()) return;
      if (auto st = models::UpdateManualTags(scope.db, row.id, want); !st) {
        ++failed;
        LOG_WARN("[boot] ReconcileDocTags: update column {}: {}", base::PathKey(row.rel_path),
                 base::QuoteText(base::KeyPathIn(st.error().message(), row.rel_path)));
        continue;
      }
      auto content = ReadIndexedContent(*root, *rel);
      if (!content) {
        ++failed;
        LOG_WARN("[boot] ReconcileDocTags: read doc {}: {}", base::PathKey(row.rel_path),
                 base::QuoteText(base::KeyPathIn(content.error().message(), row.rel_path)));
        continue;
      }
      if (auto st = SyncDocFts(scope.db, row, *content, want); !st) {
        ++failed;
        LOG_WARN("[boot] ReconcileDocTags: sync fts {}: {}", base::PathKey(row.rel_path),
                 base::QuoteText(base::KeyPathIn(st.error().message(), row.rel_path)));
        continue;
      }
      // Reached only when both the column and the full-text row were written.
      ++updated;
    }
  }();

  // `cancelled` reflects the context alone: a run that stopped because the vault changed logs
  // false.
  LOG_INFO(
      "[boot] tag reconciliation completed (scanned={}, updated={}, skipped={}, failed={}, "
      "cancelled={}, sidecar_ms={}, elapsed_ms={})",
      scanned, updated, skipped, failed, ctx.Done(), ms(sidecar_time), ms(Clock::now() - start));
}

}  // namespace tolv::service
