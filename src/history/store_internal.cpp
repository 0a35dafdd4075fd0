#include "history/store_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/confined.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "history/errors.h"
#include "history/store.h"
#include "history/store_layout.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace tolv::history {

base::Seam<HistoryHooks>& HistorySeam() {
  // Never destroyed: a save on a background thread may still read it while the process exits.
  static auto* seam = new base::Seam<HistoryHooks>(HistoryHooks{});
  return *seam;
}

namespace internal {

namespace {

// Manifests and policies are small; anything larger is not one of ours.
constexpr size_t kMaxManifestBytes = 64 << 20;

// The listing cache. A capture lists the whole store to trim it, so reading every manifest
// each time would make captures grow with the store. The cache keeps, per store folder, the
// manifests read so far and the status of the store folder when they were read:
//   - while the folder's status is unchanged, no entry was added, removed or replaced, and the
//     cached list is the listing (manifests are rewritten only by WriteEntry, which updates it);
//   - when it changed, the folder is read again and each manifest is checked by its inode and
//     change time, so only new, replaced or rewritten manifests are read again.
// Changes this process makes at the top of the store run inside a TopLevelChange, which
// carries the cache over the change when it was current before it.
struct DirSig {
  ino_t ino = 0;
  struct timespec mtime{};
  struct timespec ctime{};
  off_t size = 0;

