#include "service/chunk_vectors.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/idle_timer.h"
#include "base/text_format.h"
#include "logging/log.h"
#include "models/derived.h"
#include "platform/heap.h"
#include "service/vectors.h"

namespace tolv::service {
namespace {

// The vectors of one length, row after row.
struct Block {
  size_t dim = 0;
  std::vector<float> values;
  std::vector<double> norms;     // sqrt of the squared norm, summed as CosineSim sums it
  std::vector<int64_t> doc_ids;  // -1 once the row's document was written again
  std::vector<int64_t> chunk_ids;
};

struct Held {
  std::string db_path;
  int64_t gen = 0;
  uint64_t seq = 0;  // the chunk writes seen
  std::map<size_t, Block> blocks;
  std::unordered_map<int64_t, std::vector<std::pair<size_t, size_t>>> rows_of_doc;
  size_t live = 0;
  size_t dead = 0;

  void Add(int64_t id, int64_t doc_id, std::span<const uint8_t> bytes) {
    const size_t dim = bytes.size() / 4;
    if (dim == 0) return;  // scores 0 against any query
    Block& b = blocks[dim];
    b.dim = dim;
    const size_t row = b.doc_ids.size();
    const std::vector<float> v = DecodeVector(bytes);
    b.values.insert(b.values.end(), v.begin(), v.end());
    double n = 0;
    for (float x : v) n += static_cast<double>(x) * x;
    b.norms.push_back(std::sqrt(n));
    b.doc_ids.push_back(doc_id);
    b.chunk_ids.push_back(id);
    rows_of_doc[doc_id].emplace_back(dim, row);
    ++live;
  }
  void Forget(int64_t doc_id) {
    auto it = rows_of_doc.find(doc_id);
    if (it == rows_of_doc.end()) return;
    for (const auto& [dim, row] : it->second) blocks[dim].doc_ids[row] = -1;
    live -= it->second.size();
    dead += it->second.size();
    rows_of_doc.erase(it);
  }
};

struct State {
  std::shared_mutex mu;  // exclusive to load, update or drop `held`; shared to score it
  std::unique_ptr<Held> held;
  std::mutex use_mu;  // guards last_use and timer
  std::chrono::steady_clock::time_point last_use;
  std::unique_ptr<base::IdleTimer> timer;
  std::atomic<uint64_t> loads{0};
};

// Never destroyed: the idle timer may still fire while the process exits.
State& S() {
  static auto* state = new State();
  return *state;
}

Result<std::unique_ptr<Held>> Load(const VaultScope& scope) {
  auto held = std::make_unique<Held>();
  held->db_path = scope.db.Path();
  held->gen = scope.gen;
  // Read before the scan: a write that ends during it is seen again at the next refresh.
  held->seq = models::ChunkWriteSeq();
  const auto start = std::chrono::steady_clock::now();
  TOLV_CHECK(models::ScanChunkVectors(
      scope.db,
      [&](int64_t id, int64_t doc, std::span<const uint8_t> v) { held->Add(id, doc, v); }));
  S().loads.fetch_add(1);
  LOG_INFO("search vectors: {} chunk(s) loaded in {}", held->live,
           base::ShortDurationMs(std::chrono::steady_clock::now() - start));
  return held;
}

// Brings the held vectors up to the database of `scope`; called with the lock held exclusively.
Status Refresh(State& s, const VaultScope& scope) {
  Held* h = s.held.get();
  if (h == nullptr || h->db_path != scope.db.Path() || h->gen != scope.gen) {
    s.held.reset();
    s.held = TOLV_TRY(Load(scope));
    return Ok();
  }
  const uint64_t now_seq = models::ChunkWriteSeq();
  if (now_seq == h->seq) return Ok();
  auto docs = models::ChunkWritesSince(h->seq);
  if (!docs || h->dead + docs->size() > h->live + 1024) {
    s.held.reset();
    s.held = TOLV_TRY(Load(scope));
    return Ok();
  }
  std::unordered_set<int64_t> seen;
  for (int64_t doc : *docs) {
    if (!seen.insert(doc).second) continue;
    auto rows = models::ListChunksByDoc(scope.db, doc);
    if (!rows) {
      s.held.reset();
      return Fail(rows.error());
    }
    h->Forget(doc);
    for (const models::DocChunk& c : *rows) h->Add(c.id, c.doc_id, c.vector);
  }
  h->seq = now_seq;
  return Ok();
}

void NoteUse(State& s) {
  std::lock_guard lk(s.use_mu);
  s.last_use = ChunkVectorClockSeam()->now();
  if (!s.timer) s.timer = std::make_unique<base::IdleTimer>(DropIdleChunkVectors);
  // The timer waits on the real clock; the idle rule itself reads the seam's clock.
  s.timer->ArmAt(std::chrono::steady_clock::now() + kChunkVectorIdleDrop);
}

}  // namespace

base::Seam<ChunkVectorClock>& ChunkVectorClockSeam() {
  static auto* seam = new base::Seam<ChunkVectorClock>(ChunkVectorClock{});
  return *seam;
}

Result<std::vector<BestChunk>> BestChunksByDoc(const VaultScope& scope,
                                               std::span<const float> query, double min_score,
                                               size_t limit) {
  // A search that outlived its vault must not evict the vectors of the vault open now.
  if (!scope.StillCurrent()) return Fail(models::ErrVaultNotOpen());
  State& s = S();
  NoteUse(s);
  {
    std::unique_lock lk(s.mu);
    TOLV_CHECK(Refresh(s, scope));
  }
  std::shared_lock lk(s.mu);
  std::vector<BestChunk> out;
  if (!s.held || query.empty()) return out;
  auto it = s.held->blocks.find(query.size());
  if (it == s.held->blocks.end()) return out;  // vectors of other lengths score 0
  const Block& b = it->second;
  double qn = 0;
  for (float x : query) qn += static_cast<double>(x) * x;
  if (qn == 0) return out;
  const double q_norm = std::sqrt(qn);
  const size_t dim = b.dim;

  std::unordered_map<int64_t, BestChunk> best;
  for (size_t r = 0; r < b.doc_ids.size(); ++r) {
    const int64_t doc = b.doc_ids[r];
    if (doc < 0 || b.norms[r] == 0) continue;
    const float* v = b.values.data() + r * dim;
    double dot = 0;
    for (size_t i = 0; i < dim; ++i) dot += static_cast<double>(query[i]) * v[i];
    const double sim = dot / (q_norm * b.norms[r]);
    if (sim < min_score) continue;
    auto [at, fresh] = best.try_emplace(doc, BestChunk{doc, b.chunk_ids[r], sim});
    // Equal scores go to the chunk that comes first in row order.
    if (!fresh && (sim > at->second.score ||
                   (sim == at->second.score && b.chunk_ids[r] < at->second.chunk_id)))
      at->second = {doc, b.chunk_ids[r], sim};
  }
  out.reserve(best.size());
  for (const auto& [doc, hit] : best) out.push_back(hit);
  std::sort(out.begin(), out.end(), [](const BestChunk& a, const BestChunk& c) {
    return a.score != c.score ? a.score > c.score : a.doc_id < c.doc_id;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

void ResetChunkVectorCache() {
  State& s = S();
  std::unique_lock lk(s.mu);
  if (!s.held) return;
  s.held.reset();
  platform::ReturnFreedHeap();
}

void DropIdleChunkVectors() {
  State& s = S();
  {
    std::lock_guard use(s.use_mu);
    if (ChunkVectorClockSeam()->now() - s.last_use < kChunkVectorIdleDrop) return;
  }
  std::unique_lock lk(s.mu);
  if (!s.held) return;
  s.held.reset();
  platform::ReturnFreedHeap();
  LOG_INFO("search vectors: dropped after {} idle", base::ShortDuration(kChunkVectorIdleDrop));
}

bool ChunkVectorsLoaded() {
  std::shared_lock lk(S().mu);
  return S().held != nullptr;
}

uint64_t ChunkVectorLoadCount() { return S().loads.load(); }

}  // namespace tolv::service
