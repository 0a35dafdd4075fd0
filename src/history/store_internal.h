// The store's own steps, called only with the store lock held (private to the module).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "history/entry.h"
#include "platform/confined_dir.h"

namespace tolv::history::internal {

// The one lock of the store, for every vault alike; it also guards the conflict holds and the
// listing cache. Not re-entrant: nothing that holds it calls a public operation.
std::mutex& StoreMutex();

// An opened store: the vault root and the store folder as confined folders.
struct Store {
  std::string vault_root;      // as the caller gave it (the key of conflict holds)
  platform::ConfinedDir root;  // the vault root
  platform::ConfinedDir dir;   // `.tolv/local-history`, created 0700 when missing
  dev_t dev = 0;               // identity of the store folder, the key of its listing cache
  ino_t ino = 0;
};
Result<Store> OpenStore(const std::string& vault_root);

// The stored policy over the defaults; "invalid history policy" for a value of zero or below.
Result<Policy> ReadPolicy(const Store& store);

// Atomically replaces `rel` (beneath the store folder, its folder already there) with `data`,
// mode 0600, through the temporary file `<rel>.tmp`; `sync_dir` also makes the new name durable.
Status WriteAtomic(const Store& store, std::string_view rel, std::string_view data,
                   bool sync_dir = false);

// Settles `entry->bytes` (the body on disk, the asset sizes and the manifest's own length) and
// writes the manifest of the folder `folder` (relative to the store folder).
Status WriteEntry(const Store& store, std::string_view folder, Entry* entry);

// The committed entries, oldest first. A manifest that cannot be read is its read error; one
// that does not decode, names another id, has an invalid name or negative bytes is
// "invalid history entry".
using EntryList = std::vector<std::shared_ptr<const Entry>>;
Result<EntryList> ListEntries(const Store& store);

// What the trim needs of one entry, kept side by side for the whole store so that a trim
// touches only these and not the manifests (a large store's manifests are scattered in memory).
struct TrimFacts {
  std::array<char, 32> id{};  // the folder name
  int64_t created = 0;
  int64_t bytes = 0;
  uint32_t name = 0;  // the item, as an index below TrimView::names
  bool named = false;
  bool pinned = false;
  bool conflict_copy = false;
};
struct TrimView {
  std::vector<TrimFacts> entries;  // oldest first, as ListEntries
  uint32_t names = 0;              // item indexes are below this
  static constexpr uint32_t kNoName = UINT32_MAX;
  uint32_t count_name = kNoName;     // the index of the `count_name` asked for
  uint32_t conflict_name = kNoName;  // the index of the `conflict_name` asked for
};
// The committed entries as TrimFacts, with the indexes of two item names ("" gives kNoName; a
// name no entry has gets an index of its own for `count_name`, kNoName for `conflict_name`).
Result<TrimView> ListForTrim(const Store& store, std::string_view count_name,
                             std::string_view conflict_name);

// The manifest and checked body of the entry `id` (validated first).
struct ReadEntryResult {
  std::string body;
  Entry entry;
};
Result<ReadEntryResult> ReadEntry(const Store& store, std::string_view id);

// The bytes of the legacy history folders beneath the vault root.
Result<int64_t> CountLegacyBytes(const Store& store);

// Brackets a change of the store folder's own names made by this process (a staging folder
// made or removed, a commit, a removal, the policy written), so that the listing cache stays
// current across it; without one, the next listing reads the folder again.
class TopLevelChange {
 public:
  explicit TopLevelChange(const Store& store);
  ~TopLevelChange();
  TopLevelChange(const TopLevelChange&) = delete;
  TopLevelChange& operator=(const TopLevelChange&) = delete;
  // The entry `entry` was committed under its id by this change.
  void Committed(const Entry& entry);

 private:
  const Store& store_;
  bool was_current_ = false;
};

// Deletes the committed entry `id` with everything in it; a crash part way leaves no entry.
Status RemoveEntryDir(const Store& store, std::string_view id);
// Deletes the staging folder of `id` with everything in it; a missing one is success.
Status RemoveStaging(const Store& store, std::string_view id);

// The hold count of a conflict copy, and changing it by `delta` (a pair whose count reaches
// zero is dropped).
int HoldCount(const std::string& vault_root, std::string_view id);
void AddHold(const std::string& vault_root, std::string_view id, int delta);

// Applies the policy: deletes the oldest unprotected entries while an item has too many, while
// they are too old and while the store is over its limit with `extra_bytes` added. `count_name`
// (or "") is an item whose capture counts against it; `conflict_name` (or "") an item whose
// conflict copy is being replaced ("conflict copy is in use" when it is pinned or held).
Status Trim(const Store& store, const Policy& policy, int64_t extra_bytes,
            std::string_view count_name, std::string_view conflict_name);

// Now, from the store's clock.
int64_t NowMillis();
int64_t NowNanos();

}  // namespace tolv::history::internal
