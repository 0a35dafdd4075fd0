// The recent-vaults list (G/vaults.json), vault aliases and the vault manager's display list.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_lock.h"

namespace tolv::vault {

// One entry of vaults.json.
struct RecentVault {
  std::string path;
  std::string last_opened;  // RFC 3339 with fractional seconds and zone offset
  std::string name;         // the user's alias; "" for none
};

// Most recent first, at most this many after every write that adds one.
inline constexpr size_t kMaxRecentVaults = 10;

// The list as stored; a missing or blank file is an empty list. Bad content gives
// "parse recent vaults file: ..."; a link is not read through (ELOOP), a folder or FIFO is
// refused without blocking.
Result<std::vector<RecentVault>> RecentVaults();
// Writes the list (two-space indentation, no final newline) atomically with mode 0600.
Status SaveRecentVaults(const std::vector<RecentVault>& list);
// Serialises read-modify-write of vaults.json across threads and processes (a mutex, then
// G/vaults.lock, retried 10 ms apart for up to 10 s on contention). Released on destruction.
class RecentVaultsLock {
 public:
  static Result<RecentVaultsLock> Acquire();
  RecentVaultsLock(RecentVaultsLock&&) noexcept;
  RecentVaultsLock& operator=(RecentVaultsLock&&) = delete;
  ~RecentVaultsLock();

 private:
  explicit RecentVaultsLock(base::LockFile file) : file_(std::move(file)), owns_(true) {}
  base::LockFile file_;
  bool owns_ = false;
};

// Moves or adds `path` to the front with the current time, keeping its alias, and cuts the
// list to 10. Failures are only logged. A regular file that cannot be read as a list is first
// kept as "vaults.json.corrupt-<time>"; a link, folder or FIFO in its place is left and the
// list is not written.
void RecordVaultUse(const std::string& path);
// Drops every entry equal to `path` (byte for byte), first saving a non-empty alias into the
// vault's .tolv/display.json; the list is left unchanged when that fails.
Status ForgetVault(const std::string& path);
// The name to show for a vault folder: its alias in the list, its display.json, the name of
// its cloud vault, else its base name. "" for "".
std::string VaultDisplayName(const std::string& path);
// True when `a` and `b` are the same vault folder for aliases (equal cleaned, or the same
// physical path).
bool SameAliasDirectory(const std::string& a, const std::string& b);
// The `name` member of the small JSON object `file` inside `root` (a regular file of at most
// 8192 bytes, reached without links); "" otherwise.
std::string StoredVaultLabel(const std::string& root, const std::string& file);
// Writes {"name": name} to root/.tolv/display.json atomically inside the confined root. A
// missing root is success (nothing written).
Status SaveVaultAlias(const std::string& root, const std::string& name);

// The current time as stored in LastOpened.
std::string NowTimestamp();

// One row of the vault manager's list (G/vault-display.json caches the last one shown).
struct VaultDisplayEntry {
  std::string path;
  std::string name;
  std::string sample_locale;  // "zh-CN"/"en-US" for the two samples, else ""
  std::string alias;          // the list alias when the row was made
};

// Rows for the recent vaults, reusing a cached row while its alias still matches.
std::vector<VaultDisplayEntry> CachedVaultDisplayList();
// Replaces the cache when its bytes would change.
Status SaveVaultDisplayList(const std::vector<VaultDisplayEntry>& list);

// The `name` member of root/.tolv/sync.json (the cloud vault's name); "" when the file is
// missing, unreadable, not a small regular file, undecodable or has no name.
std::string VaultIdentityName(const std::string& root);

}  // namespace tolv::vault
