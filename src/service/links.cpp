#include "service/links.h"

#include <mutex>
#include <optional>
#include <set>

#include "common/vault_paths.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "service/documents.h"
#include "service/safe_path.h"

namespace tolv::service {
namespace {

DocRef RefOf(const models::Document& d) { return {d.ID, d.Title, d.RelPath}; }

// The vault-wide lookup, valid for one database (file path) and vault generation. Order
// keys are ids, which is the database's listing order.
struct LookupCache {
  std::mutex mu;
  bool loaded = false;
  std::string db_path;
  int64_t gen = 0;
  DocLookup lookup;
};

LookupCache& Cache() {
  static auto* c = new LookupCache();
  return *c;
}

bool CacheMatches(const LookupCache& c, const models::VaultDB& db) {
  return c.loaded && c.db_path == db.Path() && c.gen == VaultGen();
}

Status LoadInto(LookupCache& c, const models::VaultDB& db) {
  auto refs = TOLV_TRY(models::ListDocRefs(db));
  DocLookup l;
  for (const auto& d : refs) l.Put(RefOf(d), d.ID);
  c.lookup = std::move(l);
  c.loaded = true;
  c.db_path = db.Path();
  c.gen = VaultGen();
  return Ok();
}

}  // namespace

void DocLookupPut(const DocRef& ref) {
  auto& c = Cache();
  std::lock_guard l(c.mu);
  if (CacheMatches(c, models::CurrentDB())) c.lookup.Put(ref, ref.id);
}

void DocLookupRemove(int64_t id) {
  auto& c = Cache();
  std::lock_guard l(c.mu);
  if (c.loaded) c.lookup.Remove(id);
}

void ResetDocLookup() {
  auto& c = Cache();
  std::lock_guard l(c.mu);
  c.loaded = false;
  c.lookup = DocLookup();
}

Result<DocLookup> newDocLookup() {
  auto refs = TOLV_TRY(models::ListDocRefs(models::CurrentDB()));
  std::vector<DocRef> list;
  list.reserve(refs.size());
  for (const auto& d : refs) list.push_back(RefOf(d));
  return buildDocLookup(list);
}

Status syncDocLinksWith(const DocLookup& lookup, int64_t src_id, std::string_view content) {
  std::vector<models::DocLink> links;
  std::set<int64_t> seen_ids;
  std::set<std::string> seen_raw;
  for (auto& t : extractLinkTargets(content)) {
    if (auto id = lookup.resolve(t)) {
      if (*id == src_id || !seen_ids.insert(*id).second) continue;
      models::DocLink l;
      l.TargetDocID = *id;
      l.TargetRaw = t;
      links.push_back(std::move(l));
      continue;
    }
    std::string n = normalizeLinkTarget(t);
    if (n.empty() || !seen_raw.insert(n).second) continue;
    models::DocLink l;
    l.TargetRaw = t;
    links.push_back(std::move(l));
  }
  return models::ReplaceDocLinks(models::CurrentDB(), src_id, links);
}

Status SyncDocLinks(int64_t src_id, std::string_view content) {
  auto db = models::CurrentDB();
  auto& c = Cache();
  std::unique_lock l(c.mu);
  if (!CacheMatches(c, db)) TOLV_CHECK(LoadInto(c, db));
  // Resolution reads the lookup only; holding the mutex keeps writers out meanwhile.
  return syncDocLinksWith(c.lookup, src_id, content);
}

void reconnectDanglingLinks(int64_t new_id, const models::Document& doc) {
  auto db = models::CurrentDB();
  auto dangling = models::ListDanglingLinks(db);
  if (!dangling || dangling->empty()) return;
  DocLookup one = buildDocLookup({DocRef{new_id, doc.Title, doc.RelPath}});
  for (const auto& link : *dangling) {
    if (link.SrcDocID == new_id) continue;
    auto id = one.resolve(link.TargetRaw);
    if (!id || *id != new_id) continue;
    if (auto st = models::ResolveDanglingLink(db, link.ID, new_id); !st)
      LOG_WARN("reconnect dangling link {} -> doc {} failed: {}", link.ID, new_id,
               st.error().message());
  }
}

Result<std::vector<models::BacklinkDoc>> Backlinks(const std::string& rel, int64_t limit) {
  std::string clean = TOLV_TRY(SafeRelPath(rel));
  auto db = models::CurrentDB();
  auto doc = models::FindDocByPath(db, clean);
  if (!doc) {
    if (Is(doc.error(), kErrNotFound)) return std::vector<models::BacklinkDoc>{};
    return Fail(doc.error());
  }
  return models::ListBacklinks(db, doc->ID, limit);
}

void SweepDocLinks() {
  auto db = models::CurrentDB();
  auto refs = models::ListDocRefs(db);
  if (!refs) {
    LOG_WARN("doc-links sweep: list docs failed: {}", refs.error().message());
    return;
  }
  std::vector<DocRef> list;
  for (const auto& d : *refs) list.push_back(RefOf(d));
  DocLookup lookup = buildDocLookup(list);
  int count = 0;
  for (const auto& d : list) {
    auto content = ReadDocFile(GetDocFullPath(d.rel_path));
    if (!content) continue;
    if (auto st = syncDocLinksWith(lookup, d.id, *content); !st) {
      LOG_WARN("doc-links sweep: doc {} failed: {}", d.id, st.error().message());
      continue;
    }
    ++count;
  }
  LOG_INFO("doc-links sweep: indexed links for {} document(s)", count);
}

}  // namespace tolv::service
