#include "service/links.h"

#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/confined.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "service/safe_path.h"
#include "service/tags.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

DocRef RefOf(const models::Document& d) { return {d.id, d.title, d.rel_path}; }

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

bool CacheMatches(const LookupCache& c, const VaultScope& scope) {
  return c.loaded && c.db_path == scope.db.Path() && c.gen == scope.gen;
}

Status LoadInto(LookupCache& c, const VaultScope& scope) {
  auto refs = TOLV_TRY(models::ListDocRefs(scope.db));
  DocLookup l;
  for (const auto& d : refs) l.Put(RefOf(d), d.id);
  c.lookup = std::move(l);
  c.loaded = true;
  c.db_path = scope.db.Path();
  c.gen = scope.gen;
  return Ok();
}

// The dangling links of the open vault, keyed by every text under which a new document
// could match them, so that a new document meets only its candidates instead of every
// dangling link of the vault. Candidates are checked with the real resolution.
struct DanglingIndex {
  std::mutex mu;
  bool loaded = false;
  std::string db_path;
  int64_t gen = 0;
  struct Link {
    int64_t src = 0;
    std::string raw;
    std::vector<std::string> keys;
  };
  std::unordered_map<int64_t, Link> links;
  std::unordered_map<int64_t, std::set<int64_t>> by_src;
  std::unordered_map<std::string, std::set<int64_t>> by_key;

  static std::vector<std::string> KeysOf(const std::string& raw) {
    std::string t = NormalizeLinkTarget(raw);
    if (t.empty()) return {};
    std::string tmd = HasMdSuffixFold(t) ? t : t + ".md";
    std::string disp = t.ends_with(".md") ? t.substr(0, t.size() - 3) : t;
    return {"p:" + t, "p:" + tmd, "d:" + disp, "t:" + FoldCase(t),
            "b:" + FoldCase(base::BaseName(tmd))};
  }
  void Add(int64_t id, int64_t src, const std::string& raw) {
    Link l{src, raw, KeysOf(raw)};
    for (const auto& k : l.keys) by_key[k].insert(id);
    by_src[src].insert(id);
    links[id] = std::move(l);
  }
  void Remove(int64_t id) {
    auto it = links.find(id);
    if (it == links.end()) return;
    for (const auto& k : it->second.keys) {
      auto kt = by_key.find(k);
      if (kt == by_key.end()) continue;
      kt->second.erase(id);
      if (kt->second.empty()) by_key.erase(kt);
    }
    if (auto st = by_src.find(it->second.src); st != by_src.end()) {
      st->second.erase(id);
      if (st->second.empty()) by_src.erase(st);
    }
    links.erase(it);
  }
  void Clear() {
    loaded = false;
    links.clear();
    by_src.clear();
    by_key.clear();
  }
  bool Matches(const VaultScope& scope) const {
    return loaded && db_path == scope.db.Path() && gen == scope.gen;
  }
  Status Load(const VaultScope& scope) {
    Clear();
    auto rows = TOLV_TRY(models::ListDanglingLinks(scope.db));
    for (const auto& r : rows) Add(r.id, r.src_doc_id, r.target_raw);
    loaded = true;
    db_path = scope.db.Path();
    gen = scope.gen;
    return Ok();
  }
};

DanglingIndex& Dangling() {
  static auto* d = new DanglingIndex();
  return *d;
}

// Keys under which dangling links could resolve to `doc`.
std::vector<std::string> CandidateKeys(const DocRef& doc) {
  std::vector<std::string> keys{"p:" + doc.rel_path};
  for (size_t k = doc.rel_path.find('/'); k != std::string::npos; k = doc.rel_path.find('/', k + 1))
    keys.push_back("p:" + doc.rel_path.substr(k + 1));
  std::string_view disp = doc.rel_path;
  if (disp.starts_with("personal/post/")) disp.remove_prefix(14);
  if (disp.ends_with(".md")) disp.remove_suffix(3);
  keys.push_back("d:" + std::string(disp));
  std::string title = FoldCase(TrimSpace(doc.title));
  if (!title.empty()) keys.push_back("t:" + title);
  keys.push_back("b:" + FoldCase(base::BaseName(doc.rel_path)));
  return keys;
}

}  // namespace

