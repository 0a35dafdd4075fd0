// Version history of vault items: automatic snapshots and named versions kept in
// `.versions/<vault-relative path>/index.json`, each version's content a local-history entry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/seam.h"
#include "history/version_index.h"

namespace tolv::history {

// The item's file as it is now.
struct CurrentInfo {
  std::string hash;  // set only when a conflict copy is listed
  int64_t size = 0;
  int64_t mtime = 0;  // Unix milliseconds
};

// One listed version: an index version ("id" its decimal number) or a local-history entry
// kept by sync ("id" the entry identifier).
struct VersionInfo {
  bool conflict_copy = false;
  std::string id;
  int64_t ts = 0;  // Unix milliseconds
  int64_t size = 0;
  std::string label;
  bool named = false;
};

struct VersionList {
  std::optional<CurrentInfo> current;  // none when the item's file does not exist
  std::vector<VersionInfo> versions;   // newest first
};

// What the version history takes from outside: the clock and the attachment references of an
// item's content (the sync client's reader; the default reads the vault folder itself).
struct VersionHooks {
  // Now, in Unix nanoseconds.
  std::function<int64_t()> now_ns;
  // The attachments that `content` of the item at `rel` links to and that exist as regular
  // files in the vault at `vault_root`: sorted, without repeats, at most 128.
  std::function<Result<std::vector<std::string>>(const std::string& vault_root,
                                                 const std::string& rel, std::string_view content)>
      existing_asset_references;
};
base::Seam<VersionHooks>& VersionSeam();

// The path of `full_path` relative to the current vault root with "/" separators; "" for the
// root itself or a path outside it.
std::string VaultRelOf(std::string_view full_path);

// Offers the content an item had before a change. Keeps it as an automatic snapshot unless it
// is empty, equals the newest version, or the newest version is less than 10 minutes old.
// Never fails its caller: failures are logged.
void MaybeSnapshot(std::string_view kind, const std::string& full_path, std::string_view content);

// Keeps the item's current content as a version named `label` (trimmed), also when it equals
// the newest one.
Status SaveNamedVersion(std::string_view kind, std::string_view path, std::string_view label);

// The item's versions and the sync client's local copies of it, newest first.
Result<VersionList> ListVersions(std::string_view kind, std::string_view path);

// The content of version `id`, with attachment links pointing at the history's copies.
Result<std::string> GetVersion(std::string_view kind, std::string_view path, int64_t id);

// Writes version `id` back through the item's ordinary save, after keeping the current content
// as a version. The attachments the version held are restored under
// personal/attachments/restored/.
Status RestoreVersion(std::string_view kind, std::string_view path, int64_t id);

// Deletes version `id` and its content; "Version does not exist" when the item has none.
Status PurgeOneVersion(std::string_view kind, std::string_view path, int64_t id);

// Carries the history of `old_rel` (and of everything below it) to `new_rel`. Never merges
// into an existing history and never fails its caller.
void MoveVersions(std::string_view old_rel, std::string_view new_rel);
// MoveVersions of the vault-relative forms of two full paths.
void MoveVersionsAbs(std::string_view old_full, std::string_view new_full);
// Deletes the history of `rel` and of everything below it; logs failures.
void PurgeVersions(std::string_view rel);

// Forgets the per-item locks (at vault close).
void ResetVersionLocks();

// Puts the version history behind the vault store's snapshot offer and its close step.
void InstallVersionHistory();

}  // namespace tolv::history
