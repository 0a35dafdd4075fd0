/*
 * Keeps folder cleanups apart from editors and file writes. Holds and writes each test for the
 * other and record themselves under one registry mutex, so neither can slip in between test and
 * entry. Each success returns a release that undoes its entry. The predicates in `internal` take
 * no lock and rely on the caller holding the mutex.
 */
#include "coordination/cleanup_holds.h"

#include "base/path_containment.h"
#include "base/path_util.h"
#include "coordination/editor_registry.h"
#include "coordination/editor_registry_state.h"
#include "coordination/sync_locks.h"

namespace tolv::coordination {
namespace {

Result<base::ScopedRelease> HoldVaultCleanup(const std::string& raw, bool raise) {
  std::string folder = base::CleanPath(raw);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  if (internal::HasActiveEditorsBelow(r, folder) || internal::CleanupOverlaps(r, folder)) {
    return Fail(kErrSyncEditorCheckpointRequired);
  }
  // Raised only after the tests, so a refused hold leaves the generation unchanged.
  if (raise) internal::ImageCleanupGen().fetch_add(1);
  r.cleanup_holds.insert(folder);
  return base::ScopedRelease([folder] {
    auto& r = internal::Reg();
    {
      // The inner scope drops the mutex before notify_all, so woken waiters need not block on it.
      std::lock_guard lk(r.mu);
      r.cleanup_holds.erase(folder);
    }
    r.cond.notify_all();
  });
}

}  // namespace

Result<base::ScopedRelease> HoldVaultCleanup(const std::string& folder) {
  return HoldVaultCleanup(folder, true);
}

Result<base::ScopedRelease> HoldImageCleanup(const std::string& folder) {
  return HoldVaultCleanup(folder, false);
}

bool VaultHasActiveEditors(const std::string& folder) {
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  return internal::HasActiveEditorsBelow(r, base::CleanPath(folder));
}

Result<base::ScopedRelease> BeginSyncActivity(const std::string& raw) {
  std::string path = base::CleanPath(raw);
  // Declared before the mutex guard, so the path lock is taken first and, by reverse destruction,
  // given up last.
  base::ScopedRelease unlock = LockSyncPath(path);
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  if (r.freezes.contains(path) || internal::CleanupContains(r, path)) {
    return Fail(kErrSyncEditorCheckpointRequired);
  }
  internal::ImageCleanupGen().fetch_add(1);
  ++r.write_activity[path];
  return base::ScopedRelease([path] {
    auto& r = internal::Reg();
    std::lock_guard lk(r.mu);
    auto it = r.write_activity.find(path);
    // Writes on one path are counted: with two in flight, the first release leaves 1 and the
    // second reaches 0 and erases the entry.
    if (it != r.write_activity.end() && --it->second <= 0) r.write_activity.erase(it);
  });
}

bool HasSyncWriteActivity(const std::string& path) {
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  return internal::WriteActivity(r, base::CleanPath(path)) > 0;
}

uint64_t ImageCleanupGeneration() { return internal::ImageCleanupGen().load(); }

namespace internal {

bool CleanupContains(const Registry& r, const std::string& path) {
  for (const auto& f : r.cleanup_holds) {
    if (base::PathInOrBelowFolder(path, f)) return true;
  }
  return false;
}

bool CleanupOverlaps(const Registry& r, const std::string& folder) {
  for (const auto& f : r.cleanup_holds) {
    // Both directions count: a hold on /v/a blocks one on /v, and a hold on /v blocks one on /v/a.
    if (base::PathInOrBelowFolder(folder, f) || base::PathInOrBelowFolder(f, folder)) return true;
  }
  return false;
}

bool HasActiveEditorsBelow(const Registry& r, const std::string& folder) {
  for (const auto& [p, set] : r.views) {
    // A path may remain in the map with an empty set of views, which does not count as open.
    if (!set.empty() && base::PathInOrBelowFolder(p, folder)) return true;
  }
  for (const auto& [p, n] : r.write_activity) {
    if (n > 0 && base::PathInOrBelowFolder(p, folder)) return true;
  }
  return false;
}

int64_t WriteActivity(const Registry& r, const std::string& path) {
  auto it = r.write_activity.find(path);
  return it == r.write_activity.end() ? 0 : it->second;
}

}  // namespace internal
}  // namespace tolv::coordination
