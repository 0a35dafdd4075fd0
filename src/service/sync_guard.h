// The vault store's single door to the editor registry's path locks, freezes and marks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace tolv::service {

// Releases a held lock or activity; call exactly once.
using Release = std::function<void()>;

// Blocks until the per-path sync lock of the absolute `path` is held; returns its unlock.
Release LockPath(const std::string& path);
// Ok when a local write to `path` may proceed now; `sync_editor_checkpoint_required` while
// sync has frozen the path or a cleanup holds it. The caller holds the path lock.
Status WriteAllowed(const std::string& path);
// Registers a reading editor (view token, presence sequence) on `path`.
void MarkEditor(const std::string& path, const std::vector<std::string>& identity);
// Marks `path` as read into one of the vault store's caches.
void MarkCache(const std::string& path);
// True when `path` has an editor view, a cache mark or a write in flight.
bool HasEditor(const std::string& path);
// Registers a local write activity on `path`; refused while sync freezes it.
Result<Release> BeginActivity(const std::string& path);

}  // namespace tolv::service
