#include "service/links.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/confined.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "base/version.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "platform/heap.h"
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
// dangling link of the vault. Candidates are checked with the real resolution, so the keys are
// kept as hashes only: a hash two texts share merely adds a candidate. A vault can have tens
// of thousands of dangling links, and the index stays loaded for the session.
struct DanglingIndex {
  std::mutex mu;
  bool loaded = false;
  std::string db_path;
  int64_t gen = 0;
  struct Link {
    int64_t src = 0;
    std::string raw;
  };
  std::unordered_map<int64_t, Link> links;

  static uint64_t KeyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  static std::vector<uint64_t> KeysOf(const std::string& raw) {
    std::string t = NormalizeLinkTarget(raw);
    if (t.empty()) return {};
    std::string tmd = HasMdSuffixFold(t) ? t : t + ".md";
    std::string disp = t.ends_with(".md") ? t.substr(0, t.size() - 3) : t;
    return {KeyHash("p:" + t), KeyHash("p:" + tmd), KeyHash("d:" + disp),
            KeyHash("t:" + FoldCase(t)), KeyHash("b:" + FoldCase(base::BaseName(tmd)))};
  }
  // Calls `f` with the id of every link that may match `key`, possibly more than once.
  template <class F>
  void ForKey(const std::string& key, F&& f) const {
    auto [from, to] = by_key_.equal_range(KeyHash(key));
    for (auto it = from; it != to; ++it) f(it->second);
  }
  std::vector<int64_t> OfSource(int64_t src) const {
    std::vector<int64_t> out;
    auto [from, to] = by_src_.equal_range(src);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
    return out;
  }
  void Add(int64_t id, int64_t src, const std::string& raw) {
    if (links.contains(id)) Remove(id);
    for (uint64_t k : KeysOf(raw)) by_key_.emplace(k, id);
    by_src_.emplace(src, id);
    links[id] = Link{src, raw};
  }
  void Remove(int64_t id) {
    auto it = links.find(id);
    if (it == links.end()) return;
    auto drop = [id](auto& m, auto key) {
      auto [from, to] = m.equal_range(key);
      for (auto e = from; e != to;) e = e->second == id ? m.erase(e) : std::next(e);
    };
    for (uint64_t k : KeysOf(it->second.raw)) drop(by_key_, k);
    drop(by_src_, it->second.src);
    links.erase(it);
  }
  void Clear() {
    loaded = false;
    links.clear();
    by_src_.clear();
    by_key_.clear();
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

 private:
  std::unordered_multimap<uint64_t, int64_t> by_key_;  // key hash -> link
  std::unordered_multimap<int64_t, int64_t> by_src_;   // source document -> link
};

DanglingIndex& Dangling() {
  static auto* d = new DanglingIndex();
  return *d;
}

// Documents whose links a bulk run wrote from their current content, for one database and
// vault generation: the boot sweep that follows the run has nothing to do for them.
struct FreshLinks {
  std::mutex mu;
  std::string db_path;
  int64_t gen = 0;
  std::set<int64_t> ids;
};

FreshLinks& Fresh() {
  static auto* f = new FreshLinks();
  return *f;
}

void NoteFresh(const VaultScope& scope, const std::vector<RunLinks>& run) {
  auto& f = Fresh();
  std::lock_guard l(f.mu);
  if (f.db_path != scope.db.Path() || f.gen != scope.gen) {
    f.ids.clear();
    f.db_path = scope.db.Path();
    f.gen = scope.gen;
  }
  for (const auto& r : run) f.ids.insert(r.ref.id);
}

// Takes (and forgets) the documents of the scope's vault whose links are fresh.
std::set<int64_t> TakeFresh(const VaultScope& scope) {
  auto& f = Fresh();
  std::lock_guard l(f.mu);
  std::set<int64_t> out;
  if (f.db_path == scope.db.Path() && f.gen == scope.gen) out.swap(f.ids);
  f.ids.clear();
  return out;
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

Error ErrVaultSwitched() { return Error("vault switched"); }

// Raised whenever link extraction or resolution changes what it makes of a text, so that
// the marks of an older build no longer match; the program version does the same for
// releases.
constexpr int kLinkRules = 1;

// The mark of links worked out from the file `file_sig` names against the documents whose
// lookup has signature `lookup_sig`.
std::string LinkMark(std::string_view file_sig, std::string_view lookup_sig) {
  return fmt::format("{}|{}|{}|{}", kLinkRules, base::kVersion, file_sig, lookup_sig);
}

// Documents whose links the sweep writes per transaction: a restart that finds edits made
// outside the program commits them in a few transactions, and holds the connection for one
// batch at a time.
constexpr size_t kSweepBatch = 1000;

}  // namespace

std::string LinkFileSignature(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return {};
  // The change time moves with every write, even one that puts the modification time back.
  return fmt::format("{}:{}:{}.{}:{}.{}", st.st_ino, st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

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
  {
    auto& d = Dangling();
    std::lock_guard l(d.mu);
    d.Clear();
  }
  auto& f = Fresh();
  std::lock_guard l(f.mu);
  f.ids.clear();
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
// Resolutions of raw targets in one lookup, made beforehand and then only read (from several
// threads): a vault links to far fewer distinct targets than it has links.
using ResolveMemo = std::unordered_map<std::string, std::optional<int64_t>>;

std::vector<models::DocLink> ResolveTargets(const DocLookup& lookup, int64_t src_id,
                                            const std::vector<std::string>& targets,
                                            ResolveMemo* memo = nullptr) {
  std::vector<models::DocLink> links;
  std::set<int64_t> seen_ids;
  std::set<std::string> seen_raw;
  auto resolve = [&](const std::string& t) -> std::optional<int64_t> {
    if (memo == nullptr) return lookup.resolve(t);
    auto it = memo->find(t);
    if (it == memo->end()) return lookup.resolve(t);
    return it->second;
  };
  for (const auto& t : targets) {
    if (auto id = resolve(t)) {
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

std::vector<models::DocLink> ResolveLinks(const DocLookup& lookup, int64_t src_id,
                                          std::string_view content, ResolveMemo* memo = nullptr) {
  return ResolveTargets(lookup, src_id, ExtractLinkTargets(content), memo);
}

// Puts the stored links of `src_id` into the index of dangling links in place of its old ones.
void NoteLinksOf(const VaultScope& scope, int64_t src_id,
                 const std::vector<models::DocLink>& links) {
  auto& d = Dangling();
  std::lock_guard l(d.mu);
  if (!d.Matches(scope)) return;
  for (int64_t id : d.OfSource(src_id)) d.Remove(id);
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
  for (const auto& k : CandidateKeys(doc)) d.ForKey(k, [&](int64_t id) { ids.insert(id); });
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

// Points the dangling links among `candidates` that resolve to the document `id` (just
// written as `row`) at it, inside the caller's transaction; their ids go to `reconnected`.
Status ReconnectCandidates(models::Session& s, int64_t id, const models::Document& row,
                           const std::vector<DanglingCandidate>& candidates,
                           std::vector<int64_t>& reconnected) {
  DocLookup one = BuildDocLookup({DocRef{id, row.title, row.rel_path}});
  for (const auto& cand : candidates) {
    auto to = one.resolve(cand.raw);
    if (cand.src == id || !to || *to != id) continue;
    // A link that cannot be pointed at the document stays dangling; the document itself is
    // indexed all the same, unless the failure ended the transaction.
    if (auto r = models::ResolveDanglingLink(s, cand.link_id, id); !r) {
      if (!s.InTransaction()) return Fail(r.error());
      LOG_WARN("reconnect dangling link {} -> doc {} failed: {}", cand.link_id, id,
               base::QuoteText(r.error().message()));
      continue;
    }
    reconnected.push_back(cand.link_id);
  }
  return Ok();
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
                                std::string_view content, std::string_view tags, bool is_new,
                                const std::function<Status()>& before_commit) {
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
  int64_t put_id = 0;  // the lookup entry the transaction put, and the one it replaced
  std::optional<std::pair<DocRef, int64_t>> prior;
  auto st = scope.db.Transaction([&](models::Session& s) -> Status {
    // A row the caller read (its id set) is rewritten in place while it still has the path.
    Result<int64_t> id = row.id;
    if (auto at = models::UpdateDocAt(s, row); !at)
      id = Fail(at.error());
    else if (!*at) {
      // Gone or moved meanwhile: written by its path, never under the id it had.
      row.id = 0;
      row.created_at = {};
      id = models::UpsertDoc(s, row);
    }
    if (!id) {
      failed = localize::catalog::Errorf("service.error.update_of_database_index_failed_w_5ad6cf",
                                         id.error());
      return Fail(failed);
    }
    // Put before resolving, so that a link of the document to itself is recognised.
    put_id = *id;
    prior = c.lookup.Find(*id);
    c.lookup.Put(DocRef{*id, row.title, row.rel_path}, *id);
    if (auto fts = models::SyncFTS(s, *id, row.title, content, tags); !fts) {
      failed = localize::catalog::Errorf(
          "service.error.synchronising_full_text_index_failed_w_73c303", fts.error());
      return Fail(failed);
    }
    links = ResolveLinks(c.lookup, *id, content);
    TOLV_CHECK(models::ReplaceDocLinks(s, *id, links));
    if (!candidates.empty()) TOLV_CHECK(ReconnectCandidates(s, *id, row, candidates, reconnected));
    if (!before_commit) return Ok();
    // Opening a savepoint makes the full-text index write its pending terms now, and the
    // changed pages then go to the log, so that the work overlaps with whatever
    // `before_commit` waits for instead of following it: the commit has one frame left.
    TOLV_CHECK(s.ExecScript("SAVEPOINT store_doc_flush; RELEASE store_doc_flush"));
    TOLV_CHECK(s.WriteChangedPages());
    return before_commit();
  });
  if (!st) {
    // The lookup takes back what it held before the rolled-back row.
    if (put_id != 0 && prior) {
      c.lookup.Put(prior->first, prior->second);
    } else if (put_id != 0) {
      c.lookup.Remove(put_id);
    }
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
      for (int64_t id : d.OfSource(doc_id)) d.Remove(id);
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

namespace {

// The dangling links of documents outside `run` that indexing the run's documents one at a
// time, in order, would have reconnected: each document takes the candidates in `d` that
// resolve to it alone, before the documents after it see them.
std::vector<std::pair<int64_t, int64_t>> OutsideReconnections(const DanglingIndex& d,
                                                              const std::vector<RunLinks>& run) {
  std::set<int64_t> in_run;
  for (const auto& r : run) in_run.insert(r.ref.id);
  std::vector<std::pair<int64_t, int64_t>> out;  // link id, target id
  if (d.links.empty()) return out;
  std::set<int64_t> taken;
  for (const auto& r : run) {
    std::set<int64_t> ids;
    for (const auto& k : CandidateKeys(r.ref))
      d.ForKey(k, [&](int64_t id) {
        if (!taken.contains(id) && !in_run.contains(d.links.at(id).src)) ids.insert(id);
      });
    if (ids.empty()) continue;
    DocLookup one = BuildDocLookup({r.ref});
    for (int64_t id : ids) {
      auto target = one.resolve(d.links.at(id).raw);
      if (!target || *target != r.ref.id) continue;
      out.emplace_back(id, r.ref.id);
      taken.insert(id);
    }
  }
  return out;
}

// The links of every run document resolved in `lookup`, on a few threads: the lookup is only
// read meanwhile.
std::vector<std::vector<models::DocLink>> ResolveRun(const DocLookup& lookup,
                                                     const std::vector<RunLinks>& run) {
  constexpr size_t kThreads = 4;
  auto parallel = [](size_t n, const std::function<void(size_t)>& fn) {
    const size_t per = (n + kThreads - 1) / kThreads;
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < kThreads && t * per < n; ++t)
      threads.emplace_back([&, t] {
        for (size_t i = t * per; i < std::min(n, (t + 1) * per); ++i) fn(i);
      });
  };
  ResolveMemo memo;
  for (const auto& r : run)
    for (const auto& t : r.targets) memo.try_emplace(t);
  std::vector<ResolveMemo::value_type*> entries;
  entries.reserve(memo.size());
  for (auto& e : memo) entries.push_back(&e);
  parallel(entries.size(),
           [&](size_t k) { entries[k]->second = lookup.resolve(entries[k]->first); });
  std::vector<std::vector<models::DocLink>> out(run.size());
  parallel(run.size(), [&](size_t i) {
    out[i] = ResolveTargets(lookup, run[i].ref.id, run[i].targets, &memo);
  });
  return out;
}

}  // namespace

Status StoreRunLinks(const VaultScope& scope, const std::vector<RunLinks>& run, size_t batch) {
  if (run.empty()) return Ok();
  batch = std::max<size_t>(batch, 1);
  std::vector<std::vector<models::DocLink>> resolved;
  std::string lookup_sig;
  {
    // The shared lookup when it is loaded; else one of the run's own, dropped afterwards, so
    // that a first index leaves no more behind than a restart does.
    auto& c = Cache();
    std::lock_guard l(c.mu);
    if (CacheMatches(c, scope)) {
      resolved = ResolveRun(c.lookup, run);
      lookup_sig = c.lookup.Signature();
    } else {
      LookupCache own;
      TOLV_CHECK(LoadInto(own, scope));
      resolved = ResolveRun(own.lookup, run);
      lookup_sig = own.lookup.Signature();
    }
  }
  // Before the run's own links are stored, the dangling links in the table are those of
  // documents outside the run. A first index has none; the shared index is not loaded for it.
  std::vector<std::pair<int64_t, int64_t>> reconnect;
  {
    auto& d = Dangling();
    std::lock_guard l(d.mu);
    if (d.Matches(scope)) {
      reconnect = OutsideReconnections(d, run);
    } else {
      DanglingIndex outside;
      TOLV_CHECK(outside.Load(scope));
      reconnect = OutsideReconnections(outside, run);
    }
  }
  std::vector<bool> current(run.size(), false);
  for (size_t start = 0; start < run.size(); start += batch) {
    size_t end = std::min(start + batch, run.size());
    TOLV_CHECK(scope.db.Transaction([&](models::Session& s) -> Status {
      for (size_t i = start; i < end; ++i) {
        if (!scope.StillCurrent()) return Fail(ErrVaultSwitched());
        std::string hash;
        bool found = false;
        TOLV_CHECK(s.Query("SELECT content_hash FROM documents WHERE id = ?", {run[i].ref.id},
                           [&](const models::Cursor& c) {
                             found = true;
                             hash = c.Text(0);
                           }));
        if (!found || hash != run[i].content_hash) continue;
        TOLV_CHECK(models::ReplaceDocLinks(s, run[i].ref.id, resolved[i]));
        if (!run[i].file_sig.empty())
          TOLV_CHECK(models::SetLinkMark(s, run[i].ref.id, LinkMark(run[i].file_sig, lookup_sig)));
        current[i] = true;
      }
      return Ok();
    }));
    std::vector<RunLinks> written;
    for (size_t i = start; i < end; ++i) {
      if (!current[i]) continue;
      NoteLinksOf(scope, run[i].ref.id, resolved[i]);
      written.push_back({run[i].ref, {}, {}, {}});
    }
    NoteFresh(scope, written);
  }
  if (reconnect.empty()) return Ok();
  if (!scope.StillCurrent()) return Fail(ErrVaultSwitched());
  TOLV_CHECK(models::ResolveDanglingLinks(scope.db, reconnect));
  auto& d = Dangling();
  std::lock_guard l(d.mu);
  if (d.Matches(scope))
    for (const auto& [link_id, target] : reconnect) d.Remove(link_id);
  return Ok();
}

namespace {

void SweepLinksOf(const VaultScope& scope) {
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
  refs->clear();
  std::set<int64_t> fresh = TakeFresh(scope);
  std::vector<size_t> todo;  // positions in `list` of the documents to look at
  for (size_t i = 0; i < list.size(); ++i)
    if (!fresh.contains(list[i].id)) todo.push_back(i);
  int count = static_cast<int>(list.size() - todo.size());
  if (todo.empty()) {
    LOG_INFO("doc-links sweep: indexed links for {} document(s)", count);
    return;
  }
  const std::string lookup_sig = DocSetSignature(list);
  // Without the marks every document is read; that is slower, never wrong.
  auto marks = models::ListLinkMarks(scope.db);
  if (!marks) {
    LOG_WARN("doc-links sweep: list link marks failed: {}",
             base::QuoteText(marks.error().message()));
    marks.emplace();
  }
  // Reading, parsing and resolving on a few threads (the lookup and the stored links are only
  // read); the writes below keep the listing order. Each distinct target is resolved once.
  enum class Outcome { kSkipped, kCurrent, kSame, kChanged };
  std::vector<Outcome> outcome(todo.size(), Outcome::kSkipped);
  std::vector<std::vector<std::string>> targets(todo.size());
  std::vector<std::vector<models::DocLink>> links_of(todo.size());
  std::vector<std::string> new_mark(todo.size());
  constexpr int kThreads = 4;
  // Runs fn(0..n-1) on the threads, and `meanwhile` on this one.
  auto parallel = [&](size_t n, const std::function<void(size_t)>& fn,
                      const std::function<void()>& meanwhile) {
    std::atomic<size_t> next{0};
    constexpr size_t kStep = 64;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (size_t start; (start = next.fetch_add(kStep)) < n;) {
          if (!scope.StillCurrent()) return;
          for (size_t k = start; k < std::min(n, start + kStep); ++k) fn(k);
        }
      });
    }
    if (meanwhile) meanwhile();
  };
  // The file is looked at before it is read: should it change in between, the mark names the
  // older file and the next sweep reads it again.
  parallel(todo.size(),
           [&](size_t k) {
             const DocRef& doc = list[todo[k]];
             if (!vault::RelPath::Parse(doc.rel_path)) return;
             outcome[k] = Outcome::kSame;  // to be read, unless the mark says otherwise
             auto st = root->Lstat(doc.rel_path);
             std::string file_sig = st ? LinkFileSignature(*st) : std::string();
             if (file_sig.empty()) return;
             std::string mark = LinkMark(file_sig, lookup_sig);
             if (auto it = marks->find(doc.id); it != marks->end() && it->second == mark) {
               outcome[k] = Outcome::kCurrent;
               return;
             }
             new_mark[k] = std::move(mark);
           },
           {});
  marks->clear();
  auto stopped = [&] {
    LOG_INFO("doc-links sweep: vault switched, stopped after {} document(s)", count);
  };
  if (!scope.StillCurrent()) return stopped();
  std::vector<size_t> to_read;  // positions in `todo`
  for (size_t k = 0; k < todo.size(); ++k) {
    if (outcome[k] == Outcome::kCurrent) ++count;
    if (outcome[k] == Outcome::kSame) to_read.push_back(k);
  }
  if (to_read.empty()) {
    LOG_INFO("doc-links sweep: indexed links for {} document(s)", count);
    return;
  }
  Result<std::vector<models::DocLink>> stored;
  DocLookup lookup;
  // Stored links by source, in id order, for telling which documents need a write.
  std::unordered_map<int64_t, std::vector<const models::DocLink*>> have;
  parallel(
      to_read.size(),
      [&](size_t j) {
        size_t k = to_read[j];
        auto content = base::ReadConfinedFile(*root, list[todo[k]].rel_path);
        if (!content) {
          outcome[k] = Outcome::kSkipped;
          return;
        }
        targets[k] = ExtractLinkTargets(*content);
      },
      [&] {
        stored = models::ListLinksBySrc(scope.db);
        if (!stored) return;
        lookup = BuildDocLookup(list);
        for (const auto& l : *stored) have[l.src_doc_id].push_back(&l);
      });
  if (!scope.StillCurrent()) return stopped();
  if (!stored) {
    LOG_WARN("doc-links sweep: list links failed: {}", base::QuoteText(stored.error().message()));
    return;
  }
  auto same = [&](int64_t id, const std::vector<models::DocLink>& links) {
    auto it = have.find(id);
    size_t n = it == have.end() ? 0 : it->second.size();
    if (n != links.size()) return false;
    for (size_t i = 0; i < n; ++i)
      if (it->second[i]->target_doc_id != links[i].target_doc_id ||
          it->second[i]->target_raw != links[i].target_raw)
        return false;
    return true;
  };
  ResolveMemo memo;
  for (const auto& ts : targets)
    for (const auto& t : ts) memo.try_emplace(t);
  std::vector<ResolveMemo::value_type*> entries;
  entries.reserve(memo.size());
  for (auto& e : memo) entries.push_back(&e);
  parallel(entries.size(),
           [&](size_t k) { entries[k]->second = lookup.resolve(entries[k]->first); }, {});
  parallel(todo.size(),
           [&](size_t k) {
             if (outcome[k] != Outcome::kSame) return;
             std::vector<models::DocLink> links =
                 ResolveTargets(lookup, list[todo[k]].id, targets[k], &memo);
             targets[k] = {};
             if (!same(list[todo[k]].id, links)) outcome[k] = Outcome::kChanged;
             // Kept for unchanged ones too when they get a mark: the write compares again
             // under its transaction, so a save meanwhile is never vouched for.
             if (outcome[k] == Outcome::kChanged || !new_mark[k].empty())
               links_of[k] = std::move(links);
           },
           {});

  bool switched = false;
  struct Pending {
    int64_t id;
    std::vector<models::DocLink>* links;
    const std::string* mark;  // empty: none
  };
  std::vector<Pending> pending;
  auto write = [&](models::Session& s, const Pending& p) -> Status {
    TOLV_CHECK(models::ReplaceDocLinks(s, p.id, *p.links));
    if (!p.mark->empty()) TOLV_CHECK(models::SetLinkMark(s, p.id, *p.mark));
    return Ok();
  };
  // One transaction for the pending documents; when it fails, each one alone, so that one bad
  // document costs only its own links.
  auto flush = [&] {
    if (pending.empty()) return;
    auto st = scope.db.Transaction([&](models::Session& s) -> Status {
      for (const auto& p : pending) {
        if (!scope.StillCurrent()) return Fail(ErrVaultSwitched());
        TOLV_CHECK(write(s, p));
      }
      return Ok();
    });
    if (st) {
      for (const auto& p : pending) NoteLinksOf(scope, p.id, *p.links);
      count += static_cast<int>(pending.size());
    } else if (!scope.StillCurrent()) {
      switched = true;
    } else {
      for (const auto& p : pending) {
        auto one = scope.db.Transaction([&](models::Session& s) { return write(s, p); });
        if (!one) {
          LOG_WARN("doc-links sweep: doc {} failed: {}", p.id,
                   base::QuoteText(one.error().message()));
          continue;
        }
        NoteLinksOf(scope, p.id, *p.links);
        ++count;
      }
    }
    pending.clear();
  };
  for (size_t k = 0; k < todo.size() && !switched; ++k) {
    if (!scope.StillCurrent()) {
      switched = true;
      break;
    }
    if (outcome[k] == Outcome::kSkipped || outcome[k] == Outcome::kCurrent) continue;
    if (outcome[k] == Outcome::kSame && new_mark[k].empty()) {
      ++count;
      continue;
    }
    pending.push_back({list[todo[k]].id, &links_of[k], &new_mark[k]});
    if (pending.size() >= kSweepBatch) flush();
  }
  if (!switched) flush();
  if (switched) return stopped();
  LOG_INFO("doc-links sweep: indexed links for {} document(s)", count);
}

}  // namespace

void SweepDocLinks(const VaultScope& scope) {
  SweepLinksOf(scope);
  // The readers' threads, the file texts and the listing are gone; give their pages back.
  platform::ReturnFreedHeap();
}

}  // namespace tolv::service
