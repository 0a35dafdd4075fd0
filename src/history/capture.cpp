// Capturing an entry and trimming the store by its policy.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/confined.h"
#include "base/hash.h"
#include "history/errors.h"
#include "history/store.h"
#include "history/store_internal.h"
#include "history/store_layout.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace tolv::history {

namespace internal {

// Makes room for an entry about to be committed. A first pass adds up the sizes and the unnamed
// entries per item; a second removes entries that break the policy by age, count or total size.
// extra_bytes and count_name stand for the new entry, which is not in the listing yet. A non-empty
// conflict_name marks a capture that will replace that item's conflict copy.
Status Trim(const Store& store, const Policy& policy, int64_t extra_bytes,
            std::string_view count_name, std::string_view conflict_name) {
  TrimView view = TOLV_TRY(ListForTrim(store, count_name, conflict_name));
  int64_t total = extra_bytes + TOLV_TRY(CountLegacyBytes(store));
  std::vector<int64_t> counts(view.names, 0);  // per item
  for (size_t i = 0; i < view.entries.size(); ++i) {
    const TrimFacts& e = view.entries[i];
    if (e.conflict_copy && e.name == view.conflict_name) {
      std::string_view id(e.id.data(), e.id.size());
      // A copy that is pinned or held by a running restore must not be replaced, so the capture is
      // refused before anything has been removed.
      if (e.pinned || HoldCount(store.vault_root, id) > 0) return Fail(kErrConflictCopyInUse);
      continue;  // the capture replaces it: it counts for nothing
    }
    total += e.bytes;
    // Pinned entries count against their item too.
    if (!e.named && !e.conflict_copy) ++counts[e.name];
  }
  // Counts the incoming entry as well. With per_file 3 and three unnamed entries stored, the count
  // is 4, so one has to go.
  if (view.count_name != TrimView::kNoName) ++counts[view.count_name];

  // A policy longer than the epoch keeps every entry by age (and cannot overflow).
  const int64_t now_ms = NowMillis();
  constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
  // The comparison is made in days, before multiplying: at 1,700,000,000,000 ms the quotient is
  // 19675, so from 19677 days on the cutoff is the lowest value and no entry is too old.
  const int64_t cutoff = policy.days > now_ms / kDayMs + 1 ? std::numeric_limits<int64_t>::min()
                                                           : now_ms - policy.days * kDayMs;
  for (size_t i = 0; i < view.entries.size(); ++i) {
    const TrimFacts& e = view.entries[i];
    // These are never removed here, whatever the policy says, though their sizes are already in
    // the total.
    if (e.named || e.pinned || e.conflict_copy) continue;
    int64_t& count = counts[e.name];
    // Tested afresh for each entry with the lowered count and total, so removal stops as soon as
    // the limits are met. Entries go in the order of the listing.
    if (e.created >= cutoff && count <= policy.per_file && total <= policy.max_bytes) continue;
    TOLV_CHECK(RemoveEntryDir(store, std::string_view(e.id.data(), e.id.size())));
    --count;
    total -= e.bytes;
  }
  // Reached when what may not be removed, together with the new entry, is still too large; the
  // capture then fails.
  if (total > policy.max_bytes) return Fail(kErrHistorySpace);
  return Ok();
}

}  // namespace internal

