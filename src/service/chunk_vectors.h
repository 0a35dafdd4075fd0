// The open vault's chunk vectors held in memory while searches come, so that the semantic
// half of a search scores a matrix instead of decoding every stored vector; kept in step with
// the chunk writes, dropped at vault close and after ten idle minutes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/seam.h"
#include "service/vault_scope.h"

namespace tolv::service {

// How long the vectors stay in memory without a search.
inline constexpr std::chrono::minutes kChunkVectorIdleDrop{10};

// The clock the idle rule reads (a test steps it instead of waiting ten minutes).
struct ChunkVectorClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};
base::Seam<ChunkVectorClock>& ChunkVectorClockSeam();

// The best chunk of one document.
struct BestChunk {
  int64_t doc_id = 0;
  int64_t chunk_id = 0;
  double score = 0;
};

// For every document with a chunk whose cosine with `query` is at least `min_score`, its best
// chunk (the first in row order among equal scores), best first, ties by document id, at most
// `limit`: what a scan of every stored vector with CosineSim gives, score for score. Loads the
// scope's vectors on first use and brings them up to date with the chunk writes since; fails
// when the database cannot be read or the scope's vault is no longer the open one.
Result<std::vector<BestChunk>> BestChunksByDoc(const VaultScope& scope,
                                               std::span<const float> query, double min_score,
                                               size_t limit);

// Forgets the vectors held (vault close).
void ResetChunkVectorCache();
// Drops the vectors when no search used them for kChunkVectorIdleDrop; the idle timer calls it.
void DropIdleChunkVectors();
// Whether vectors are held now, and how many full loads happened in this process.
bool ChunkVectorsLoaded();
uint64_t ChunkVectorLoadCount();

}  // namespace tolv::service
