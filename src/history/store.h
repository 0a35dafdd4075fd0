// The local-history store: captured earlier states of single vault items, kept per vault in
// `.tolv/local-history/` with their attachment copies, trimmed by a retention policy.
//
// Every operation takes the vault root folder as given by the caller (the current vault root
// for everything that holds conflict copies), serialises on one process-wide store lock, opens
// the root as a confined folder (no path leaves the vault, no link is followed) and creates the
// store folder when it is missing. The lock is not re-entrant, and the release function of a
// conflict-copy hold takes it too. Lock order: a caller's per-path sync lock and per-item
// version lock come before the store lock, never after it.
//
// The listing is cached per store folder and checked against the folder's status on every
// use: a manifest that another program rewrites without adding, removing or replacing an
// entry is read again only once the store folder itself changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/seam.h"
#include "history/entry.h"
#include "history/errors.h"

namespace tolv::history {

// Stores `policy` after checking it ("invalid history policy" unless max_bytes > 0,
// 1 <= days <= 36500 and per_file > 0). Does not trim: call Prune to apply it at once.
Status Configure(const std::string& vault_root, const Policy& policy);

// The bytes of the legacy history folders (`personal/.versions`, `.sync-recovery`), which count
// against the byte limit; "history storage contains a symlink" when a link lies among them.
Result<int64_t> LegacyBytes(const std::string& vault_root);

// Captures `body` as a new entry of the item `name` with copies of the attachments at
// `asset_paths` (vault-relative; repeats are copied once), trims the store by its policy and
// commits the entry by one rename. Returns the new entry's identifier. A reason of
// "cloud-install" pins the entry; "sync-conflict-copy" replaces the item's older conflict copy
// and fails with "conflict copy is in use" while that one is pinned or held. On failure no
// part of the entry is left behind; entries the trim deleted stay deleted.
Result<std::string> Capture(const std::string& vault_root, std::string_view name,
                            std::string_view body, std::string_view reason,
                            const std::vector<std::string>& asset_paths);
// The same under the caller's identifier ("invalid history ID" unless it is 32 hex digits; the
// already-exists error when an entry of that identifier is committed).
Result<std::string> CaptureWithID(const std::string& vault_root, std::string_view name,
                                  std::string_view body, std::string_view reason,
                                  const std::vector<std::string>& asset_paths, std::string_view id);
// The same with the entry marked named (a labelled version, never trimmed) when `named`.
Result<std::string> CaptureNamed(const std::string& vault_root, std::string_view name,
                                 std::string_view body, std::string_view reason,
                                 const std::vector<std::string>& asset_paths, bool named);

// All committed entries, oldest first (by `created`, then `order`), and the policy in force.
struct Listing {
  std::vector<Entry> entries;
  Policy policy;
};
// Fails with the policy's error or with "invalid history entry" when any manifest is invalid.
Result<Listing> List(const std::string& vault_root);

// The body and manifest of one entry, the body checked against its hash ("history body
// checksum mismatch"). A missing entry is the not-found error (base::kErrNotExist).
struct EntryContent {
  std::string body;
  Entry entry;
};
Result<EntryContent> Read(const std::string& vault_root, std::string_view id);

// The copy of the entry's first asset whose path is `asset_path`, checked against its size and
// hash ("history asset checksum mismatch"); not-found when the entry has no such asset.
Result<std::string> AssetBytes(const std::string& vault_root, std::string_view id,
                               std::string_view asset_path);

// Holds the conflict copy `id` (reason "sync-conflict-copy", else "invalid conflict copy") so
// that no newer conflict copy replaces it until the returned release function runs. Call the
// release exactly once, outside every store operation.
Result<std::function<void()>> HoldConflictCopy(const std::string& vault_root, std::string_view id);

// Unpins the entry: SetPinned with false.
Status Release(const std::string& vault_root, std::string_view id);

// Removes the staging folder of an unfinished capture of `id`; a missing one is no error.
Status DiscardPending(const std::string& vault_root, std::string_view id);

// Renames the entries of the item `old_name` and of everything below it ("a" moves "a" and
// "a/b.md", never "ab.md") to lie under `new_name`, keeping each one's first name as
// `source_name`. Entries rewritten before a failure stay rewritten.
Status Move(const std::string& vault_root, std::string_view old_name, std::string_view new_name);

// Sets or clears the entry's pin and rewrites its manifest.
Status SetPinned(const std::string& vault_root, std::string_view id, bool pinned);

// Deletes the entry; "history is required for recovery" for a pinned entry or a conflict copy.
Status Remove(const std::string& vault_root, std::string_view id);

// Trims the store by its policy now.
Status Prune(const std::string& vault_root);

// The store's clock, replaceable by tests.
struct HistoryHooks {
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};
base::Seam<HistoryHooks>& HistorySeam();

}  // namespace tolv::history
