// Calls the vault store makes into later subsystems (metadata queue, synonym map, version
// history). Each is a no-op until its owner installs an implementation at start-up. The
// calls come from whatever thread saves or indexes, so implementations must be thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolv::service {

struct DocMetaHooks {
  std::function<void(int64_t)> mark_dirty;
  std::function<void(int64_t)> cancel;
  std::function<void(int64_t, const std::string&, const std::string&, std::chrono::milliseconds)>
      schedule_after;
  std::function<bool()> embedding_enabled;
  std::function<void()> sweep_stale;
  std::function<void()> rebuild_synonym_map;
  // Vault close: stop the metadata timers, empty the queue and its dirty set.
  std::function<void()> reset_queue;
  // The graph warm-up boot step, and the reset of the graph and topic caches at close.
  std::function<void()> warm_graph_cache;
  std::function<void()> reset_graph_caches;
};
// Installs the metadata queue's calls (absent members stay no-ops).
void SetDocMetaHooks(DocMetaHooks hooks);

// Adds the document to the metadata queue's dirty set; computes nothing now.
void markDocMetaDirty(int64_t doc_id);
// Stops and forgets the document's pending metadata work.
void CancelDocMeta(int64_t doc_id);
// Regenerates the document's metadata after `delay`, replacing a pending timer.
void scheduleDocMetaAfter(int64_t doc_id, const std::string& title, const std::string& text,
                          std::chrono::milliseconds delay);
// True when embedding credentials are configured (false until the queue says otherwise).
bool embeddingEnabled();
// The stale-metadata sweep and the full synonym-map rebuild (run by the caller's task).
void SweepStaleDocMeta();
void RebuildSynonymMap();
// Vault close and boot steps of the search subsystem's caches and queue.
void ResetDocMetaQueue();
void WarmGraphCache();
void ResetGraphCaches();

// Offers the previous bytes of an item about to be overwritten to the version history,
// which decides whether to keep a snapshot. `kind` is an item kind name ("doc", ...).
using SnapshotHook = std::function<void(std::string_view kind, const std::string& full_path,
                                        std::string_view old_bytes)>;
void SetSnapshotHook(SnapshotHook hook);
void MaybeSnapshot(std::string_view kind, const std::string& full_path, std::string_view old_bytes);

}  // namespace tolv::service
