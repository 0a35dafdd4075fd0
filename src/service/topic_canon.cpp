#include "service/topic_canon.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <unordered_map>

#include "models/derived.h"
#include "models/documents.h"
#include "service/tags.h"
#include "service/vectors.h"

namespace tolv::service {
namespace {

struct TopicCanonEntry {
  std::string fp;
  TopicCanon value;
};

// Keyed by the requested threshold's bits, so NaN and -0 are usable keys too.
std::mutex topic_canon_mu;
std::map<uint64_t, TopicCanonEntry> topic_canon_cache;  // guarded by topic_canon_mu
uint64_t topic_canon_epoch = 0;  // guarded by topic_canon_mu; bumped at reset

uint64_t CacheKey(double merge_min) {
  if (std::isnan(merge_min)) merge_min = std::numeric_limits<double>::quiet_NaN();
  if (merge_min == 0) merge_min = 0;  // -0 and 0 ask for the same thing
  return std::bit_cast<uint64_t>(merge_min);
}

int64_t UnixNanos(const models::Time& t) {
  const int64_t sec = t.UnixSec();
  if (sec < 0) return 0;
  constexpr int64_t kMaxSec = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (sec > kMaxSec) return std::numeric_limits<int64_t>::max();
  return sec * 1'000'000'000 + t.Nanos();
}

// Disjoint-set forest over term indexes, find with path halving.
class Forest {
 public:
  explicit Forest(size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), size_t{0}); }
  size_t Find(size_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  // The root of `parent_of`'s set becomes the parent of the root of `child_of`'s set.
  void Join(size_t child_of, size_t parent_of) {
    const size_t c = Find(child_of), p = Find(parent_of);
    if (c != p) parent_[c] = p;
  }

 private:
  std::vector<size_t> parent_;
};

struct TagStats {
  std::unordered_map<std::string, std::string> written;  // first written form per key
  std::unordered_map<std::string, int64_t> doc_freq;
};

TagStats ReadTagStats(const models::VaultDB& db) {
  TagStats stats;
  auto docs = models::ListAllDocs(db);
  if (!docs) return stats;
  for (const auto& doc : *docs) {
    std::set<std::string> seen;
    for (const auto& tag : SplitTags(doc.tags)) {
      std::string k = FoldCase(tag);
      stats.written.try_emplace(k, tag);
      if (seen.insert(k).second) ++stats.doc_freq[k];
    }
  }
  return stats;
}

// Whether `x` should replace the current representative `r` of a group.
bool Replaces(const std::string& x, const std::string& r, const std::set<std::string>& canonicals,
              const TagStats& stats) {
  const bool xc = canonicals.contains(x), rc = canonicals.contains(r);
  if (xc != rc) return xc;
  auto freq = [&](const std::string& k) {
    auto it = stats.doc_freq.find(k);
    return it == stats.doc_freq.end() ? int64_t{0} : it->second;
  };
  if (freq(x) != freq(r)) return freq(x) > freq(r);
  const size_t xl = RuneCount(x), rl = RuneCount(r);
  if (xl != rl) return xl < rl;
  return x < r;
}

// From this many vector terms on, the pairs are compared on several threads.
constexpr size_t kParallelFrom = 512;
constexpr unsigned kMaxThreads = 8;

// Joins every pair of vector terms whose cosine reaches the gate. The groups are the connected
// parts of the graph of such pairs whatever order they are joined in, so the rows are split over
// threads: each works on its own copy of the forest, skips pairs its copy already holds together
// and keeps only the pairs that joined two of its sets (fewer than one per term); the kept pairs
// then join the shared forest.
void JoinSimilar(Forest& forest, const std::vector<size_t>& index, const CosineScreen& screen,
                 double gate) {
  const size_t n = index.size();
  const size_t threads =
      n < kParallelFrom ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  std::vector<std::vector<std::pair<size_t, size_t>>> kept(threads);
  std::vector<Forest> local(threads, forest);
  const size_t tiles = screen.tiles();
  ForEachTileRow(tiles, threads, [&](size_t t, size_t bk) {
    Forest& mine = local[t];
    for (size_t bl = bk; bl < tiles; ++bl) {
      screen.ScreenTile(
          bk, bl, gate,
          [&](size_t k, size_t l) { return mine.Find(index[k]) != mine.Find(index[l]); },
          [&](size_t k, size_t l, double) {
            mine.Join(index[k], index[l]);
            kept[t].emplace_back(index[k], index[l]);
          });
    }
  });
  for (const auto& pairs : kept) {
    for (const auto& [a, b] : pairs) forest.Join(a, b);
  }
}

TopicCanon Compute(const models::VaultDB& db, const std::vector<models::TopicVector>& rows,
                   const std::vector<models::SynonymMap>& synonyms, double gate) {
  TopicCanon out{.gate = gate};
  std::map<std::string, std::vector<float>> vectors;
  for (const auto& row : rows) {
    if (row.vector.size() >= 4) vectors[row.term] = DecodeVector(row.vector);
  }
  std::vector<std::pair<std::string, std::string>> links;
  std::set<std::string> canonicals;
  for (const auto& row : synonyms) {
    if (row.canonical_key.empty() || row.canonical_key == row.term_key) continue;
    links.emplace_back(row.term_key, row.canonical_key);
    canonicals.insert(row.canonical_key);
  }
  if (links.empty() && (gate <= 0 || vectors.size() < 2)) return out;

  std::set<std::string> term_set;
  for (const auto& [term, v] : vectors) term_set.insert(term);
  for (const auto& [term, canonical] : links) {
    term_set.insert(term);
    term_set.insert(canonical);
  }
  const std::vector<std::string> terms(term_set.begin(), term_set.end());
  auto index_of = [&](const std::string& t) {
    return static_cast<size_t>(std::lower_bound(terms.begin(), terms.end(), t) - terms.begin());
  };
  Forest forest(terms.size());
  for (const auto& [term, canonical] : links) forest.Join(index_of(term), index_of(canonical));

  if (gate > 0) {
    std::vector<size_t> index;  // ascending by term, as `vectors` is ordered
    std::vector<std::vector<float>> values;
    index.reserve(vectors.size());
    values.reserve(vectors.size());
    for (auto& [term, v] : vectors) {
      index.push_back(index_of(term));
      values.push_back(std::move(v));
    }
    JoinSimilar(forest, index, CosineScreen(std::move(values)), gate);
  }

  std::map<size_t, std::vector<size_t>> groups;  // root → members ascending
  for (size_t i = 0; i < terms.size(); ++i) groups[forest.Find(i)].push_back(i);

  const TagStats stats = ReadTagStats(db);
  auto canon = std::make_shared<CanonMap>();
  auto display = std::make_shared<CanonMap>();
  for (const auto& [root, members] : groups) {
    if (members.size() < 2) continue;
    const std::string* rep = &terms[members[0]];
    for (size_t i = 1; i < members.size(); ++i) {
      const std::string& x = terms[members[i]];
      if (Replaces(x, *rep, canonicals, stats)) rep = &x;
    }
    for (size_t m : members) {
      if (terms[m] != *rep) (*canon)[terms[m]] = *rep;
    }
    auto it = stats.written.find(*rep);
    (*display)[*rep] = it == stats.written.end() ? *rep : it->second;
  }
  out.canon = std::move(canon);
  out.display = std::move(display);
  return out;
}

}  // namespace

