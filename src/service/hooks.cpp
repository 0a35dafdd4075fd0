/*
 * Forwards the vault store's calls to whatever implementations two process-wide seams hold, one
 * for document metadata and one for version history. The free functions fetch the seam when called
 * and keep no entry of their own, so they can be used before the other subsystems have installed
 * theirs.
 */
#include "service/hooks.h"

#include "service/embeddings.h"

namespace tolv::service {

// Never destroyed: saves and sweeps on other threads may still call while the process exits.
base::Seam<DocMetaHooks>& DocMetaSeam() {
  static auto* seam = new base::Seam<DocMetaHooks>([] {
    DocMetaHooks h;
    // Asks the configuration at each call instead of storing an answer when the seam is built, so
    // a changed configuration needs no new seam.
    h.embedding_enabled = [] { return EmbeddingConfigured(); };
    return h;
  }());
  return *seam;
}

base::Seam<SnapshotHooks>& SnapshotSeam() {
  static auto* seam = new base::Seam<SnapshotHooks>(SnapshotHooks{});
  return *seam;
}

void MarkDocMetaDirty(int64_t doc_id) { DocMetaSeam()->mark_dirty(doc_id); }
void CancelDocMeta(int64_t doc_id) { DocMetaSeam()->cancel(doc_id); }
void ScheduleDocMetaAfter(int64_t doc_id, const std::string& title, const std::string& text,
                          std::chrono::milliseconds delay) {
  DocMetaSeam()->schedule_after(doc_id, title, text, delay);
}
void ScheduleDocMetaIn(const VaultScope& scope, int64_t doc_id, const std::string& title,
                       const std::string& text, std::chrono::milliseconds delay) {
  DocMetaSeam()->schedule_in(scope, doc_id, title, text, delay);
}
bool EmbeddingEnabled() { return DocMetaSeam()->embedding_enabled(); }
// Fixes the vault here: the scope taken now is the one swept, even if another vault is opened
// while the sweep runs.
void SweepStaleDocMeta() { SweepStaleDocMeta(VaultScope::Current()); }
void SweepStaleDocMeta(const VaultScope& scope) { DocMetaSeam()->sweep_stale(scope); }

void ResetDocMetaQueue() { DocMetaSeam()->reset_queue(); }

void MaybeSnapshot(std::string_view kind, const std::string& full_path,
                   std::string_view old_bytes) {
  SnapshotSeam()->offer(kind, full_path, old_bytes);
}

void MoveVersions(std::string_view old_rel, std::string_view new_rel) {
  SnapshotSeam()->move(old_rel, new_rel);
}

void PurgeVersions(std::string_view rel) { SnapshotSeam()->purge(rel); }

}  // namespace tolv::service
