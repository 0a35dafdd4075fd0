/*
 * Keeps one mutex per cleaned path and a set of marked paths, both guarded by g_mu. Entries are
 * never removed from either.
 */
#include "service/sync_guard.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/path_util.h"

// Provisional stand-in until the editor registry lands: plain per-path mutexes, no freezes.
namespace tolv::service {
namespace {
std::mutex g_mu;
std::map<std::string, std::shared_ptr<std::mutex>> g_locks;
std::set<std::string> g_marks;
}  // namespace

Release LockPath(const std::string& path) {
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard l(g_mu);
    auto& slot = g_locks[CleanPath(path)];
    if (!slot) slot = std::make_shared<std::mutex>();
    m = slot;
  }
  // Waits after g_mu is dropped, so a busy path does not block callers working on others. The
  // release must run on the locking thread, as std::mutex requires.
  m->lock();
  return [m] { m->unlock(); };
}

Status WriteAllowed(const std::string&) { return Ok(); }

void MarkEditor(const std::string& path, const std::vector<std::string>&) { MarkCache(path); }

void MarkCache(const std::string& path) {
  std::lock_guard l(g_mu);
  g_marks.insert(CleanPath(path));
}

bool HasEditor(const std::string& path) {
  std::lock_guard l(g_mu);
  return g_marks.contains(CleanPath(path));
}

Result<Release> BeginActivity(const std::string&) { return Release([] {}); }

}  // namespace tolv::service
