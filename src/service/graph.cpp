/*
 * Serves topic graphs from a process-wide cache keyed by the request values, building on a miss.
 * Lookup and store each hold the mutex briefly while the build between them runs unlocked, so
 * equal requests that arrive together may each build. The data version and reset counter taken
 * before the build decide whether its result may be stored or served later.
 */
#include "service/graph.h"

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

#include "base/text_format.h"
#include "logging/log.h"
#include "models/documents.h"
#include "service/graph_links.h"
#include "service/graph_topics.h"

namespace tolv::service {
namespace {

// The four values as passed; the floats by their bits so NaN is a usable key too.
using CacheKey = std::tuple<int64_t, uint64_t, int64_t, uint64_t>;

uint64_t Bits(double v) {
  // Gives NaNs of different payloads one bit pattern, so they share a cache entry.
  if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
  return std::bit_cast<uint64_t>(v);
}

struct CacheEntry {
  int64_t gen = 0;  // the vault generation it was built for
  std::string version;
  models::Time built_at;
  std::shared_ptr<const GraphData> data;
};

std::mutex graph_cache_mu;
std::map<CacheKey, CacheEntry> graph_cache;  // guarded by graph_cache_mu
uint64_t graph_cache_epoch = 0;              // guarded by graph_cache_mu; bumped at reset

Result<std::shared_ptr<const GraphData>> Build(const VaultScope& scope, int64_t days,
                                               int64_t max_nodes, double sem_min, double merge_min,
                                               const models::Time& now) {
  auto topics = SelectGraphTopics(scope.db, days, max_nodes, merge_min, now);
  if (!topics) return Fail(topics.error());
  return std::make_shared<const GraphData>(
      AssembleGraph(scope.db, std::move(*topics), days, sem_min, merge_min));
}

}  // namespace

base::Seam<GraphHooks>& GraphSeam() {
  static auto* seam = new base::Seam<GraphHooks>(GraphHooks{});
  return *seam;
}

Result<std::shared_ptr<const GraphData>> BuildGraph(const VaultScope& scope, int64_t days,
                                                    int64_t max_nodes, double sem_min,
                                                    double merge_min) {
  const auto clock = GraphSeam().Get();
  // Read before the build: if the data changes meanwhile, the entry carries the older version and
  // the next lookup rebuilds it.
  auto version = models::GraphDataVersion(scope.db);
  // Without a version no entry could be checked for staleness, so this graph is built but not
  // cached.
  if (!version) return Build(scope, days, max_nodes, sem_min, merge_min, clock->now());

  const CacheKey key{days, Bits(sem_min), max_nodes, Bits(merge_min)};
  uint64_t epoch = 0;
  {
    std::lock_guard lock(graph_cache_mu);
    // If this reads 3 and a reset makes it 4 during the build, the caller still gets the graph but
    // nothing is stored.
    epoch = graph_cache_epoch;
    if (auto it = graph_cache.find(key); it != graph_cache.end()) {
      const CacheEntry& e = it->second;
      const auto age = clock->now().Sub(e.built_at);
      // A negative age, after the clock was set back, is a miss; so is an age of exactly 600
      // seconds.
      if (e.gen == scope.gen && e.version == *version && age >= std::chrono::nanoseconds(0) &&
          age < kGraphCacheTtl) {
        return e.data;
      }
    }
  }
  auto data = Build(scope, days, max_nodes, sem_min, merge_min, clock->now());
  if (!data) return data;
  {
    std::lock_guard lock(graph_cache_mu);
    // A reset since the lookup means the vault closed: this graph belongs to it alone.
    if (epoch == graph_cache_epoch && scope.StillCurrent())
      graph_cache[key] = {scope.gen, std::move(*version), clock->now(), *data};
  }
  return data;
}

void WarmGraphCache(const VaultScope& scope) {
  const auto start = std::chrono::steady_clock::now();
  // The key holds the raw values, so this entry serves only callers that also pass zeros; asking
  // for 200 nodes outright is a separate entry.
  auto got = BuildGraph(scope, 0, 0, 0, 0);
  if (!got) {
    LOG_WARN("graph warm-up for {}d window failed: {}", 0, base::QuoteText(got.error().message()));
    return;
  }
  LOG_INFO("graph warm-up: cached {}d window in {}", 0,
           base::ShortDurationMs(std::chrono::steady_clock::now() - start));
}

void ResetGraphCache() {
  std::lock_guard lock(graph_cache_mu);
  graph_cache.clear();
  ++graph_cache_epoch;
}

}  // namespace tolv::service
