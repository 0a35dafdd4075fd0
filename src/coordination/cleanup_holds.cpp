#include "coordination/cleanup_holds.h"

#include "base/path_containment.h"
#include "base/path_util.h"
#include "coordination/editor_registry.h"
#include "coordination/editor_registry_state.h"
#include "coordination/sync_locks.h"

namespace tolv {
namespace {

Result<ScopedRelease> HoldVaultCleanup(const std::string& raw, bool raise) {
  std::string folder = CleanPath(raw);
  auto& r = editor_state::Reg();
  std::lock_guard lk(r.mu);
  if (editor_state::HasActiveEditorsBelow(r, folder) || editor_state::CleanupOverlaps(r, folder)) {
    return Fail(kErrSyncEditorCheckpointRequired);
  }
  if (raise) editor_state::ImageCleanupGen().fetch_add(1);
  r.cleanup_holds.insert(folder);
  return ScopedRelease([folder] {
    auto& r = editor_state::Reg();
    {
      std::lock_guard lk(r.mu);
      r.cleanup_holds.erase(folder);
    }
    r.cond.notify_all();
  });
}

}  // namespace

Result<ScopedRelease> HoldVaultCleanup(const std::string& folder) {
  return HoldVaultCleanup(folder, true);
}

Result<ScopedRelease> HoldImageCleanup(const std::string& folder) {
  return HoldVaultCleanup(folder, false);
}

bool VaultHasActiveEditors(const std::string& folder) {
  auto& r = editor_state::Reg();
  std::lock_guard lk(r.mu);
  return editor_state::HasActiveEditorsBelow(r, CleanPath(folder));
}

Result<ScopedRelease> BeginSyncActivity(const std::string& raw) {
  std::string path = CleanPath(raw);
  ScopedRelease unlock = LockSyncPath(path);
  auto& r = editor_state::Reg();
  std::lock_guard lk(r.mu);
  if (r.freezes.contains(path) || editor_state::CleanupContains(r, path)) {
    return Fail(kErrSyncEditorCheckpointRequired);
  }
  editor_state::ImageCleanupGen().fetch_add(1);
  ++r.write_activity[path];
  return ScopedRelease([path] {
    auto& r = editor_state::Reg();
    std::lock_guard lk(r.mu);
    auto it = r.write_activity.find(path);
    if (it != r.write_activity.end() && --it->second <= 0) r.write_activity.erase(it);
  });
}

bool HasSyncWriteActivity(const std::string& path) {
  auto& r = editor_state::Reg();
  std::lock_guard lk(r.mu);
  return editor_state::WriteActivity(r, CleanPath(path)) > 0;
}

uint64_t ImageCleanupGeneration() { return editor_state::ImageCleanupGen().load(); }

namespace editor_state {

bool CleanupContains(const Registry& r, const std::string& path) {
  for (const auto& f : r.cleanup_holds) {
    if (PathInOrBelowFolder(path, f)) return true;
  }
  return false;
}

bool CleanupOverlaps(const Registry& r, const std::string& folder) {
  for (const auto& f : r.cleanup_holds) {
    if (PathInOrBelowFolder(folder, f) || PathInOrBelowFolder(f, folder)) return true;
  }
  return false;
}

bool HasActiveEditorsBelow(const Registry& r, const std::string& folder) {
  for (const auto& [p, set] : r.views) {
    if (!set.empty() && PathInOrBelowFolder(p, folder)) return true;
  }
  for (const auto& [p, n] : r.write_activity) {
    if (n > 0 && PathInOrBelowFolder(p, folder)) return true;
  }
  return false;
}

int64_t WriteActivity(const Registry& r, const std::string& path) {
  auto it = r.write_activity.find(path);
  return it == r.write_activity.end() ? 0 : it->second;
}

}  // namespace editor_state
}  // namespace tolv