void DocLookupPut(const VaultScope& scope, const DocRef& ref) {
  auto& c = Cache();
  std::lock_guard l(c.mu);
  if (CacheMatches(c, scope)) c.lookup.Put(ref, ref.id);
}

void DocLookupRemove(const VaultScope& scope, int64_t id) {
  auto& c = Cache();
  std::lock_guard l(c.mu);
  if (CacheMatches(c, scope)) c.lookup.Remove(id);
}

void ResetDocLookup() {
  {
    auto& c = Cache();
    std::lock_guard l(c.mu);
    c.loaded = false;
    c.lookup = DocLookup();
  }
  auto& d = Dangling();
  std::lock_guard l(d.mu);
  d.Clear();
}

Result<DocLookup> NewDocLookup(const models::VaultDB& db) {
  auto refs = TOLV_TRY(models::ListDocRefs(db));
  std::vector<DocRef> list;
  list.reserve(refs.size());
  for (const auto& d : refs) list.push_back(RefOf(d));
  return BuildDocLookup(list);
}

namespace {

// The links of `content` for document `src_id`, resolved in `lookup`: self links and repeats
// dropped, unresolved targets kept once each by their normal form.
std::vector<models::DocLink> ResolveLinks(const DocLookup& lookup, int64_t src_id,
                                          std::string_view content) {
  std::vector<models::DocLink> links;
  std::set<int64_t> seen_ids;
  std::set<std::string> seen_raw;
  for (auto& t : ExtractLinkTargets(content)) {
    if (auto id = lookup.resolve(t)) {
      if (*id == src_id || !seen_ids.insert(*id).second) continue;
      models::DocLink l;
      l.target_doc_id = *id;
      l.target_raw = t;
      links.push_back(std::move(l));
      continue;
    }
    std::string n = NormalizeLinkTarget(t);
    if (n.empty() || !seen_raw.insert(n).second) continue;
    models::DocLink l;
    l.target_raw = t;
    links.push_back(std::move(l));
  }
  return links;
}

// Puts the stored links of `src_id` into the index of dangling links in place of its old ones.
void NoteLinksOf(const VaultScope& scope, int64_t src_id,
                 const std::vector<models::DocLink>& links) {
  auto& d = Dangling();
  std::lock_guard l(d.mu);
  if (!d.Matches(scope)) return;
  if (auto it = d.by_src.find(src_id); it != d.by_src.end()) {
    auto old = it->second;
    for (int64_t id : old) d.Remove(id);
  }
  for (const auto& link : links)
    if (!link.target_doc_id) d.Add(link.id, src_id, link.target_raw);
}

// A dangling link of another document that may resolve to a document new to the index.
struct DanglingCandidate {
  int64_t link_id = 0;
  int64_t src = 0;
  std::string raw;
};

// The dangling links that could match `doc` (by path, suffix, display path, title or file
// name); empty when the index cannot be loaded.
std::vector<DanglingCandidate> DanglingCandidatesFor(const VaultScope& scope, const DocRef& doc) {
  std::vector<DanglingCandidate> out;
  auto& d = Dangling();
  std::lock_guard l(d.mu);
  if (!d.Matches(scope) && !d.Load(scope)) return out;
  std::set<int64_t> ids;
  for (const auto& k : CandidateKeys(doc))
    if (auto it = d.by_key.find(k); it != d.by_key.end())
      ids.insert(it->second.begin(), it->second.end());
  for (int64_t id : ids) {
    const auto& link = d.links.at(id);
    out.push_back({id, link.src, link.raw});
  }
  return out;
}

// Drops links that now have a target from the index of dangling links.
void ForgetReconnected(const VaultScope& scope, const std::vector<int64_t>& link_ids) {
  if (link_ids.empty()) return;
  auto& d = Dangling();
  std::lock_guard l(d.mu);
  if (!d.Matches(scope)) return;
  for (int64_t id : link_ids) d.Remove(id);
}

}  // namespace

