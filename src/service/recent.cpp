/*
 * Serves the newest documents from one process-wide list guarded by a mutex. A scan walks the
 * folder without holding the mutex, sorts what it found and stores it, while edits patch the
 * stored list in place. Each patch raises a counter, and a scan compares that counter and the
 * vault generation from before and after its walk to decide whether to store its result. Readers
 * share the list by pointer, so an edit copies it first when one still holds it.
 */
#include "service/recent.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "base/confined.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "service/background_tasks.h"
#include "service/safe_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

struct RecentCache {
  std::mutex mu;
  std::shared_ptr<RecentList> list;  // null: nothing cached
  // Steady time, so a change of the wall clock does not alter the list's age.
  std::chrono::steady_clock::time_point scanned;
  bool rescanning = false;
  uint64_t patches = 0;
};

// Created on first use and never deleted, so a task still running at process exit does not find it
// destroyed.
RecentCache& Cache() {
  static auto* c = new RecentCache();
  return *c;
}

void SortNewestFirst(RecentList& l) {
  std::stable_sort(l.begin(), l.end(), [](const RecentDoc& a, const RecentDoc& b) {
    return a.modified_at > b.modified_at;
  });
}

// Walks the folder `dir` beneath `root` in lexical order, skipping hidden names; a not-exist
// error ends the walk quietly with what was found.
Status Walk(const platform::ConfinedDir& root, const std::string& dir, RecentList& out) {
  auto names = root.ReadDir(dir);
  if (!names) return Fail(base::ConfinedError("open", root, dir, names.error()));
  for (const auto& name : *names) {
    if (name.starts_with(".")) continue;
    std::string rel = base::JoinPath(dir, name);
    // Lstat does not follow a symbolic link, so a link is neither folder nor regular file here and
    // is left out.
    auto st = root.Lstat(rel);
    if (!st) {
      if (st.error() == ENOENT) continue;
      return Fail(base::ConfinedError("lstat", root, rel, st.error()));
    }
    if (S_ISDIR(st->st_mode)) {
      TOLV_CHECK(Walk(root, rel, out));
    } else if (S_ISREG(st->st_mode) && IsDocName(name)) {
      out.push_back({TrimMdSuffix(name), rel, TimeOf(st->st_mtim)});
    }
  }
  return Ok();
}

}  // namespace

models::Time TimeOf(const struct timespec& ts) {
  auto d = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  return models::Time::FromSys(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(d)));
}

base::Json ToJson(const RecentDoc& d) {
  return base::Json{
      {"title", d.title}, {"rel_path", d.rel_path}, {"modified_at", d.modified_at.Rfc3339()}};
}

Result<RecentList> ScanRecentDocs() {
  auto paths = vault::VaultLayout();
  RecentList out;
  auto root = base::OpenConfinedRoot(paths->document_dir);
  if (!root)
    return Is(root.error(), base::kErrNotExist) ? Result<RecentList>(out) : Fail(root.error());
  // A missing folder is no failure: whatever the walk had collected is still sorted and returned.
  if (auto st = Walk(*root, "personal/post", out); !st) {
    if (!Is(st.error(), base::kErrNotExist)) return Fail(st.error());
  }
  SortNewestFirst(out);
  return out;
}

// The mutex is free during the walk, so patches can land meanwhile. If the counter went from 4 to
// 5, the first result is dropped and the folder scanned again; the second is stored regardless,
// which bounds the work at two scans.
Status RescanRecentDocs() {
  auto& c = Cache();
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint64_t patches;
    {
      std::lock_guard l(c.mu);
      patches = c.patches;
    }
    int64_t gen = vault::VaultGen();
    auto list = TOLV_TRY(ScanRecentDocs());
    // Ok here means the cache was left as it was, so callers cannot assume that a list exists
    // afterwards.
    if (vault::VaultGen() != gen) return Ok();
    std::lock_guard l(c.mu);
    if (c.patches == patches || attempt == 1) {
      c.list = std::make_shared<RecentList>(std::move(list));
      c.scanned = std::chrono::steady_clock::now();
      return Ok();
    }
  }
  return Ok();
}

