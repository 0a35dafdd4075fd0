// The store's operations besides capture: configuring, listing, reading, holds, moves, pins,
// removal and pruning.
#include <memory>
#include <mutex>
#include <utility>

#include "base/confined.h"
#include "base/hash.h"
#include "history/errors.h"
#include "history/store.h"
#include "history/store_internal.h"
#include "history/store_layout.h"

namespace tolv::history {

namespace {

using internal::Store;

constexpr int64_t kMaxPolicyDays = 36500;

// Runs `op` on the opened store under the store lock.
template <typename Op>
auto WithStore(const std::string& vault_root, Op op) -> decltype(op(std::declval<Store&>())) {
  // The lock is taken before the store is opened, and `store` is declared after it, so `store` is
  // destroyed first, still under the lock. If opening fails, `op` does not run.
  std::lock_guard lock(internal::StoreMutex());
  Store store = TOLV_TRY(internal::OpenStore(vault_root));
  return op(store);
}

// `name` is `prefix` itself or lies below it.
bool IsAtOrBelow(std::string_view name, std::string_view prefix) {
  // For the prefix "a/b", the names "a/b" and "a/b/c" match but "a/bc" does not. The length is
  // compared first so that the index is in range.
  return name == prefix ||
         (name.size() > prefix.size() && name.starts_with(prefix) && name[prefix.size()] == '/');
}

}  // namespace

Status Configure(const std::string& vault_root, const Policy& policy) {
  // A policy out of range is refused before the store is opened, so it leaves the stored one as it
  // was.
  if (policy.max_bytes <= 0 || policy.days < 1 || policy.days > kMaxPolicyDays ||
      policy.per_file <= 0) {
    return Fail(kErrInvalidPolicy);
  }
  return WithStore(vault_root, [&](Store& store) {
    internal::TopLevelChange change(store);
    return internal::WriteAtomic(store, kPolicyFile, EncodePolicy(policy), true);
  });
}

Result<int64_t> LegacyBytes(const std::string& vault_root) {
  return WithStore(vault_root, [](Store& store) { return internal::CountLegacyBytes(store); });
}

Result<Listing> List(const std::string& vault_root) {
  return WithStore(vault_root, [](Store& store) -> Result<Listing> {
    Listing out;
    out.policy = TOLV_TRY(internal::ReadPolicy(store));
    internal::EntryList entries = TOLV_TRY(internal::ListEntries(store));
    out.entries.reserve(entries.size());
    // The entries are copied out, so the listing does not depend on the store once the lock is
    // given back.
    for (const auto& e : entries) out.entries.push_back(*e);
    return out;
  });
}

Result<EntryContent> Read(const std::string& vault_root, std::string_view id) {
  return WithStore(vault_root, [&](Store& store) -> Result<EntryContent> {
    auto r = TOLV_TRY(internal::ReadEntry(store, id));
    return EntryContent{std::move(r.body), std::move(r.entry)};
  });
}

Result<std::string> AssetBytes(const std::string& vault_root, std::string_view id,
                               std::string_view asset_path) {
  return WithStore(vault_root, [&](Store& store) -> Result<std::string> {
    auto r = TOLV_TRY(internal::ReadEntry(store, id));
    for (size_t i = 0; i < r.entry.assets.size(); ++i) {
      const Asset& a = r.entry.assets[i];
      if (a.path != asset_path) continue;
      // An asset's file is named by its position in entry.assets, so the third one ends in "/2".
      // Reordering the assets of a stored entry would pair paths with the wrong files.
      std::string rel = fmt::format("{}/{}/{}", id, kAssetsDir, i);
      std::string data = TOLV_TRY(base::ReadConfinedFile(store.dir, rel));
      // The size is compared first, so a file of the wrong length fails without being hashed.
      if (static_cast<int64_t>(data.size()) != a.size || base::Sha256Hex(data) != a.hash) {
        return Fail(kErrAssetChecksum);
      }
      return data;
    }
    // A path the entry does not list is reported like a missing file, with ENOENT.
    return Fail(SysError("history asset", asset_path, ENOENT));
  });
}

Result<std::function<void()>> HoldConflictCopy(const std::string& vault_root, std::string_view id) {
  return WithStore(vault_root, [&](Store& store) -> Result<std::function<void()>> {
    auto r = TOLV_TRY(internal::ReadEntry(store, id));
    if (r.entry.reason != kReasonConflictCopy) return Fail(kErrInvalidConflictCopy);
    // Counted only after the entry was read and its reason checked, so a failed call leaves no
    // hold. Dropping the returned function uncalled gives nothing back.
    internal::AddHold(vault_root, r.entry.id, 1);
    // Copies of the function share one flag, so the hold is given back once however often it
    // is called: another holder's hold never goes with it.
    auto released = std::make_shared<bool>(false);
    return std::function<void()>([vault_root, held = r.entry.id, released] {
      // This runs after WithStore has let go of the lock, so it takes the lock itself. The flag is
      // tested and set under it, so two threads cannot both subtract.
      std::lock_guard lock(internal::StoreMutex());
      if (std::exchange(*released, true)) return;
      internal::AddHold(vault_root, held, -1);
    });
  });
}

Status SetPinned(const std::string& vault_root, std::string_view id, bool pinned) {
  return WithStore(vault_root, [&](Store& store) -> Status {
    // Reading, changing and writing the entry happen under one lock, so another operation of this
    // store cannot slip in between and have its change overwritten.
    auto r = TOLV_TRY(internal::ReadEntry(store, id));
    r.entry.pinned = pinned;
    return internal::WriteEntry(store, r.entry.id, &r.entry);
  });
}

Status Release(const std::string& vault_root, std::string_view id) {
  return SetPinned(vault_root, id, false);
}

Status DiscardPending(const std::string& vault_root, std::string_view id) {
  // No entry is read first here, so the id is checked on its own before it goes to RemoveStaging.
  if (!IsValidId(id)) return Fail(kErrInvalidId);
  return WithStore(vault_root,
                   [&](Store& store) -> Status { return internal::RemoveStaging(store, id); });
}

Status Move(const std::string& vault_root, std::string_view old_name, std::string_view new_name) {
  if (!IsValidHistoryName(old_name) || !IsValidHistoryName(new_name)) {
    return Fail(kErrInvalidPath);
  }
  return WithStore(vault_root, [&](Store& store) -> Status {
    internal::EntryList entries = TOLV_TRY(internal::ListEntries(store));
    for (const auto& e : entries) {
      if (!IsAtOrBelow(e->name, old_name)) continue;
      Entry moved = *e;
      // Filled on the first move only: after moves from a to b to c it still says a.
      if (moved.source_name.empty()) moved.source_name = moved.name;
      // Moving personal/a to personal/b turns personal/a/x.md into personal/b plus "/x.md"; on an
      // exact match the remainder is empty.
      moved.name = fmt::format("{}{}", new_name, moved.name.substr(old_name.size()));
      // Entries are written one by one; a failure ends the loop with the earlier ones already
      // renamed.
      TOLV_CHECK(internal::WriteEntry(store, moved.id, &moved));
    }
    return Ok();
  });
}

Status Remove(const std::string& vault_root, std::string_view id) {
  return WithStore(vault_root, [&](Store& store) -> Status {
    auto r = TOLV_TRY(internal::ReadEntry(store, id));
    // Unpinning lifts the first bar, but a conflict copy is refused whether it is pinned or not.
    if (r.entry.pinned || r.entry.reason == kReasonConflictCopy) {
      return Fail(kErrRequiredForRecovery);
    }
    return internal::RemoveEntryDir(store, r.entry.id);
  });
}

Status Prune(const std::string& vault_root) {
  return WithStore(vault_root, [](Store& store) -> Status {
    // The policy is read afresh under the lock, so the trim works with the limits stored at that
    // moment.
    Policy policy = TOLV_TRY(internal::ReadPolicy(store));
    return internal::Trim(store, policy, 0, {}, {});
  });
}

}  // namespace tolv::history