  friend bool operator==(const DirSig& a, const DirSig& b) {
    return a.ino == b.ino && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec &&
           a.ctime.tv_nsec == b.ctime.tv_nsec && a.size == b.size;
  }
};

DirSig SigOf(const struct stat& st) { return {st.st_ino, st.st_mtim, st.st_ctim, st.st_size}; }

struct CachedManifest {
  ino_t manifest_ino = 0;  // the manifest read, as it was then
  struct timespec manifest_ctime{};
  std::shared_ptr<const Entry> entry;
};

struct StoreCache {
  bool valid = false;  // `sorted` is the listing of the folder with status `sig`
  DirSig sig;
  std::unordered_map<std::string, CachedManifest> by_name;
  EntryList sorted;                                    // oldest first
  std::vector<TrimFacts> facts;                        // facts[i] describes sorted[i]
  std::unordered_map<std::string, uint32_t> name_ids;  // item indexes of TrimFacts::name
};

TrimFacts FactsOf(StoreCache& cache, const Entry& e) {
  TrimFacts f;
  std::copy_n(e.id.begin(), std::min(e.id.size(), f.id.size()), f.id.begin());
  f.created = e.created;
  f.bytes = e.bytes;
  f.name = cache.name_ids.try_emplace(e.name, static_cast<uint32_t>(cache.name_ids.size()))
               .first->second;
  f.named = e.named;
  f.pinned = e.pinned;
  f.conflict_copy = e.reason == kReasonConflictCopy;
  return f;
}

// The position of `entry` in the cached listing, or its size.
size_t IndexOf(const StoreCache& cache, const std::shared_ptr<const Entry>& entry) {
  return static_cast<size_t>(std::find(cache.sorted.begin(), cache.sorted.end(), entry) -
                             cache.sorted.begin());
}

bool Older(const std::shared_ptr<const Entry>& a, const std::shared_ptr<const Entry>& b) {
  return a->created != b->created ? a->created < b->created : a->order < b->order;
}

// A few vaults at most are used by one process; the cache of any other is simply rebuilt.
constexpr size_t kMaxCachedStores = 8;

StoreCache& CacheOf(const Store& store) {
  static std::map<std::pair<dev_t, ino_t>, StoreCache> caches;
  auto key = std::make_pair(store.dev, store.ino);
  auto it = caches.find(key);
  if (it == caches.end()) {
    if (caches.size() >= kMaxCachedStores) caches.clear();
    it = caches.emplace(key, StoreCache{}).first;
  }
  return it->second;
}

std::optional<DirSig> StoreSig(const Store& store) {
  struct stat st{};
  if (::fstat(store.dir.fd(), &st) != 0) return std::nullopt;
  return SigOf(st);
}

// The status of the manifest of the entry folder `name`, when that is a real folder holding a
// regular manifest (anything else is never cached, and reading it reports what is wrong).
std::optional<struct stat> ManifestStat(const Store& store, std::string_view name) {
  struct stat st{};
  std::string rel(name);
  if (::fstatat(store.dir.fd(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  rel = fmt::format("{}/{}", name, kManifestFile);
  if (::fstatat(store.dir.fd(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return st;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Drops the entry `folder` from the cached listing.
void ForgetEntry(StoreCache& cache, std::string_view folder) {
  auto it = cache.by_name.find(std::string(folder));
  if (it == cache.by_name.end()) return;
  if (size_t i = IndexOf(cache, it->second.entry); i < cache.sorted.size()) {
    cache.sorted.erase(cache.sorted.begin() + static_cast<ptrdiff_t>(i));
    cache.facts.erase(cache.facts.begin() + static_cast<ptrdiff_t>(i));
  }
  cache.by_name.erase(it);
}

std::map<std::pair<std::string, std::string>, int>& Holds() {
  static std::map<std::pair<std::string, std::string>, int> holds;
  return holds;
}

// The manifest checks shared by the listing and Read: a valid name and bytes not negative.
bool ManifestSound(const Entry& e) { return IsValidHistoryName(e.name) && e.bytes >= 0; }

// The entry-named folders of the store, in listing order.
Result<std::vector<std::string>> EntryFolders(const Store& store) {
  int fd = ::openat(store.dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(base::ConfinedError("list", store.dir, "", errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    return Fail(base::ConfinedError("list", store.dir, "", err));
  }
  std::vector<std::string> out;
  errno = 0;
  while (struct dirent* de = ::readdir(d)) {
    std::string_view name = de->d_name;
    if (IsValidId(name)) out.emplace_back(name);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return Fail(base::ConfinedError("list", store.dir, "", err));
  return out;
}

Status SysStatus(int err, std::string_view op, const platform::ConfinedDir& dir,
                 std::string_view rel) {
  return base::ConfinedStatus(err, op, dir, rel);
}

Result<int64_t> WalkLegacy(const platform::ConfinedDir& dir) {
  auto names = dir.List("");
  if (!names) {
    if (names.error() == ENOENT) return 0;
    return Fail(base::ConfinedError("list", dir, "", names.error()));
  }
  int64_t total = 0;
  for (const std::string& name : *names) {
    auto st = dir.Lstat(name);
    if (!st) {
      if (st.error() == ENOENT) continue;
      return Fail(base::ConfinedError("stat", dir, name, st.error()));
    }
    if (S_ISLNK(st->st_mode)) return Fail(kErrStorageSymlink);
    if (!S_ISDIR(st->st_mode)) {
      total += st->st_size;
      continue;
    }
    auto sub = dir.OpenDir(name);
    if (!sub) {
      if (sub.error() == ENOENT) continue;
      if (sub.error() == ELOOP) return Fail(kErrStorageSymlink);
      return Fail(base::ConfinedError("open", dir, name, sub.error()));
    }
    total += TOLV_TRY(WalkLegacy(*sub));
  }
  return total;
}

Result<int64_t> LegacyBytesOf(const platform::ConfinedDir& root, std::string_view rel) {
  auto st = root.Lstat(rel);
  if (!st) {
    if (st.error() == ENOENT) return 0;
    if (st.error() == ELOOP) return Fail(kErrStorageSymlink);
    return Fail(base::ConfinedError("stat", root, rel, st.error()));
  }
  if (S_ISLNK(st->st_mode)) return Fail(kErrStorageSymlink);
  if (!S_ISDIR(st->st_mode)) return static_cast<int64_t>(st->st_size);
  auto dir = root.OpenDir(rel);
  if (!dir) {
    if (dir.error() == ENOENT) return 0;
    if (dir.error() == ELOOP) return Fail(kErrStorageSymlink);
    return Fail(base::ConfinedError("open", root, rel, dir.error()));
  }
  return WalkLegacy(*dir);
}

}  // namespace

std::mutex& StoreMutex() {
  static std::mutex mu;
  return mu;
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             HistorySeam()->now().time_since_epoch())
      .count();
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             HistorySeam()->now().time_since_epoch())
      .count();
}

Result<Store> OpenStore(const std::string& vault_root) {
  Store store;
  store.vault_root = vault_root;
  store.root = TOLV_TRY(base::OpenConfinedRoot(vault_root));
  TOLV_CHECK(SysStatus(store.root.MkdirAll(kStoreDir, 0700), "create", store.root, kStoreDir));
  store.dir =
      TOLV_TRY(base::Confined(store.root.OpenDir(kStoreDir), "open", store.root, kStoreDir));
  struct stat st{};
  if (::fstat(store.dir.fd(), &st) != 0) {
    return Fail(base::ConfinedError("stat", store.root, kStoreDir, errno));
  }
  store.dev = st.st_dev;
  store.ino = st.st_ino;
  return store;
}

Result<Policy> ReadPolicy(const Store& store) {
  auto text = store.dir.ReadFile(kPolicyFile, kMaxManifestBytes);
  if (!text) {
    if (text.error() == ENOENT) return Policy{};
    return Fail(base::ConfinedError("read", store.dir, kPolicyFile, text.error()));
  }
  Policy policy = TOLV_TRY(DecodePolicy(*text));
  if (policy.max_bytes <= 0 || policy.days <= 0 || policy.per_file <= 0) {
    return Fail(kErrInvalidPolicy);
  }
  return policy;
}

Status WriteAtomic(const Store& store, std::string_view rel, std::string_view data, bool sync_dir) {
  // The temporary file is always `<name>.tmp`, so that readers of the store know every name
  // it may hold. A leftover one is unlinked, never opened: whatever it is (a hard link to a
  // user's file included), it is not written through.
  const std::string tmp = fmt::format("{}.tmp", rel);
  if (int err = store.dir.Unlink(tmp); err != 0 && err != ENOENT) {
    return SysStatus(err, "remove", store.dir, tmp);
  }
  auto fd = store.dir.OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return SysStatus(fd.error(), "create", store.dir, tmp);
  int err = ::fchmod(fd->get(), 0600) == 0 ? 0 : errno;  // whatever the umask
  if (err == 0) {
    if (auto w = platform::WriteAll(fd->get(), data); !w) err = w.error();
  }
  if (err == 0 && ::fsync(fd->get()) != 0) err = errno;
  if (int closed = fd->Close(); err == 0) err = closed;
  // A failed write keeps its `.tmp` file; the next write of the target replaces it.
  if (err != 0) return SysStatus(err, "write", store.dir, tmp);
  TOLV_CHECK(SysStatus(store.dir.Rename(tmp, rel), "rename", store.dir, tmp));
  if (!sync_dir) return Ok();
  const std::string parent = base::DirName(rel);
  if (parent.empty() || parent == ".") {
    return SysStatus(::fsync(store.dir.fd()) == 0 ? 0 : errno, "sync", store.dir, "");
  }
  auto dir = store.dir.OpenDir(parent);
  if (!dir) return SysStatus(dir.error(), "open", store.dir, parent);
  return SysStatus(::fsync(dir->fd()) == 0 ? 0 : errno, "sync", store.dir, parent);
}

Status WriteEntry(const Store& store, std::string_view folder, Entry* entry) {
  std::string body_rel = fmt::format("{}/{}", folder, kBodyFile);
  auto st = store.dir.Lstat(body_rel);
  if (!st) return Fail(base::ConfinedError("stat", store.dir, body_rel, st.error()));
  int64_t base_bytes = st->st_size;
  for (const Asset& a : entry->assets) base_bytes += a.size;
  // The manifest counts itself: a longer `bytes` can lengthen the text, so settle by repetition
  // (it converges in a step or two, as the number's digits grow at most once or twice).
  std::string text = EncodeEntry(*entry);
  while (base_bytes + static_cast<int64_t>(text.size()) != entry->bytes) {
    entry->bytes = base_bytes + static_cast<int64_t>(text.size());
    text = EncodeEntry(*entry);
  }
  Status written = WriteAtomic(store, fmt::format("{}/{}", folder, kManifestFile), text, true);
  // A committed entry's new manifest replaces the cached one (a staging folder has none). A
  // failed write may still have replaced the file, so the cached one is dropped then.
  StoreCache& cache = CacheOf(store);
  auto it = cache.by_name.find(std::string(folder));
  if (!written) {
    if (it != cache.by_name.end()) {
      cache.valid = false;
      cache.by_name.erase(it);
    }
    return written;
  }
  if (it != cache.by_name.end()) {
    auto st = ManifestStat(store, folder);
    auto updated = std::make_shared<const Entry>(*entry);
    if (!st || updated->created != it->second.entry->created ||
        updated->order != it->second.entry->order) {
      cache.valid = false;
      cache.by_name.erase(it);
      return Ok();
    }
    if (size_t i = IndexOf(cache, it->second.entry); i < cache.sorted.size()) {
      cache.facts[i] = FactsOf(cache, *updated);
      cache.sorted[i] = updated;
    }
    it->second = CachedManifest{st->st_ino, st->st_ctim, std::move(updated)};
  }
  return Ok();
}

namespace {

// Makes the cache of `store` its current listing.
Status Refresh(const Store& store, StoreCache& cache) {
  // Taken before the folder is read, so a change while it is read shows next time.
  std::optional<DirSig> sig = StoreSig(store);
  if (!sig) return Fail(base::ConfinedError("stat", store.root, kStoreDir, errno));
  // Names of items that are gone (moved or trimmed away) pile up in `name_ids` until the next
  // rebuild; one is forced before they outnumber the entries by far.
  const bool few_stale_names = cache.name_ids.size() <= 2 * cache.sorted.size() + 1024;
  if (cache.valid && cache.sig == *sig && few_stale_names) return Ok();

  cache.valid = false;
  std::vector<std::string> folders = TOLV_TRY(EntryFolders(store));
  std::unordered_map<std::string, CachedManifest> by_name;
  by_name.reserve(folders.size());
  EntryList out;
  out.reserve(folders.size());
  for (std::string& name : folders) {
    auto st = ManifestStat(store, name);
    auto it = cache.by_name.find(name);
    if (st && it != cache.by_name.end() && it->second.manifest_ino == st->st_ino &&
        SameTime(it->second.manifest_ctime, st->st_ctim)) {
      out.push_back(it->second.entry);
      by_name.emplace(std::move(name), std::move(it->second));
      continue;
    }
    std::string rel = fmt::format("{}/{}", name, kManifestFile);
    auto text = store.dir.ReadFile(rel, kMaxManifestBytes);
    if (!text) return Fail(base::ConfinedError("read", store.dir, rel, text.error()));
    auto entry = DecodeEntry(*text);
    if (!entry || entry->id != name || !ManifestSound(*entry)) return Fail(kErrInvalidEntry);
    auto shared = std::make_shared<const Entry>(std::move(*entry));
    out.push_back(shared);
    // A manifest that could not be looked at is simply not cached.
    if (st) by_name.emplace(std::move(name), CachedManifest{st->st_ino, st->st_ctim, shared});
  }
  std::sort(out.begin(), out.end(), Older);
  cache.by_name = std::move(by_name);
  cache.name_ids.clear();
  cache.facts.clear();
  cache.facts.reserve(out.size());
  for (const auto& e : out) cache.facts.push_back(FactsOf(cache, *e));
  cache.sorted = std::move(out);
  cache.sig = *sig;
  cache.valid = true;
  return Ok();
}

}  // namespace

Result<EntryList> ListEntries(const Store& store) {
  StoreCache& cache = CacheOf(store);
  TOLV_CHECK(Refresh(store, cache));
  return cache.sorted;
}

Result<TrimView> ListForTrim(const Store& store, std::string_view count_name,
                             std::string_view conflict_name) {
  StoreCache& cache = CacheOf(store);
  TOLV_CHECK(Refresh(store, cache));
  TrimView view;
  view.entries = cache.facts;
  view.names = static_cast<uint32_t>(cache.name_ids.size());
  auto index = [&](std::string_view name) {
    auto it = cache.name_ids.find(std::string(name));
    return it == cache.name_ids.end() ? TrimView::kNoName : it->second;
  };
  if (!count_name.empty()) {
    view.count_name = index(count_name);
    if (view.count_name == TrimView::kNoName) view.count_name = view.names++;
  }
  if (!conflict_name.empty()) view.conflict_name = index(conflict_name);
  return view;
}

TopLevelChange::TopLevelChange(const Store& store) : store_(store) {
  const StoreCache& cache = CacheOf(store);
  auto sig = StoreSig(store);
  was_current_ = cache.valid && sig && cache.sig == *sig;
}

TopLevelChange::~TopLevelChange() {
  StoreCache& cache = CacheOf(store_);
  auto sig = StoreSig(store_);
  if (was_current_ && cache.valid && sig) {
    cache.sig = *sig;
  } else {
    cache.valid = false;
  }
}

void TopLevelChange::Committed(const Entry& entry) {
  StoreCache& cache = CacheOf(store_);
  auto st = ManifestStat(store_, entry.id);
  if (!st) {
    cache.valid = false;
    return;
  }
  ForgetEntry(cache, entry.id);
  auto shared = std::make_shared<const Entry>(entry);
  auto pos = std::upper_bound(cache.sorted.begin(), cache.sorted.end(), shared, Older);
  cache.facts.insert(cache.facts.begin() + (pos - cache.sorted.begin()), FactsOf(cache, entry));
  cache.sorted.insert(pos, shared);
  cache.by_name[entry.id] = CachedManifest{st->st_ino, st->st_ctim, std::move(shared)};
}

Result<ReadEntryResult> ReadEntry(const Store& store, std::string_view id) {
  if (!IsValidId(id)) return Fail(kErrInvalidId);
  std::string rel = fmt::format("{}/{}", id, kManifestFile);
  auto text = store.dir.ReadFile(rel, kMaxManifestBytes);
  if (!text) return Fail(base::ConfinedError("read", store.dir, rel, text.error()));
  auto entry = DecodeEntry(*text);
  if (!entry || entry->id != id || !IsValidHistoryName(entry->name)) {
    return Fail(kErrInvalidEntry);
  }
  std::string body_rel = fmt::format("{}/{}", id, kBodyFile);
  auto body = base::ReadConfinedFile(store.dir, body_rel);
  if (!body) return Fail(body.error());
  if (base::Sha256Hex(*body) != entry->hash) return Fail(kErrBodyChecksum);
  return ReadEntryResult{std::move(*body), std::move(*entry)};
}

Result<int64_t> CountLegacyBytes(const Store& store) {
  int64_t versions = TOLV_TRY(LegacyBytesOf(store.root, "personal/.versions"));
  int64_t recovery = TOLV_TRY(LegacyBytesOf(store.root, ".sync-recovery"));
  return versions + recovery;
}

Status RemoveEntryDir(const Store& store, std::string_view id) {
  TopLevelChange change(store);
  // Taken out of the entries by one rename first: a removal cut short by a crash leaves a
  // staging folder, which no listing sees, never an entry with parts missing.
  const std::string doomed = fmt::format("{}{}", kPendingPrefix, id);
  TOLV_CHECK(SysStatus(store.dir.RemoveAll(doomed), "remove", store.dir, doomed));
  if (int err = store.dir.Rename(id, doomed); err != 0) {
    return SysStatus(err, "remove", store.dir, id);
  }
  // Forgotten only once it is out of the entries: a failed rename leaves it listed.
  ForgetEntry(CacheOf(store), id);
  return SysStatus(store.dir.RemoveAll(doomed), "remove", store.dir, doomed);
}

Status RemoveStaging(const Store& store, std::string_view id) {
  TopLevelChange change(store);
  const std::string staging = fmt::format("{}{}", kPendingPrefix, id);
  return SysStatus(store.dir.RemoveAll(staging), "remove", store.dir, staging);
}

int HoldCount(const std::string& vault_root, std::string_view id) {
  auto it = Holds().find({vault_root, std::string(id)});
  return it == Holds().end() ? 0 : it->second;
}

void AddHold(const std::string& vault_root, std::string_view id, int delta) {
  auto key = std::make_pair(vault_root, std::string(id));
  int& count = Holds()[key];
  count += delta;
  if (count == 0) Holds().erase(key);
}

}  // namespace internal
}  // namespace tolv::history
