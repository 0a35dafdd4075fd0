/*
 * Turns selected topics into a finished graph by gathering link evidence and merging it per pair
 * of nodes. AssembleGraph feeds one LinkSet in a fixed order: user tags, document links, shared
 * topics, conversations, aspects, document vectors, term vectors. That order is part of the
 * result, because the first evidence for a pair sets its kind and direction and later evidence
 * only adds weight. Tag evidence is counted and cut to the strongest neighbours, while both vector
 * kinds go through NearestTwo, which works on indexes that the callers map back to topics.
 */
#include "service/graph_links.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/text_format.h"
#include "logging/log.h"
#include "models/derived.h"
#include "service/tags.h"
#include "service/vectors.h"

namespace tolv::service {
namespace {

using Counts = std::map<std::string, std::map<std::string, int64_t>>;

// The links of one reply, one per unordered pair of node ids.
class LinkSet {
 public:
  // The lookup ignores direction but the stored link keeps that of its first arrival. For example,
  // a to b as usertag with weight 2, then b to a as co with weight 3, leaves one usertag link from
  // a to b with weight 5. The index holds positions in links_, so links must only be appended,
  // never reordered or removed.
  void Add(const std::string& source, const std::string& target, const std::string& kind,
           int64_t weight) {
    auto key = source < target ? std::pair{source, target} : std::pair{target, source};
    auto [it, fresh] = index_.try_emplace(std::move(key), links_.size());
    if (!fresh) {
      links_[it->second].weight += weight;
      return;
    }
    links_.push_back({source, target, kind, weight});
  }
  std::vector<GraphLink> Take() && { return std::move(links_); }