Result<std::shared_ptr<const RecentList>> CachedRecentDocs() {
  auto& c = Cache();
  {
    std::lock_guard l(c.mu);
    if (c.list) {
      // A list 75 seconds old is still returned at once while one task refreshes it. The flag is
      // tested and set under the mutex, so concurrent callers do not start a second task.
      if (std::chrono::steady_clock::now() - c.scanned >= std::chrono::seconds(60) &&
          !c.rescanning) {
        c.rescanning = true;
        StartBackgroundTask([] {
          if (auto st = RescanRecentDocs(); !st)
            LOG_WARN("[recent] background rescan failed: {}",
                     base::QuoteText(st.error().message()));
          auto& cc = Cache();
          std::lock_guard l2(cc.mu);
          // Cleared after a failure too; the scan time is then unchanged, so the next call tries
          // again.
          cc.rescanning = false;
        });
      }
      return std::shared_ptr<const RecentList>(c.list);
    }
  }
  // Called with the mutex released, because the rescan locks it and std::mutex is not recursive.
  TOLV_CHECK(RescanRecentDocs());
  std::lock_guard l(c.mu);
  if (!c.list) return std::make_shared<const RecentList>();
  return std::shared_ptr<const RecentList>(c.list);
}

Result<RecentList> ListRecentDocs(size_t limit) {
  auto list = TOLV_TRY(CachedRecentDocs());
  // Copies the entries, so the titles set below do not reach the shared list. With limit 10 and 3
  // entries, 3 are copied.
  RecentList out(list->begin(),
                 list->begin() + static_cast<ptrdiff_t>(std::min(limit, list->size())));
  auto db = models::CurrentDB();
  for (auto& d : out) {
    if (auto row = models::FindDocByPath(db, d.rel_path); row && !row->title.empty())
      d.title = row->title;
  }
  return out;
}

void WarmRecentCache() {
  if (auto st = RescanRecentDocs(); !st)
    LOG_WARN("[recent] cache warm-up failed: {}", base::QuoteText(st.error().message()));
}

// `edit` runs with the mutex held, so it must not call back into the cache.
void PatchRecentCache(const std::function<void(RecentList&)>& edit) {
  auto& c = Cache();
  std::lock_guard l(c.mu);
  // Counted even when nothing is cached, since a first scan may be under way and have missed this
  // change.
  ++c.patches;
  if (!c.list) return;
  // A list handed out earlier is never changed under its reader: edit in place only when the
  // cache holds the sole reference.
  if (c.list.use_count() > 1) c.list = std::make_shared<RecentList>(*c.list);
  edit(*c.list);
}

void TouchRecentDoc(const std::string& rel, const models::Time& t) {
  if (!rel.starts_with("personal/post/") || !IsDocName(rel)) return;
  // Checks each path element's first character: personal/post/.x/a.md is refused at index 14.
  for (size_t i = 0; i <= rel.size();) {
    size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    if (rel[i] == '.') return;
    i = j + 1;
  }
  PatchRecentCache([&](RecentList& l) {
    l = RemoveRecentPath(std::move(l), rel);
    // Needs the newest-first order to hold. With times 9, 7, 7, 5 and t = 7, the entry goes in at
    // index 3, after its equals.
    auto pos = std::partition_point(l.begin(), l.end(),
                                    [&](const RecentDoc& d) { return !(d.modified_at < t); });
    l.insert(pos, RecentDoc{TrimMdSuffix(base::BaseName(rel)), rel, t});
  });
}

RecentList RemoveRecentPath(RecentList list, const std::string& path) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const RecentDoc& d) { return d.rel_path == path; });
  if (it != list.end()) list.erase(it);
  return list;
}

models::Time StatMtimeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return models::Time::Now();
  return TimeOf(st.st_mtim);
}

void ResetRecentCache() {
  auto& c = Cache();
  std::lock_guard l(c.mu);
  c.list.reset();
  c.scanned = {};
  ++c.patches;
}

}  // namespace tolv::service
