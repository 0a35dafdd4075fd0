// Recently modified documents: a process-wide cache of the Markdown files under
// personal/post, newest first, patched by saves and moves and rescanned in the background.
#pragma once

#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "models/db_time.h"

namespace tolv::service {

struct RecentDoc {
  std::string title;     // file name without ".md" in the cache; the index title when listed
  std::string rel_path;  // vault-relative, begins with personal/post/
  models::Time modified_at;
};
base::Json ToJson(const RecentDoc& d);

using RecentList = std::vector<RecentDoc>;

// The first `limit` cached entries (all when fewer), with index titles where the documents
// have non-empty ones. Scans in the caller's task when nothing is cached yet.
Result<RecentList> ListRecentDocs(size_t limit);
// Scans and stores the list; failures are logged.
void WarmRecentCache();
// The cached list (never changed after it is handed out); starts a background rescan when
// it is a minute old; scans now when there is none.
Result<std::shared_ptr<const RecentList>> CachedRecentDocs();
// Scans (again once when a patch raced the scan) and stores the list unless the vault
// changed meanwhile.
Status RescanRecentDocs();
// Every document under personal/post by modification time, newest first.
Result<RecentList> ScanRecentDocs();
// Applies `edit` to a copy of the cached list (nothing when none is cached); counts a patch.
void PatchRecentCache(const std::function<void(RecentList&)>& edit);
// Moves the document to the front with time `t` (only for personal/post/**.md, no hidden
// element).
void TouchRecentDoc(const std::string& rel, const models::Time& t);
// `list` without its first entry whose path is `path`.
RecentList RemoveRecentPath(RecentList list, const std::string& path);
// A file time in the local zone.
models::Time TimeOf(const struct timespec& ts);
// The file's modification time, or now when it cannot be read.
models::Time StatMtimeOf(const std::string& path);
// Clears the list and the scan time (vault switch); counts as a patch.
void ResetRecentCache();

}  // namespace tolv::service