 private:
  std::vector<GraphLink> links_;
  std::map<std::pair<std::string, std::string>, size_t> index_;
};

// Written in both directions so that each key's row lists all its neighbours and a pair's count
// can be read from either end.
void Count(Counts& n, const std::string& a, const std::string& b) {
  ++n[a][b];
  ++n[b][a];
}

// Every key keeps its four strongest neighbours (ties by key); the pairs kept from either end
// become evidence, in ascending order of "smaller|larger", when both keys are nodes.
void AddStrongestPairs(const Counts& n, const GraphTopics& t, const std::string& kind,
                       LinkSet& links) {
  constexpr size_t kNeighbours = 4;
  std::map<std::string, std::pair<std::string, std::string>> pairs;
  for (const auto& [a, row] : n) {
    std::vector<std::pair<std::string, int64_t>> neigh(row.begin(), row.end());
    std::sort(neigh.begin(), neigh.end(), [](const auto& x, const auto& y) {
      return x.second != y.second ? x.second > y.second : x.first < y.first;
    });
    // The cut comes before the node check below, so a neighbour that is not a node still uses one
    // of the four places. A key can also end up with more than four pairs: with t1 to t8 all tied,
    // t1 keeps t2 to t5, but t6, t7 and t8 each choose t1 as well, giving it seven.
    if (neigh.size() > kNeighbours) neigh.resize(kNeighbours);
    for (const auto& [b, w] : neigh) {
      const std::string& lo = std::min(a, b);
      const std::string& hi = std::max(a, b);
      pairs.try_emplace(lo + "|" + hi, lo, hi);
    }
  }
  for (const auto& [text, pair] : pairs) {
    const auto& [a, b] = pair;
    if (!t.node_index.contains(a) || !t.node_index.contains(b)) continue;
    links.Add(GraphNodeId(a), GraphNodeId(b), kind, n.at(a).at(b));
  }
}

// The two best neighbours of one item: higher score first, then lower index.
struct Top2 {
  struct Entry {
    double score;
    size_t index;
  };
  Entry e[2];
  int size = 0;
  // Breaking ties by index makes the outcome independent of the order in which threads deliver
  // their pairs.
  static bool Better(const Entry& x, const Entry& y) {
    return x.score != y.score ? x.score > y.score : x.index < y.index;
  }
  // Keeps e[0] as the better entry, so only e[1] has to be beaten. Offers (0.7, 4), (0.9, 2) and
  // (0.7, 1) give first 4, then 2 and 4 after the swap, then 2 and 1, because the lower index wins
  // the tie at 0.7.
  void Offer(double score, size_t index) {
    Entry x{score, index};
    if (size < 2) {
      e[size++] = x;
    } else if (Better(x, e[1])) {
      e[1] = x;
    } else {
      return;
    }
    if (size == 2 && Better(e[1], e[0])) std::swap(e[0], e[1]);
  }
};

constexpr size_t kParallelFrom = 256;
constexpr unsigned kMaxThreads = 8;

// For every item its two best neighbours at or above `threshold`. The pairs are compared once
// each, a tile at a time, the rows of tiles shared out over threads; each thread keeps its own
// lists, merged at the end.
std::vector<Top2> NearestTwo(const CosineScreen& items, double threshold) {
  const size_t n = items.size();
  // hardware_concurrency may return 0 when the count is unknown; the clamp raises that to one
  // thread.
  const size_t threads =
      n < kParallelFrom ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  // A pair updates both its items, so two threads can reach the same item; separate lists avoid
  // locking, at the cost of n entries per thread.
  std::vector<std::vector<Top2>> part(threads, std::vector<Top2>(n));
  const size_t tiles = items.tiles();
  ForEachTileRow(tiles, threads, [&](size_t t, size_t bi) {
    auto& mine = part[t];
    // Starting at bi visits each pair of tiles once, which is why a hit is offered to both i and
    // j.
    for (size_t bj = bi; bj < tiles; ++bj) {
      items.ScreenTile(
          bi, bj, threshold, [](size_t, size_t) { return true; },
          [&](size_t i, size_t j, double sim) {
            mine[i].Offer(sim, j);
            mine[j].Offer(sim, i);
          });
    }
  });
  std::vector<Top2> out = std::move(part[0]);
  for (size_t t = 1; t < threads; ++t) {
    // Each of an item's overall best two is also among the best two of the thread that compared
    // that pair, so merging the shortened lists loses nothing.
    for (size_t i = 0; i < n; ++i) {
      for (int k = 0; k < part[t][i].size; ++k)
        out[i].Offer(part[t][i].e[k].score, part[t][i].e[k].index);
    }
  }
  return out;
}

}  // namespace

std::vector<GraphLink> RefTopicBridges(const DocTopics& doc_topics,
                                       const std::vector<models::ResolvedLink>& links) {
  std::map<std::pair<std::string, std::string>, int64_t> counts;
  for (const auto& l : links) {
    auto src = doc_topics.find(l.src_rel);
    auto dst = doc_topics.find(l.target_rel);
    if (src == doc_topics.end() || dst == doc_topics.end()) continue;
    if (src->second.empty() || dst->second.empty()) continue;
    // Relies on the topic lists being in rank order, best first. With p.md listing b then a, and
    // q.md listing c, links in both directions between them count as a and c, weight 2.
    const std::string& a = src->second.back();
    const std::string& b = dst->second.back();
    if (a == b) continue;
    ++counts[a < b ? std::pair{a, b} : std::pair{b, a}];
  }
  std::vector<GraphLink> out;
  for (const auto& [pair, n] : counts) {
    out.push_back({GraphNodeId(pair.first), GraphNodeId(pair.second), "ref", n});
  }
  return out;
}

SemanticBridges SemanticTopicBridges(const DocTopics& doc_topics,
                                     const std::map<std::string, int64_t>& doc_ids,
                                     std::vector<models::DocChunk> chunks, double sem_min) {
  SemanticBridges out;
  out.threshold = sem_min > 0 ? sem_min : 0.5;
  if (doc_topics.size() <= 1 || chunks.empty()) return out;

  std::unordered_map<int64_t, const std::string*> path_of;
  for (const auto& [path, keys] : doc_topics) {
    if (auto it = doc_ids.find(path); it != doc_ids.end()) path_of.emplace(it->second, &path);
  }
  struct Sum {
    std::vector<float> v;
    int64_t count = 0;
  };
  std::map<std::string, Sum> sums;  // ascending by path
  for (auto& chunk : chunks) {
    auto it = path_of.find(chunk.doc_id);
    if (it == path_of.end()) continue;
    std::vector<float> v = DecodeVector(chunk.vector);
    chunk.vector = {};  // what has been read is not kept twice
    if (v.empty()) continue;
    Sum& s = sums[*it->second];
    // The first readable vector fixes the document's dimension; later ones of another length are
    // neither added nor counted. Vectors (1, 0), (0, 1) and (1, 1, 1) give the sum (1, 1) over 2,
    // so the centroid is (0.5, 0.5).
    if (s.count == 0) {
      s.v = std::move(v);
      s.count = 1;
      continue;
    }
    if (v.size() != s.v.size()) continue;
    for (size_t i = 0; i < v.size(); ++i) s.v[i] += v[i];
    ++s.count;
  }
  chunks = {};
  std::vector<const std::string*> paths;
  std::vector<std::vector<float>> centroids;
  for (auto& [path, s] : sums) {
    if (s.count == 0) continue;
    if (s.count > 1) {
      for (float& x : s.v) x = static_cast<float>(x / static_cast<double>(s.count));
    }
    // Paths and centroids must be appended together, since an index from NearestTwo is turned back
    // into a document through paths. The pointers refer to keys of sums, which must not change
    // from here on.
    paths.push_back(&path);
    centroids.push_back(std::move(s.v));
  }
  out.docs = static_cast<int64_t>(paths.size());
  // The automatic threshold depends on how many documents have a centroid, so it can only be
  // settled here.
  out.threshold = sem_min > 0 ? sem_min : SemanticBridgeMinFor(out.docs);

  const std::vector<Top2> near = NearestTwo(CosineScreen(std::move(centroids)), out.threshold);
  std::set<std::pair<size_t, size_t>> pairs;  // indexes follow the ascending paths
  for (size_t i = 0; i < near.size(); ++i) {
    for (int k = 0; k < near[i].size; ++k) {
      const size_t j = near[i].e[k].index;
      pairs.insert({std::min(i, j), std::max(i, j)});
    }
  }
  for (const auto& [i, j] : pairs) {
    const std::string& a = doc_topics.at(*paths[i]).front();
    const std::string& b = doc_topics.at(*paths[j]).front();
    // Several document pairs may join the same two topics. They stay separate links of weight 1
    // here and are summed when the caller adds them to its LinkSet.
    if (a != b) out.links.push_back({GraphNodeId(a), GraphNodeId(b), "semantic", 1});
  }
  return out;
}

std::vector<GraphLink> ConceptTopicEdges(const models::VaultDB& db,
                                         const std::vector<std::string>& terms) {
  constexpr double kConceptMin = 0.6;
  if (terms.size() < 2) return {};
  auto rows = models::ListTopicVectors(db);
  if (!rows || rows->empty()) return {};
  std::unordered_map<std::string, const models::TopicVector*> by_term;
  // The map points into rows, which must outlive the decoding below. If a term occurs in several
  // rows, the last one wins.
  for (const auto& r : *rows) {
    if (r.vector.size() >= 4) by_term[r.term] = &r;
  }
  std::vector<std::string> kept;
  for (const auto& t : terms) {
    if (by_term.contains(t)) kept.push_back(t);
  }
  std::sort(kept.begin(), kept.end());
  // A repeated term would otherwise be its own nearest neighbour. Sorting also makes the lower
  // index the smaller term, which gives the links their order and direction.
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  std::vector<std::vector<float>> vectors;
  vectors.reserve(kept.size());
  for (const auto& t : kept) vectors.push_back(DecodeVector(by_term[t]->vector));

  const std::vector<Top2> near = NearestTwo(CosineScreen(std::move(vectors)), kConceptMin);
  std::set<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < near.size(); ++i) {
    for (int k = 0; k < near[i].size; ++k) {
      const size_t j = near[i].e[k].index;
      // A pair counts when either end chose it. With terms a to d at 0, 10, 20 and 30 degrees, c
      // keeps b and d, yet a and c are linked because a keeps b and c.
      pairs.insert({std::min(i, j), std::max(i, j)});
    }
  }
  std::vector<GraphLink> out;
  for (const auto& [i, j] : pairs) {
    out.push_back({GraphNodeId(kept[i]), GraphNodeId(kept[j]), "concept", 1});
  }
  return out;
}

