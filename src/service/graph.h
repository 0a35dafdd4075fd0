// The topic graph's entry point: builds a vault's graph and serves it from a process-wide
// cache while the vault's graph data stays the same, for at most ten minutes; the boot-time
// warm-up of that cache and its reset when the vault closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/seam.h"
#include "models/db_time.h"
#include "service/graph_records.h"
#include "service/vault_scope.h"

namespace tolv::service {

// How long a cached graph is served at most.
inline constexpr std::chrono::seconds kGraphCacheTtl{600};

// The graph's clock (the window start and the age of cache entries), for tests.
struct GraphHooks {
  std::function<models::Time()> now = [] { return models::Time::Now(); };
};
base::Seam<GraphHooks>& GraphSeam();

// The graph of the scope's vault: documents and conversations updated within `days` (all time
// when ≤ 0), at most `max_nodes` topics (≤ 0: 200; cut to 2000), semantic links at cosine
// `sem_min` (≤ 0: automatic), topics merged by their vectors at `merge_min` (0: automatic,
// < 0: off). A cached graph of the same four values is returned while the vault, its graph data
// version and the ten minutes hold. The graph is shared and never modified. Fails only when the
// window's documents or conversations cannot be listed; nothing is cached then.
Result<std::shared_ptr<const GraphData>> BuildGraph(const VaultScope& scope, int64_t days,
                                                    int64_t max_nodes, double sem_min,
                                                    double merge_min);

// The boot step: builds the all-time graph with automatic parameters (what the home page asks
// for) into the cache, and logs the outcome.
void WarmGraphCache(const VaultScope& scope);

// Empties the graph cache; a build in flight when it is called stores nothing afterwards.
void ResetGraphCache();

}  // namespace tolv::service
