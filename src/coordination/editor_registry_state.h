// Process state shared by the editor registry, freezes, holds, checkpoints and sync locks.
// Internal to common: other modules use the public headers named in each declaration.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolv::coordination::internal {

// The view that read a file without a valid view token; it can never hand in a buffer.
inline constexpr const char* kUnknownView = "unknown";

// One frozen path (see sync_freeze.h).
struct EditorFreeze {
  std::optional<std::map<std::string, bool>> dirty;  // created by the first hand-in
  std::string conflict_copy_id;
  std::string token;
  std::map<std::string, std::string> buffers;
  std::map<std::string, std::string> extras;
  bool applied = false;
  std::map<std::string, bool> reloaded;
  bool automatic = false;
  std::string baseline;
};

// The registry proper, guarded by `mu` (syncEditorMu). Keys are cleaned absolute paths.
struct Registry {
  std::mutex mu;
  std::condition_variable cond;  // broadcast when a cleanup hold ends
  std::map<std::string, std::set<std::string>> views;
  std::map<std::string, std::map<std::string, std::string>> ready;
  std::unordered_map<std::string, uint64_t> sequences;
  std::map<std::string, EditorFreeze> freezes;
  // Writes in flight per path; an entry is dropped when its count returns to zero.
  std::map<std::string, int64_t> write_activity;
  std::set<std::string> cleanup_holds;
};

// A set read without the registry mutex; its own lock is never held across another lock.
class ConcurrentPathSet {
 public:
  bool Contains(const std::string& p) const {
    std::shared_lock lk(mu_);
    return set_.contains(p);
  }
  void Insert(const std::string& p) {
    std::unique_lock lk(mu_);
    set_.insert(p);
  }
  void Erase(const std::string& p) {
    std::unique_lock lk(mu_);
    set_.erase(p);
  }
  // Removes every entry for which `pred` holds.
  template <typename Pred>
  void EraseIf(Pred pred) {
    std::unique_lock lk(mu_);
    std::erase_if(set_, pred);
  }
  template <typename Pred>
  size_t CountIf(Pred pred) const {
    std::shared_lock lk(mu_);
    size_t n = 0;
    for (const auto& p : set_) n += pred(p) ? 1 : 0;
    return n;
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_set<std::string> set_;
};

Registry& Reg();
ConcurrentPathSet& ViewPaths();   // paths with at least one registered view
ConcurrentPathSet& CacheMarks();  // paths the vault store holds in a cache
std::atomic<uint64_t>& ImageCleanupGen();

// The helpers below expect Reg().mu to be held.

// True when `path` lies in or below a folder under a cleanup hold.
bool CleanupContains(const Registry& r, const std::string& path);
// True when `folder` lies in or below a held folder, or a held folder lies in or below it.
bool CleanupOverlaps(const Registry& r, const std::string& folder);
// True when a path in or below `folder` has a view or a write in flight.
bool HasActiveEditorsBelow(const Registry& r, const std::string& folder);
int64_t WriteActivity(const Registry& r, const std::string& path);
// Views open on the path, or nullptr.
const std::set<std::string>* ViewsOf(const Registry& r, const std::string& path);
bool ViewOpen(const Registry& r, const std::string& path, const std::string& view);
// The view's ready text for the path ("" when none).
std::string ReadyText(const Registry& r, const std::string& path, const std::string& view);
// True unless a view holding a buffer in `f` is still open on `path` without acknowledging.
bool AllViewsReloaded(const Registry& r, const std::string& path, const EditorFreeze& f);

// True when `view` is 64 hex digits.
bool ValidViewToken(const std::string& view);

}  // namespace tolv::coordination::internal

namespace tolv::coordination {
// Registers the reading view on a file path: identity[0] is the view token (else "unknown"),
// identity[1] optionally its presence sequence in decimal. Waits while the path is under a
// cleanup hold. Called only by MarkSyncEditor, which holds the path lock around it.
void RegisterSyncEditor(const std::string& path, const std::vector<std::string>& identity);
}  // namespace tolv::coordination

namespace tolv::coordination::internal {
// Path-lock holders and subtree locks in or below `folder` (sync_locks.cpp).
size_t PathHoldersBelow(const std::string& folder);
size_t SubtreeLocksBelow(const std::string& folder);
}  // namespace tolv::coordination::internal