namespace {

using internal::Store;

// Besides malformed names this refuses paths in the .tolv folder and below a .versions folder.
bool IsRefusedAssetPath(std::string_view path) {
  return !IsValidHistoryName(path) || path.starts_with(".tolv/") ||
         path.find("/.versions/") != std::string_view::npos;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Copies the attachment `path` into the staging folder `staging` as asset `index`, reading no
// more than one byte past what `max_bytes` leaves after `used` (the entry's size so far), and
// returns its record.
Result<Asset> CopyAsset(const Store& store, std::string_view staging, const std::string& path,
                        size_t index, int64_t used, int64_t max_bytes) {
  // O_NONBLOCK keeps the open from hanging when the path is a named pipe; the check below then
  // refuses it.
  auto src = store.root.OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!src) {
    Error inner = base::ConfinedError("open", store.root, path, src.error());
    return Fail(Error::WithCause(fmt::format("history asset: {}", inner.message()), inner));
  }
  struct stat before{};
  // Looks at the open descriptor, not the path, so the file checked is the one that is read, even
  // if the path is replaced meanwhile.
  if (::fstat(src->get(), &before) != 0 || !S_ISREG(before.st_mode)) {
    return Fail(kErrInvalidAssetFile);
  }
  const int64_t size = before.st_size;
  // Compares with the space left, so no sum can overflow: with a limit of 100 and 90 used, a file
  // of 11 bytes is refused before a copy is made.
  if (size > max_bytes - used) return Fail(kErrHistorySpace);

  std::string rel = fmt::format("{}/{}/{}", staging, kAssetsDir, index);
  auto dst = store.dir.OpenFile(rel, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!dst) return Fail(base::ConfinedError("create", store.dir, rel, dst.error()));

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return Failf("history asset: cannot start SHA-256");
  }
  // One byte more than the space left. In that example it is 11: a file that grows during the copy
  // is caught without being read to its end.
  const int64_t budget = max_bytes - used + 1;
  int64_t copied = 0;
  std::string buf(64 * 1024, '\0');
  Status copy_status = Ok();
  while (copied < budget) {
    size_t want = static_cast<size_t>(std::min<int64_t>(buf.size(), budget - copied));
    auto n = platform::ReadSome(src->get(), buf.data(), want);
    if (!n) {
      copy_status = Fail(base::ConfinedError("read", store.root, path, n.error()));
      break;
    }
    if (*n == 0) break;
    if (auto w = platform::WriteAll(dst->get(), std::string_view(buf.data(), *n)); !w) {
      copy_status = Fail(base::ConfinedError("write", store.dir, rel, w.error()));
      break;
    }
    // Hashes the same buffer that was just written, so the recorded digest describes the copy and
    // needs no second read.
    EVP_DigestUpdate(md.get(), buf.data(), *n);
    copied += static_cast<int64_t>(*n);
  }
  struct stat after{};
  const bool after_ok = ::fstat(src->get(), &after) == 0;
  src->reset();
  if (!copy_status) return Fail(copy_status.error());
  if (::fsync(dst->get()) != 0) return Fail(base::ConfinedError("sync", store.dir, rel, errno));
  if (int err = dst->Close(); err != 0) {
    return Fail(base::ConfinedError("close", store.dir, rel, err));
  }
  // The copy counts only if the source held still: the bytes read, the size before and after and
  // the modification time must all agree. Otherwise it could mix two states of the file.
  if (!after_ok || copied != size || after.st_size != size ||
      !SameTime(before.st_mtim, after.st_mtim)) {
    return Fail(kErrAssetChanged);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &digest_len);
  // The size recorded is the number of bytes copied, which the check above has shown to equal the
  // file's size.
  return Asset{path,
               base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), digest_len)),
               copied};
}

// Removes the staging folder on every way out; after the commit it is gone and this is a no-op.
class StagingGuard {
 public:
  // Keeps a reference to the store, so the store must outlive the guard; CaptureLocked declares it
  // first for that reason.
  StagingGuard(const Store& store, std::string rel) : store_(store), rel_(std::move(rel)) {}
  ~StagingGuard() {
    internal::TopLevelChange change(store_);
    (void)store_.dir.RemoveAll(rel_);  // best effort: the capture's own error is what counts
  }
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;

 private:
  const Store& store_;
  std::string rel_;
};