double TopicMergeGate(double merge_min) {
  if (merge_min == 0) return kTopicMergeAuto;
  if (merge_min > 0) return merge_min;
  return 0;
}

std::string TopicCanonFP(const std::vector<models::TopicVector>& vectors,
                         const std::vector<models::SynonymMap>& synonyms, double merge_min) {
  int64_t vec_newest = 0, syn_newest = 0;
  for (const auto& v : vectors) vec_newest = std::max(vec_newest, UnixNanos(v.created_at));
  for (const auto& s : synonyms) syn_newest = std::max(syn_newest, UnixNanos(s.created_at));
  return fmt::format("{}:{}:{}:{}:{:.4f}", vectors.size(), vec_newest, synonyms.size(), syn_newest,
                     merge_min);
}

TopicCanon BuildTopicCanon(const models::VaultDB& db, double merge_min) {
  const double gate = TopicMergeGate(merge_min);
  // The fingerprint needs only counts and times, so the vectors are read on a miss alone.
  auto stamps = models::ListTopicVectorStamps(db);
  auto synonyms = models::ListSynonymRows(db);
  if (!stamps) stamps = std::vector<models::TopicVector>{};
  if (!synonyms) synonyms = std::vector<models::SynonymMap>{};
  std::string fp = TopicCanonFP(*stamps, *synonyms, merge_min);
  const uint64_t key = CacheKey(merge_min);

  uint64_t epoch = 0;
  {
    std::lock_guard lock(topic_canon_mu);
    epoch = topic_canon_epoch;
    if (auto it = topic_canon_cache.find(key);
        it != topic_canon_cache.end() && it->second.fp == fp) {
      return it->second.value;
    }
  }
  // Rows written since the stamps were read make this entry's fingerprint stale, so the next
  // call computes again: never a result older than its fingerprint.
  auto vectors = models::ListTopicVectors(db);
  if (!vectors) vectors = std::vector<models::TopicVector>{};
  TopicCanon value = Compute(db, *vectors, *synonyms, gate);
  {
    std::lock_guard lock(topic_canon_mu);
    // A reset since the start means the vault closed: what was read belongs to it, not to the
    // vault open now.
    if (epoch == topic_canon_epoch) topic_canon_cache[key] = {std::move(fp), value};
  }
  return value;
}

void ResetTopicCanonCache() {
  std::lock_guard lock(topic_canon_mu);
  topic_canon_cache.clear();
  ++topic_canon_epoch;
}

}  // namespace tolv::service