Status SyncDocLinksWith(const VaultScope& scope, const DocLookup& lookup, int64_t src_id,
                        std::string_view content) {
  std::vector<models::DocLink> links = ResolveLinks(lookup, src_id, content);
  TOLV_CHECK(models::ReplaceDocLinks(scope.db, src_id, links));
  NoteLinksOf(scope, src_id, links);
  return Ok();
}

Status SyncDocLinks(const VaultScope& scope, int64_t src_id, std::string_view content) {
  auto& c = Cache();
  std::unique_lock l(c.mu);
  if (!CacheMatches(c, scope)) TOLV_CHECK(LoadInto(c, scope));
  // Resolution reads the lookup only; holding the mutex keeps writers out meanwhile.
  return SyncDocLinksWith(scope, c.lookup, src_id, content);
}

Result<int64_t> StoreIndexedDoc(const VaultScope& scope, models::Document& row,
                                std::string_view content, std::string_view tags, bool is_new) {
  // The lookup's mutex is taken before the connection, as SyncDocLinks does, so that the two
  // never wait for each other in the opposite order.
  auto& c = Cache();
  std::unique_lock l(c.mu);
  if (!CacheMatches(c, scope)) {
    if (auto loaded = LoadInto(c, scope); !loaded)
      return Fail(localize::catalog::Errorf(
          "service.error.update_of_database_index_failed_w_5ad6cf", loaded.error()));
  }
  // Picked before the connection is taken: the dangling index may load from the database.
  std::vector<DanglingCandidate> candidates;
  if (is_new) candidates = DanglingCandidatesFor(scope, DocRef{0, row.title, row.rel_path});
  std::vector<models::DocLink> links;
  std::vector<int64_t> reconnected;
  Error failed;
  auto st = scope.db.Transaction([&](models::Session& s) -> Status {
    auto id = models::UpsertDoc(s, row);
    if (!id) {
      failed = localize::catalog::Errorf("service.error.update_of_database_index_failed_w_5ad6cf",
                                         id.error());
      return Fail(failed);
    }
    // Put before resolving, so that a link of the document to itself is recognised.
    c.lookup.Put(DocRef{*id, row.title, row.rel_path}, *id);
    if (auto fts = models::SyncFTS(s, *id, row.title, content, tags); !fts) {
      failed = localize::catalog::Errorf(
          "service.error.synchronising_full_text_index_failed_w_73c303", fts.error());
      return Fail(failed);
    }
    links = ResolveLinks(c.lookup, *id, content);
    TOLV_CHECK(models::ReplaceDocLinks(s, *id, links));
    if (candidates.empty()) return Ok();
    DocLookup one = BuildDocLookup({DocRef{*id, row.title, row.rel_path}});
    for (const auto& cand : candidates) {
      auto to = one.resolve(cand.raw);
      if (cand.src == *id || !to || *to != *id) continue;
      // A link that cannot be pointed at the document stays dangling; the document itself is
      // indexed all the same, unless the failure ended the transaction.
      if (auto r = models::ResolveDanglingLink(s, cand.link_id, *id); !r) {
        if (!s.InTransaction()) return Fail(r.error());
        LOG_WARN("reconnect dangling link {} -> doc {} failed: {}", cand.link_id, *id,
                 base::QuoteText(r.error().message()));
        continue;
      }
      reconnected.push_back(cand.link_id);
    }
    return Ok();
  });
  if (!st) {
    // The lookup may hold the rolled-back row: load it afresh on its next use.
    c.loaded = false;
    if (!failed.empty()) return Fail(failed);
    return Fail(localize::catalog::Errorf("service.error.update_of_database_index_failed_w_5ad6cf",
                                          st.error()));
  }
  l.unlock();
  NoteLinksOf(scope, row.id, links);
  ForgetReconnected(scope, reconnected);
  return row.id;
}

