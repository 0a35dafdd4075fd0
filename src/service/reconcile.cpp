#include "service/reconcile.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "base/path_util.h"
#include "base/private_file.h"
#include "vault/vault_paths.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "models/mapper.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/link_text.h"
#include "service/links.h"
#include "service/safe_path.h"

namespace tolv::service {
namespace {

// Walks `dir` in lexical order; hidden names are skipped with their subtrees; unreadable
// entries are skipped. Returns the context's error when it ends.
Status WalkUnindexed(const Context& ctx, const std::string& dir, const std::string& doc_dir,
                     const std::set<std::string>& indexed, std::vector<diskFile>& out) {
  TOLV_CHECK(ctx.Check());
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return Ok();
  std::vector<std::string> names;
  for (const auto& e : it) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    TOLV_CHECK(ctx.Check());
    if (name.starts_with(".")) continue;
    std::string full = JoinPath(dir, name);
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      TOLV_CHECK(WalkUnindexed(ctx, full, doc_dir, indexed, out));
      continue;
    }
    if (!S_ISREG(st.st_mode) || !IsDocName(name)) continue;
    std::string rel = full.substr(doc_dir.size() + 1);
    if (indexed.contains(rel)) continue;
    auto content = ReadPrivateFile(full, {.no_follow = true});
    if (!content) continue;
    out.push_back({rel, HashContent(*content)});
  }
  return Ok();
}

Result<std::vector<models::Document>> AllDocuments(const models::VaultDB& db) {
  auto session = TOLV_TRY(db.Acquire());
  return models::SelectRows<models::Document>(session, "ORDER BY id");
}

}  // namespace

std::vector<diskFile> scanUnindexedContext(const Context& ctx,
                                           const std::set<std::string>& indexed) {
  return scanUnindexedContext(ctx, *VaultLayout(), indexed);
}

std::vector<diskFile> scanUnindexedContext(const Context& ctx, const VaultPaths& paths,
                                           const std::set<std::string>& indexed) {
  std::vector<diskFile> out;
  (void)WalkUnindexed(ctx, paths.PostDir, paths.DocumentDir, indexed, out);
  if (!ctx.Done()) (void)WalkUnindexed(ctx, paths.SystemDir, paths.DocumentDir, indexed, out);
  return out;
}

ReconcileCounts reconcileIndex(const Context& ctx) {
  return reconcileIndex(ctx, VaultScope::Current());
}

ReconcileCounts reconcileIndex(const Context& ctx, const VaultScope& scope) {
  // Work of a vault that is no longer current is dropped like cancelled work.
  auto stop = [&] { return ctx.Done() || !scope.StillCurrent(); };
  auto rows = AllDocuments(scope.db);
  if (!rows) {
    LOG_WARN("[reconcile] list documents failed: {}", rows.error().message());
    return {};
  }
  if (stop()) return {};
  std::set<std::string> indexed;
  std::vector<const models::Document*> missing;
  for (const auto& r : *rows) indexed.insert(r.RelPath);
  for (const auto& r : *rows) {
    if (stop()) return {};
    struct stat st;
    if (stat(scope.DocPath(r.RelPath).c_str(), &st) != 0) missing.push_back(&r);
  }
  auto files = scanUnindexedContext(ctx, scope.paths, indexed);
  if (stop() || (missing.empty() && files.empty())) return {};

  // Candidates by key: the first file with the key, unless a second one shares it.
  constexpr size_t kAmbiguous = static_cast<size_t>(-1);
  std::map<std::string, size_t> by_hash, by_name;
  for (size_t i = 0; i < files.size(); ++i) {
    auto add = [&](std::map<std::string, size_t>& m, const std::string& k) {
      auto [it, fresh] = m.emplace(k, i);
      if (!fresh) it->second = kAmbiguous;
    };
    add(by_hash, files[i].hash);
    add(by_name, BaseName(files[i].rel));
  }
  std::vector<bool> claimed(files.size(), false);
  ReconcileCounts n;
  auto usable = [&](const std::map<std::string, size_t>& m, const std::string& k) -> size_t {
    auto it = m.find(k);
    if (it == m.end() || it->second == kAmbiguous || claimed[it->second]) return kAmbiguous;
    return it->second;
  };

  for (const auto* row : missing) {
    if (stop()) return {n.repaired, 0, n.unresolved};
    size_t match = row->ContentHash.empty() ? kAmbiguous : usable(by_hash, row->ContentHash);
    if (match == kAmbiguous) match = usable(by_name, BaseName(row->RelPath));
    if (match == kAmbiguous) {
      LOG_INFO("[reconcile] unresolved orphan (file gone, no match): id={} rel={}", row->ID,
               row->RelPath);
      ++n.unresolved;
      continue;
    }
    const auto& f = files[match];
    if (auto st = models::UpdateDocPath(scope.db, row->RelPath, f.rel); !st) {
      LOG_WARN("[reconcile] repair rel_path failed (id={}): {}", row->ID, st.error().message());
      continue;
    }
    DocLookupPut(scope, DocRef{row->ID, row->Title, f.rel});
    if (auto id = EnsureDocIndexed(scope, f.rel); !id)
      LOG_WARN("[reconcile] re-index after repair failed ({}): {}", f.rel, id.error().message());
    claimed[match] = true;
    LOG_INFO("[reconcile] repaired move drift: id={} {} -> {}", row->ID, row->RelPath, f.rel);
    ++n.repaired;
  }

  for (size_t i = 0; i < files.size(); ++i) {
    if (claimed[i]) continue;
    if (stop()) return n;
    if (auto id = EnsureDocIndexed(scope, files[i].rel); !id) {
      LOG_WARN("[reconcile] index new file failed ({}): {}", files[i].rel, id.error().message());
      continue;
    }
    ++n.newly_indexed;
  }
  if (n.repaired + n.newly_indexed + n.unresolved > 0)
    LOG_INFO("[reconcile] done: {} repaired, {} newly indexed, {} unresolved orphan(s)", n.repaired,
             n.newly_indexed, n.unresolved);
  return n;
}

Result<int64_t> RebuildIndex(const std::string& rel) {
  const VaultScope scope = VaultScope::Current();
  const models::VaultDB& db = scope.db;
  if (!rel.empty()) {
    int64_t id = TOLV_TRY(EnsureDocIndexed(scope, rel));
    TOLV_CHECK(models::InvalidateDocDerived(db, id));
    auto row = TOLV_TRY(models::FindDocByID(db, id));
    auto content = ReadPrivateFile(scope.DocPath(row.RelPath), {.no_follow = true});
    if (!content)
      return Fail(catalog::Errorf("service.error.failed_to_read_file_w_226fca", content.error()));
    scheduleDocMetaAfter(id, row.Title, *content, std::chrono::seconds(1));
    return 1;
  }
  (void)reconcileIndex(Context::Background(), scope);
  TOLV_CHECK(models::InvalidateAllDerived(db));
  auto stale = TOLV_TRY(models::ListDocsMetaStale(db, embeddingEnabled(), "v3:"));
  std::thread([scope] { SweepStaleDocMeta(scope); }).detach();
  std::thread([] { RebuildSynonymMap(); }).detach();
  return static_cast<int64_t>(stale.size());
}

}  // namespace tolv::service
