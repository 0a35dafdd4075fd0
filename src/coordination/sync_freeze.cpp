/*
 * Keeps at most one freeze per cleaned path in the shared registry and takes it through its life:
 * created under a token, read once the open views have handed in their buffers, then either
 * released or marked applied. An automatic refresh follows the same path but also carries a
 * baseline text, and is asked for repeatedly until the buffers are there. Freezes are touched only
 * under the registry mutex; where the path lock is needed too, it is taken first and given back
 * last.
 */
#include "coordination/sync_freeze.h"

#include "base/hash.h"
#include "base/json_util.h"
#include "base/path_containment.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "coordination/editor_registry.h"
#include "coordination/editor_registry_state.h"
#include "coordination/sync_locks.h"
#include "logging/log.h"

namespace tolv::coordination {
namespace {

using internal::EditorFreeze;
using internal::Registry;

bool UnknownOpen(const Registry& r, const std::string& path) {
  return internal::ViewOpen(r, path, internal::kUnknownView);
}

// The shared body of the two public readers. The result is all or nothing: with views A and B open
// and only A's buffer present, the call fails rather than returning A alone.
Result<std::map<std::string, std::string>> SyncEditorBuffers(const std::string& raw,
                                                             const std::string& token,
                                                             bool dirty_only) {
  std::string path = base::CleanPath(raw);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  std::map<std::string, std::string> out;
  const auto* views = internal::ViewsOf(r, path);
  // With no view open there is nothing to collect, so this succeeds even without a freeze; testing
  // the freeze first would turn that into an error.
  if (views == nullptr || views->empty()) return out;
  auto ft = r.freezes.find(path);
  if (ft == r.freezes.end() || ft->second.token != token || ft->second.applied) {
    return Fail(kErrSyncEditorCheckpointRequired);
  }
  const EditorFreeze& f = ft->second;
  for (const auto& view : *views) {
    auto bt = f.buffers.find(view);
    // Comes before the dirty filter, so a view that has not handed in fails the dirty-only read
    // too instead of passing for clean.
    if (bt == f.buffers.end()) return Fail(kErrSyncEditorCheckpointRequired);
    if (dirty_only) {
      bool dirty = false;
      if (f.dirty) {
        auto dt = f.dirty->find(view);
        dirty = dt != f.dirty->end() && dt->second;
      }
      if (!dirty) continue;
    }
    out[view] = bt->second;
  }
  return out;
}

// The test shared by PrepareSyncEditorRefresh and SyncEditorRefreshAllowed (mutex held).
bool SyncEditorRefreshAllowed(const Registry& r, const std::string& path, const std::string& token,
                              const std::string& baseline) {
  auto ft = r.freezes.find(path);
  if (ft == r.freezes.end()) return false;
  const EditorFreeze& f = ft->second;
  if (!f.automatic || f.applied || f.token != token || f.baseline != baseline) return false;
  if (internal::WriteActivity(r, path) > 0) return false;
  // With no view open the loop is skipped and the refresh may go ahead, as when the last editor
  // closed after the request. Otherwise each view needs a buffer in the freeze and a current text
  // equal to the baseline, so a text that changed after the hand-in refuses it.
  if (const auto* views = internal::ViewsOf(r, path)) {
    for (const auto& view : *views) {
      if (!f.buffers.contains(view)) return false;
      if (internal::ReadyText(r, path, view) != baseline) return false;
    }
  }
  return true;
}

}  // namespace

Status FreezeSyncEditors(const std::string& raw, const std::string& token) {
  std::string path = base::CleanPath(raw);
  // Declared before the mutex guard and so destroyed after it. LockSyncPath may block for long,
  // which must not happen while the registry mutex is held.
  base::ScopedRelease unlock = LockSyncPath(path);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  // Tested before the token, so even a caller that already holds the freeze is refused while a
  // write is in flight.
  if (UnknownOpen(r, path) || internal::WriteActivity(r, path) > 0) {
    return Fail(kErrSyncEditorCheckpointRequired);
  }
  if (auto ft = r.freezes.find(path); ft != r.freezes.end()) {
    if (ft->second.token == token) return Ok();
    return Fail(kErrSyncEditorCheckpointRequired);
  }
  EditorFreeze f;
  f.token = token;
  r.freezes.emplace(path, std::move(f));
  return Ok();
}

void RetargetSyncFreeze(const std::string& raw, const std::string& from, const std::string& to) {
  std::string path = base::CleanPath(raw);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  auto ft = r.freezes.find(path);
  // Only the token changes; buffers, dirty flags and the applied mark stay, so editors need not
  // hand in again.
  if (ft != r.freezes.end() && ft->second.token == from) ft->second.token = to;
}

void ReleaseSyncFreeze(const std::string& raw, const std::string& token) {
  std::string path = base::CleanPath(raw);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  auto ft = r.freezes.find(path);
  if (ft != r.freezes.end() && ft->second.token == token && !ft->second.applied) {
    r.freezes.erase(ft);
  }
}

void AppliedSyncFreeze(const std::string& vault_root, const std::string& raw,
                       const std::string& token,
                       const std::optional<std::string>& conflict_copy_id) {
  std::string path = base::CleanPath(raw);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  auto ft = r.freezes.find(path);
  bool matched = ft != r.freezes.end() && ft->second.token == token;
  const auto* views = internal::ViewsOf(r, path);
  int open = views == nullptr ? 0 : static_cast<int>(views->size());
  int participants = 0;
  if (matched && views != nullptr) {
    // Counts the views that handed in and are still open. With buffers from A and B, and views B
    // and C open, `open` is 2 and `participants` is 1.
    for (const auto& [view, buffer] : ft->second.buffers) participants += views->contains(view);
  }
  std::string doc_dir = vault_root.empty() ? std::string() : base::CleanPath(vault_root);
  if (!doc_dir.empty() && base::PathInOrBelowFolder(path, doc_dir)) {
    if (std::optional<std::string> rel = base::LexicalRelPath(doc_dir, path)) {
      LOG_INFO("[sync-editor] reload handoff (path_key={}, matched={}, views={}, participants={})",
               base::PathKey(*rel), matched, open, participants);
    }
  }
  if (!matched) return;
  ft->second.applied = true;
  if (conflict_copy_id) ft->second.conflict_copy_id = *conflict_copy_id;
  // No view is left to reload, and keeping the freeze would go on blocking local writes through
  // SyncWriteAllowed.
  if (open == 0) r.freezes.erase(ft);
}

void ReleaseUnappliedSyncFreezes() {
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  std::erase_if(r.freezes, [](const auto& kv) { return !kv.second.applied; });
}

Result<std::map<std::string, std::string>> SyncEditorBuffers(const std::string& path,
                                                             const std::string& token) {
  return SyncEditorBuffers(path, token, false);
}

Result<std::map<std::string, std::string>> SyncEditorDirtyBuffers(const std::string& path,
                                                                  const std::string& token) {
  return SyncEditorBuffers(path, token, true);
}

std::vector<std::string> SyncEditorContents(const std::string& raw) {
  std::string path = base::CleanPath(raw);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  std::vector<std::string> out;
  auto ft = r.freezes.find(path);
  if (ft == r.freezes.end()) return out;
  // Unlike SyncEditorBuffers, this checks neither the token, the applied mark nor which views are
  // open.
  for (const auto& [view, text] : ft->second.buffers) out.push_back(text);
  return out;
}

std::string SyncEditorDigest(const std::string& raw) {
  std::string path = base::CleanPath(raw);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  auto ft = r.freezes.find(path);
  if (ft == r.freezes.end()) return "";
  const EditorFreeze& f = ft->second;
  base::Json doc = base::Json::object();
  doc["Buffers"] = nlohmann::json(f.buffers);
  doc["Extras"] = nlohmann::json(f.extras);
  // An unset dirty map is written as null and an empty one as {}, so the two give different
  // digests.
  doc["Dirty"] = f.dirty ? nlohmann::json(*f.dirty) : nlohmann::json(nullptr);
  return base::Sha256Hex(base::DumpJsonCompact(doc));
}

Status SyncWriteAllowed(const std::string& raw) {
  std::string path = base::CleanPath(raw);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  if (r.freezes.contains(path) || internal::CleanupContains(r, path)) {
    return Fail(kErrSyncEditorCheckpointRequired);
  }
  internal::ImageCleanupGen().fetch_add(1);
  return Ok();
}

Status PrepareSyncEditorRefresh(const std::string& raw, const std::string& token,
                                const std::string& baseline) {
  std::string path = base::CleanPath(raw);
  base::ScopedRelease unlock = LockSyncPath(path);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  const auto* views = internal::ViewsOf(r, path);
  if (views == nullptr || views->empty() || UnknownOpen(r, path) ||
      internal::WriteActivity(r, path) > 0 || baseline.empty()) {
    return Fail(kErrSyncEditorCheckpointRequired);
  }
  for (const auto& view : *views) {
    if (internal::ReadyText(r, path, view) != baseline) {
      return Fail(kErrSyncEditorCheckpointRequired);
    }
  }
  auto ft = r.freezes.find(path);
  // The insert_or_assign below would overwrite a conflict or applied freeze together with its
  // buffers; this test prevents that.
  if (ft != r.freezes.end() && (!ft->second.automatic || ft->second.applied)) {
    return Fail(kErrSyncEditorCheckpointRequired);
  }
  // A repeated call with the same token and baseline keeps the buffers gathered so far, so polling
  // makes progress. A new token or baseline starts from an empty freeze: if two views had already
  // handed in, both must do so again.
  if (ft == r.freezes.end() || ft->second.token != token || ft->second.baseline != baseline) {
    EditorFreeze f;
    f.token = token;
    f.automatic = true;
    f.baseline = baseline;
    r.freezes.insert_or_assign(path, std::move(f));
    LOG_INFO("[sync-editor] automatic refresh requested (path_key={}, views={})",
             base::PathKey(path), views->size());
  }
  // A freeze made just above holds no buffers yet, so the call that creates it ends here as
  // pending.
  if (!SyncEditorRefreshAllowed(r, path, token, baseline)) {
    return Fail(kErrSyncEditorCheckpointPending);
  }
  return Ok();
}

Status SyncEditorRefreshAllowed(const std::string& raw, const std::string& token,
                                const std::string& baseline) {
  std::string path = base::CleanPath(raw);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  if (!SyncEditorRefreshAllowed(r, path, token, baseline)) {
    return Fail(kErrSyncEditorCheckpointRequired);
  }
  return Ok();
}

}  // namespace tolv::coordination