// Builds the entry in a staging folder, makes it durable, trims the store and then renames the
// folder into place. The caller must hold StoreMutex. An error before the rename leaves no entry
// behind, since the guard removes the staging folder.
Result<std::string> CaptureLocked(const std::string& vault_root, std::string_view name,
                                  std::string_view body, std::string_view reason,
                                  const std::vector<std::string>& asset_paths, bool named,
                                  std::string_view given_id) {
  if (!IsValidHistoryName(name)) return Fail(kErrInvalidPath);
  Store store = TOLV_TRY(internal::OpenStore(vault_root));
  Policy policy = TOLV_TRY(internal::ReadPolicy(store));
  std::string id = given_id.empty() ? base::RandomHex(16) : std::string(given_id);

  // Only ENOENT lets the capture go on. A given id may already be in use, and an existing entry
  // must not be replaced.
  if (auto st = store.dir.Lstat(id); st) {
    return Fail(base::ConfinedError("capture", store.dir, id, EEXIST));
  } else if (st.error() != ENOENT) {
    return Fail(base::ConfinedError("stat", store.dir, id, st.error()));
  }

  // Relative to the store folder from here on.
  const std::string staging = fmt::format("{}{}", kPendingPrefix, id);
  const std::string assets_dir = fmt::format("{}/{}", staging, kAssetsDir);
  StagingGuard guard(store, staging);
  {
    internal::TopLevelChange change(store);
    // A staging folder of this id can only be left over from a process that died mid-capture.
    if (int err = store.dir.RemoveAll(staging); err != 0) {
      return Fail(base::ConfinedError("remove", store.dir, staging, err));
    }
    if (int err = store.dir.MkdirAll(assets_dir, 0700); err != 0) {
      return Fail(base::ConfinedError("create", store.dir, assets_dir, err));
    }
  }

  Entry entry;
  entry.id = id;
  entry.name = std::string(name);
  entry.reason = std::string(reason);
  entry.created = internal::NowMillis();
  entry.order = internal::NowNanos();
  entry.bytes = static_cast<int64_t>(body.size());
  entry.hash = base::Sha256Hex(body);
  entry.named = named;
  // Entries made for a cloud install start out pinned, so trimming passes them over.
  entry.pinned = reason == kReasonCloudInstall;

  // Refuses a body that alone is over the limit before it is written.
  if (entry.bytes > policy.max_bytes) return Fail(kErrHistorySpace);
  TOLV_CHECK(internal::WriteAtomic(store, fmt::format("{}/{}", staging, kBodyFile), body));

  std::set<std::string_view> seen;
  for (const std::string& path : asset_paths) {
    // A path listed twice is copied once. The set holds views into asset_paths, which stays
    // unchanged during the loop.
    if (!seen.insert(path).second) continue;
    if (IsRefusedAssetPath(path)) return Fail(kErrInvalidAsset);
    // The copy is named by its position in entry.assets: the first is assets/0, the next assets/1.
    // Skipped repeats leave no gap, because the number is the count of assets kept so far.
    Asset asset = TOLV_TRY(
        CopyAsset(store, staging, path, entry.assets.size(), entry.bytes, policy.max_bytes));
    entry.bytes += asset.size;
    if (entry.bytes > policy.max_bytes) return Fail(kErrHistorySpace);
    entry.assets.push_back(std::move(asset));
  }
  if (!entry.assets.empty()) {
    // The copies' names must be durable before the commit makes them part of an entry.
    auto dir = store.dir.OpenDir(assets_dir);
    if (!dir || ::fsync(dir->fd()) != 0) {
      return Fail(base::ConfinedError("sync", store.dir, assets_dir, dir ? errno : dir.error()));
    }
  }
  // Also syncs the staging folder, so body, assets/ and entry.json are durable before the rename.
  TOLV_CHECK(internal::WriteEntry(store, staging, &entry));

  internal::EntryList before;
  // An empty name tells Trim not to count the new entry against its item: named entries and
  // conflict copies are outside the per-file limit.
  std::string_view count_name = named ? std::string_view() : std::string_view(entry.name);
  std::string_view conflict_name;
  if (reason == kReasonConflictCopy) {
    // Taken before the rename, so the list holds only the older copies and the cleanup at the end
    // cannot remove the new one.
    before = TOLV_TRY(internal::ListEntries(store));
    conflict_name = entry.name;
    count_name = {};
  }
  // Runs while the new entry is still in staging, so it cannot be trimmed itself, and a failure
  // here means it is never committed.
  TOLV_CHECK(internal::Trim(store, policy, entry.bytes, count_name, conflict_name));

  {
    // The commit point: until this rename the entry is invisible to every listing.
    internal::TopLevelChange change(store);
    if (int err = store.dir.Rename(staging, id); err != 0) {
      return Fail(base::ConfinedError("rename", store.dir, staging, err));
    }
    change.Committed(entry);
  }
  // The rename changed the store folder, so that folder is synced before the id is reported and
  // before older copies are removed.
  if (::fsync(store.dir.fd()) != 0) {
    return Fail(base::ConfinedError("sync", store.root, kStoreDir, errno));
  }

  // The older conflict copies go only after the new one is durable. A crash in between leaves two
  // copies, not none.
  if (reason == kReasonConflictCopy) {
    for (const auto& e : before) {
      if (e->name == entry.name && e->reason == kReasonConflictCopy) {
        TOLV_CHECK(internal::RemoveEntryDir(store, e->id));
      }
    }
  }
  return id;
}

Result<std::string> CaptureEntry(const std::string& vault_root, std::string_view name,
                                 std::string_view body, std::string_view reason,
                                 const std::vector<std::string>& asset_paths, bool named,
                                 std::string_view given_id) {
  // The lock is held for the whole capture, so the id check, the trim and the rename see no other
  // capture in between.
  std::lock_guard lock(internal::StoreMutex());
  return CaptureLocked(vault_root, name, body, reason, asset_paths, named, given_id);
}

}  // namespace

Result<std::string> Capture(const std::string& vault_root, std::string_view name,
                            std::string_view body, std::string_view reason,
                            const std::vector<std::string>& asset_paths) {
  return CaptureEntry(vault_root, name, body, reason, asset_paths, false, {});
}

Result<std::string> CaptureWithID(const std::string& vault_root, std::string_view name,
                                  std::string_view body, std::string_view reason,
                                  const std::vector<std::string>& asset_paths,
                                  std::string_view id) {
  // The id becomes a folder name, so its form is checked before it is used in a path. The captures
  // without a given id draw a random one.
  if (!IsValidId(id)) return Fail(kErrInvalidId);
  return CaptureEntry(vault_root, name, body, reason, asset_paths, false, id);
}

Result<std::string> CaptureNamed(const std::string& vault_root, std::string_view name,
                                 std::string_view body, std::string_view reason,
                                 const std::vector<std::string>& asset_paths, bool named) {
  return CaptureEntry(vault_root, name, body, reason, asset_paths, named, {});
}

}  // namespace tolv::history