GraphData AssembleGraph(const models::VaultDB& db, GraphTopics t, int64_t days, double sem_min,
                        double merge_min) {
  LinkSet links;
  // User tags of each window document, by path.
  std::map<std::string, std::set<std::string>> user_tags;
  Counts n;
  for (const auto& doc : t.docs) {
    std::set<std::string>& keys = user_tags[doc.rel_path];
    for (const auto& tag : SplitTags(doc.manual_tags)) {
      // Tags that fold to the same key collapse in the set, so a document adds at most 1 to any
      // pair.
      if (KeepGraphTerm(tag)) keys.insert(TopicKey(tag, t.canon.canon.get()));
    }
    for (auto a = keys.begin(); a != keys.end(); ++a) {
      for (auto b = std::next(a); b != keys.end(); ++b) Count(n, *a, *b);
    }
  }
  AddStrongestPairs(n, t, "usertag", links);

  if (auto resolved = models::ListResolvedLinks(db); !resolved) {
    LOG_WARN("[graph] ref edges skipped: {}", base::QuoteText(resolved.error().message()));
  } else {
    for (const auto& l : RefTopicBridges(t.doc_topics, *resolved))
      links.Add(l.source, l.target, l.kind, l.weight);
  }

  // The user tag counts have already been added; left in place they would be counted again as
  // cotag.
  n.clear();
  static const std::set<std::string> kNoTags;
  for (const auto& [path, keys] : t.doc_topics) {
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    auto ut = user_tags.find(path);
    const std::set<std::string>& mine = ut == user_tags.end() ? kNoTags : ut->second;
    for (size_t i = 0; i < sorted.size(); ++i) {
      for (size_t j = i + 1; j < sorted.size(); ++j) {
        // This pair was already counted for this document as usertag. If only one of the two is a
        // user tag, the pair still counts here.
        if (mine.contains(sorted[i]) && mine.contains(sorted[j])) continue;
        Count(n, sorted[i], sorted[j]);
      }
    }
  }
  AddStrongestPairs(n, t, "cotag", links);

  for (const auto& key : t.keys) {
    // Each entry is added as it stands, so a pair listed under both keys would count twice. The
    // tests expect two documents tagged alpha and beta plus three such conversations to weigh 5,
    // which needs the pair listed under one key only.
    for (const auto& [other, count] : t.infos.at(key).co) {
      if (t.node_index.contains(other))
        links.Add(GraphNodeId(key), GraphNodeId(other), "co", count);
    }
  }

  if (auto rows = models::ListSynonymRows(db)) {
    std::map<std::string, std::string> aspects;
    for (const auto& r : *rows) {
      if (!r.aspect_of.empty()) aspects[r.term_key] = r.aspect_of;
    }
    for (const auto& [term, of] : aspects) {
      const std::string a = TopicKey(term, t.canon.canon.get());
      const std::string b = TopicKey(of, t.canon.canon.get());
      // Both names are folded first, so a term recorded as an aspect of something that folds to
      // the same key gives no link.
      if (a != b && t.node_index.contains(a) && t.node_index.contains(b))
        links.Add(GraphNodeId(a), GraphNodeId(b), "aspect", 1);
    }
  }

  std::map<std::string, int64_t> ids;
  for (const auto& [path, entry] : t.registry) ids.emplace(path, entry.id);
  // If the chunks cannot be read, an empty list is passed on: no semantic links, a bridge document
  // count of 0, and the threshold at sem_min or 0.5.
  auto chunks = models::ListAllChunks(db);
  SemanticBridges sem = SemanticTopicBridges(
      t.doc_topics, ids, chunks ? std::move(*chunks) : std::vector<models::DocChunk>{}, sem_min);
  for (const auto& l : sem.links) links.Add(l.source, l.target, l.kind, l.weight);

  for (const auto& l : ConceptTopicEdges(db, t.keys))
    links.Add(l.source, l.target, l.kind, l.weight);

  // The reply reports the thresholds actually applied, not the arguments. A negative merge_min
  // means merging was off, so only exactly 0 is reported as automatic, whereas any sem_min up to 0
  // is.
  GraphData out{.days = days,
                .nodes = std::move(t.nodes),
                .links = std::move(links).Take(),
                .semantic_min = sem.threshold,
                .semantic_auto = sem_min <= 0,
                .bridge_docs = sem.docs,
                .merge_min = t.canon.gate,
                .merge_auto = merge_min == 0};
  LOG_INFO(
      "[graph] built window={}d nodes={} links={} semantic-min={:.3f} ({}, bridge-docs={}) "
      "merge-min={:.3f}",
      days, out.nodes.size(), out.links.size(), out.semantic_min,
      out.semantic_auto ? "auto" : "manual", out.bridge_docs, out.merge_min);
  return out;
}

}  // namespace tolv::service
