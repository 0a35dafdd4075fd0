#include "service/hooks.h"

#include <memory>
#include <mutex>

namespace tolv::service {
namespace {

std::mutex g_mu;
DocMetaHooks g_meta;
SnapshotHook g_snapshot;

DocMetaHooks Meta() {
  std::lock_guard l(g_mu);
  return g_meta;
}

}  // namespace

void SetDocMetaHooks(DocMetaHooks hooks) {
  std::lock_guard l(g_mu);
  g_meta = std::move(hooks);
}

void markDocMetaDirty(int64_t doc_id) {
  if (auto f = Meta().mark_dirty) f(doc_id);
}
void CancelDocMeta(int64_t doc_id) {
  if (auto f = Meta().cancel) f(doc_id);
}
void scheduleDocMetaAfter(int64_t doc_id, const std::string& title, const std::string& text,
                          std::chrono::milliseconds delay) {
  if (auto f = Meta().schedule_after) f(doc_id, title, text, delay);
}
bool embeddingEnabled() {
  auto f = Meta().embedding_enabled;
  return f ? f() : false;
}
void SweepStaleDocMeta() {
  if (auto f = Meta().sweep_stale) f();
}
void RebuildSynonymMap() {
  if (auto f = Meta().rebuild_synonym_map) f();
}

void ResetDocMetaQueue() {
  if (auto f = Meta().reset_queue) f();
}
void WarmGraphCache() {
  if (auto f = Meta().warm_graph_cache) f();
}
void ResetGraphCaches() {
  if (auto f = Meta().reset_graph_caches) f();
}

void SetSnapshotHook(SnapshotHook hook) {
  std::lock_guard l(g_mu);
  g_snapshot = std::move(hook);
}

void MaybeSnapshot(std::string_view kind, const std::string& full_path,
                   std::string_view old_bytes) {
  SnapshotHook f;
  {
    std::lock_guard l(g_mu);
    f = g_snapshot;
  }
  if (f) f(kind, full_path, old_bytes);
}

}  // namespace tolv::service
