// Per-path and per-subtree sync locks, and the lock-free editor and cache marks of a path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/scoped_release.h"

namespace tolv::coordination {

// Blocks until the caller holds the lock of the cleaned path and returns its release. Waits
// while a subtree lock holds a folder that the path lies strictly inside. Not re-entrant:
// locking a path again while holding it waits for ever. Taking and releasing each raise the
// image-cleanup generation by one.
[[nodiscard]] base::ScopedRelease LockSyncPath(std::string_view path);

// Blocks until the caller holds the cleaned folder as a locked subtree and returns its
// release. New path locks strictly inside the folder wait from the moment the folder is
// claimed; path locks already taken inside it are waited out. Nested folders exclude each
// other; the folder's own path lock is not affected. Never take it while holding a path lock
// inside the folder, and while holding it take no path lock that another subtree lock could
// cover (two subtree holders would wait for each other).
[[nodiscard]] base::ScopedRelease LockSyncSubtree(std::string_view folder);

// Registers the reading editor of the path under its path lock. `identity` is the optional
// view token and presence sequence (decimal); a malformed token registers the view "unknown".
void MarkSyncEditor(std::string_view path, const std::vector<std::string>& identity = {});

// Records, under the path lock, that the vault store holds the path in one of its caches.
void MarkSyncCache(std::string_view path);
// Drops the cache mark when the cache lets the path go, so marks do not pile up.
void UnmarkSyncCache(std::string_view path);

// Whether an editor view is registered on the path. Lock-free; may be stale at once.
bool HasSyncEditorView(std::string_view path);
// Whether an editor view, a cache mark or a local write in flight is on the path.
bool HasSyncEditor(std::string_view path);

}  // namespace tolv::coordination
