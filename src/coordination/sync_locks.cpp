#include "coordination/sync_locks.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "base/path_containment.h"
#include "base/path_util.h"
#include "coordination/editor_registry_state.h"

namespace tolv::coordination {
namespace {

// One entry per path that some task has passed the subtree gate for and not yet unlocked.
// The count covers the holder and every waiter, so the entry (and its semaphore) is dropped
// exactly when nobody holds or waits for the path. A flag under the slot's own mutex rather
// than a held std::mutex, because the release may run on another thread than the locker.
struct PathSlot {
  int count = 0;  // guarded by syncPathMu
  std::mutex mu;  // guards `held`; never held while waiting for anything else
  std::condition_variable cv;
  bool held = false;

  void Acquire() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return !held; });
    held = true;
  }
  void Release() {
    {
      std::lock_guard lk(mu);
      held = false;
    }
    cv.notify_one();
  }
};

struct SyncPathState {
  std::mutex mu;                 // syncPathMu: bookkeeping only, never held while waiting
  std::condition_variable cond;  // a holder left, or a subtree lock was released
  std::map<std::string, PathSlot> holders;
  std::set<std::string> subtrees;
};

SyncPathState& PathState() {
  static SyncPathState* s = new SyncPathState;
  return *s;
}

// Some locked subtree has `path` strictly inside it: one of the path's ancestors is locked.
bool SubtreeContains(const SyncPathState& st, const std::string& path) {
  if (st.subtrees.empty()) return false;
  for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1)) {
    if (st.subtrees.contains(path.substr(0, i))) return true;
  }
  return false;
}

// Some key lies strictly inside `folder`: such keys sort together from `folder` + "/" on.
bool AnySubtreeInside(const std::set<std::string>& m, const std::string& folder) {
  auto it = m.lower_bound(folder + "/");
  return it != m.end() && base::PathStrictlyInsideFolder(*it, folder);
}
bool AnyHolderInside(const std::map<std::string, PathSlot>& m, const std::string& folder) {
  auto it = m.lower_bound(folder + "/");
  return it != m.end() && base::PathStrictlyInsideFolder(it->first, folder);
}

bool SubtreeConflicts(const SyncPathState& st, const std::string& folder) {
  return st.subtrees.contains(folder) || SubtreeContains(st, folder) ||
         AnySubtreeInside(st.subtrees, folder);
}

}  // namespace

base::ScopedRelease LockSyncPath(std::string_view raw) {
  std::string path = base::CleanPath(raw);
  SyncPathState& st = PathState();
  PathSlot* slot;
  {
    std::unique_lock lk(st.mu);
    st.cond.wait(lk, [&] { return !SubtreeContains(st, path); });
    slot = &st.holders.try_emplace(path).first->second;
    ++slot->count;
  }
  slot->Acquire();
  internal::ImageCleanupGen().fetch_add(1);
  return base::ScopedRelease([path = std::move(path), slot] {
    SyncPathState& st = PathState();
    internal::ImageCleanupGen().fetch_add(1);
    slot->Release();
    {
      std::lock_guard lk(st.mu);
      if (--slot->count == 0) st.holders.erase(path);
    }
    st.cond.notify_all();
  });
}

base::ScopedRelease LockSyncSubtree(std::string_view raw) {
  std::string folder = base::CleanPath(raw);
  SyncPathState& st = PathState();
  std::unique_lock lk(st.mu);
  st.cond.wait(lk, [&] { return !SubtreeConflicts(st, folder); });
  st.subtrees.insert(folder);
  st.cond.wait(lk, [&] { return !AnyHolderInside(st.holders, folder); });
  return base::ScopedRelease([folder = std::move(folder)] {
    SyncPathState& st = PathState();
    {
      std::lock_guard lk(st.mu);
      st.subtrees.erase(folder);
    }
    st.cond.notify_all();
  });
}

void MarkSyncEditor(std::string_view path, const std::vector<std::string>& identity) {
  std::string clean = base::CleanPath(path);
  base::ScopedRelease unlock = LockSyncPath(clean);
  RegisterSyncEditor(clean, identity);
}

void MarkSyncCache(std::string_view path) {
  std::string clean = base::CleanPath(path);
  base::ScopedRelease unlock = LockSyncPath(clean);
  internal::CacheMarks().Insert(clean);
}

void UnmarkSyncCache(std::string_view path) {
  std::string clean = base::CleanPath(path);
  base::ScopedRelease unlock = LockSyncPath(clean);
  internal::CacheMarks().Erase(clean);
}

bool HasSyncEditorView(std::string_view path) {
  return internal::ViewPaths().Contains(base::CleanPath(path));
}

bool HasSyncEditor(std::string_view path) {
  std::string clean = base::CleanPath(path);
  if (internal::ViewPaths().Contains(clean)) return true;
  if (internal::CacheMarks().Contains(clean)) return true;
  auto& r = internal::Reg();
  std::lock_guard lk(r.mu);
  return internal::WriteActivity(r, clean) > 0;
}

namespace internal {

size_t PathHoldersBelow(const std::string& folder) {
  SyncPathState& st = PathState();
  std::lock_guard lk(st.mu);
  size_t n = 0;
  for (const auto& [p, slot] : st.holders) n += base::PathInOrBelowFolder(p, folder) ? 1 : 0;
  return n;
}

size_t SubtreeLocksBelow(const std::string& folder) {
  SyncPathState& st = PathState();
  std::lock_guard lk(st.mu);
  size_t n = 0;
  for (const auto& p : st.subtrees) n += base::PathInOrBelowFolder(p, folder) ? 1 : 0;
  return n;
}

}  // namespace internal
}  // namespace tolv::coordination
