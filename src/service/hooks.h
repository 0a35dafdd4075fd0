// Calls the vault store makes into later subsystems (metadata queue, version history), as two
// seams. Each entry does nothing until its owner installs an implementation at start-up, but
// embedding_enabled, which answers from the AI configuration. The calls come from whatever
// thread saves or indexes, so implementations must be thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/seam.h"
#include "service/vault_scope.h"

namespace tolv::service {

// The metadata queue's and the search caches' side; the functions below call through it.
struct DocMetaHooks {
  std::function<void(int64_t)> mark_dirty = [](int64_t) {};
  std::function<void(int64_t)> cancel = [](int64_t) {};
  std::function<void(int64_t, const std::string&, const std::string&, std::chrono::milliseconds)>
      schedule_after =
          [](int64_t, const std::string&, const std::string&, std::chrono::milliseconds) {};
  // The same for a document of the given vault: nothing is queued or run for it once that
  // vault is no longer the open one.
  std::function<void(const VaultScope&, int64_t, const std::string&, const std::string&,
                     std::chrono::milliseconds)>
      schedule_in = [](const VaultScope&, int64_t, const std::string&, const std::string&,
                       std::chrono::milliseconds) {};
  std::function<bool()> embedding_enabled = [] { return false; };
  // Works on the given vault only and stops once it is no longer current.
  std::function<void(const VaultScope&)> sweep_stale = [](const VaultScope&) {};
  // Vault close: stop the metadata timers, empty the queue and its dirty set.
  std::function<void()> reset_queue = [] {};
};
base::Seam<DocMetaHooks>& DocMetaSeam();

// Adds the document to the metadata queue's dirty set; computes nothing now.
void MarkDocMetaDirty(int64_t doc_id);
// Stops and forgets the document's pending metadata work.
void CancelDocMeta(int64_t doc_id);
// Regenerates the document's metadata after `delay`, replacing a pending timer.
void ScheduleDocMetaAfter(int64_t doc_id, const std::string& title, const std::string& text,
                          std::chrono::milliseconds delay);
void ScheduleDocMetaIn(const VaultScope& scope, int64_t doc_id, const std::string& title,
                       const std::string& text, std::chrono::milliseconds delay);
// True when the AI configuration names an embedding model with a key (EmbeddingConfigured in
// embeddings.h), unless the seam's entry was replaced.
bool EmbeddingEnabled();
// The stale-metadata sweep (run by the caller's task). The sweep without a scope works on the
// current vault at the call.
void SweepStaleDocMeta();
void SweepStaleDocMeta(const VaultScope& scope);
// Vault close: the metadata queue's reset.
void ResetDocMetaQueue();

// The version history's side: `offer` is given the previous bytes of an item about to be
// overwritten and decides whether to keep a snapshot. `kind` is an item kind name ("doc", ...).
struct SnapshotHooks {
  std::function<void(std::string_view kind, const std::string& full_path,
                     std::string_view old_bytes)>
      offer = [](std::string_view, const std::string&, std::string_view) {};
  // Carries the history of a vault-relative path (and of everything below it) to another.
  std::function<void(std::string_view old_rel, std::string_view new_rel)> move =
      [](std::string_view, std::string_view) {};
  // Deletes the history of a vault-relative path and of everything below it.
  std::function<void(std::string_view rel)> purge = [](std::string_view) {};
};
base::Seam<SnapshotHooks>& SnapshotSeam();
// Hands the bytes to the installed offer.
void MaybeSnapshot(std::string_view kind, const std::string& full_path, std::string_view old_bytes);
// The installed move and purge of version histories; neither fails its caller.
void MoveVersions(std::string_view old_rel, std::string_view new_rel);
void PurgeVersions(std::string_view rel);

}  // namespace tolv::service