void ReconnectDanglingLinks(const VaultScope& scope, int64_t new_id, const models::Document& doc) {
  DocRef ref{new_id, doc.title, doc.rel_path};
  auto candidates = DanglingCandidatesFor(scope, ref);
  if (candidates.empty()) return;
  DocLookup one = BuildDocLookup({ref});
  std::vector<int64_t> reconnected;
  for (const auto& cand : candidates) {
    auto id = one.resolve(cand.raw);
    if (cand.src == new_id || !id || *id != new_id) continue;
    if (auto st = models::ResolveDanglingLink(scope.db, cand.link_id, new_id); !st) {
      LOG_WARN("reconnect dangling link {} -> doc {} failed: {}", cand.link_id, new_id,
               base::QuoteText(st.error().message()));
      continue;
    }
    reconnected.push_back(cand.link_id);
  }
  ForgetReconnected(scope, reconnected);
}

Status ForgetDocLinks(const VaultScope& scope, int64_t doc_id) {
  DocLookupRemove(scope, doc_id);
  TOLV_CHECK(models::DeleteLinksBySrc(scope.db, doc_id));
  {
    auto& d = Dangling();
    std::lock_guard l(d.mu);
    if (d.Matches(scope)) {
      if (auto it = d.by_src.find(doc_id); it != d.by_src.end()) {
        auto own = it->second;
        for (int64_t id : own) d.Remove(id);
      }
    }
  }
  auto links = TOLV_TRY(models::NullifyLinksToTarget(scope.db, doc_id));
  auto& d = Dangling();
  std::lock_guard l(d.mu);
  // An index not loaded for this vault reads the table afresh on its next use.
  if (d.Matches(scope))
    for (const auto& link : links)
      if (link.src_doc_id != doc_id) d.Add(link.id, link.src_doc_id, link.target_raw);
  return Ok();
}

Result<std::vector<models::BacklinkDoc>> Backlinks(const VaultScope& scope,
                                                   const vault::RelPath& rel, int64_t limit) {
  const models::VaultDB& db = scope.db;
  auto doc = models::FindDocByPath(db, rel.Str());
  if (!doc) {
    if (Is(doc.error(), base::kErrNotFound)) return std::vector<models::BacklinkDoc>{};
    return Fail(doc.error());
  }
  return models::ListBacklinks(db, doc->id, limit);
}

void SweepDocLinks(const VaultScope& scope) {
  auto refs = models::ListDocRefs(scope.db);
  if (!refs) {
    LOG_WARN("doc-links sweep: list docs failed: {}", base::QuoteText(refs.error().message()));
    return;
  }
  auto root = scope.OpenRoot();
  if (!root) {
    LOG_WARN("doc-links sweep: open vault folder failed: {}",
             base::QuoteText(root.error().message()));
    return;
  }
  std::vector<DocRef> list;
  for (const auto& d : *refs) list.push_back(RefOf(d));
  DocLookup lookup = BuildDocLookup(list);
  int count = 0;
  for (const auto& d : list) {
    if (!scope.StillCurrent()) {
      LOG_INFO("doc-links sweep: vault switched, stopped after {} document(s)", count);
      return;
    }
    auto rel = vault::RelPath::Parse(d.rel_path);
    if (!rel) continue;
    auto content = base::ReadConfinedFile(*root, rel->Str());
    if (!content) continue;
    if (auto st = SyncDocLinksWith(scope, lookup, d.id, *content); !st) {
      LOG_WARN("doc-links sweep: doc {} failed: {}", d.id, base::QuoteText(st.error().message()));
      continue;
    }
    ++count;
  }
  LOG_INFO("doc-links sweep: indexed links for {} document(s)", count);
}

}  // namespace tolv::service
