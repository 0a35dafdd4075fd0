/*
 * Turns changes to vault items into a bounded list of versions that can be listed, read, restored
 * and deleted. Public operations on one item first resolve its kind and path to a Versioned, whose
 * vault-relative path selects both the item's lock and its index folder. New versions pass through
 * WriteSnapshot, which stores the content, prunes the index in memory and writes it last; it takes
 * no lock itself, so its callers hold the item's. Reads follow a version's store entry, or fall
 * back to a gzip file in the item's folder. InstallVersionHistory connects this code to the vault
 * store's save, move and purge hooks.
 */
#include "history/versions.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>

#include "base/confined.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "coordination/sync_freeze.h"
#include "coordination/sync_locks.h"
#include "history/asset_refs.h"
#include "history/store.h"
#include "history/version_index.h"
#include "history/versions_internal.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "models/db.h"
#include "service/asset_library.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/lifecycle_ports.h"
#include "service/safe_path.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::history {
namespace {

using internal::ItemDir;
using internal::OpenVaultRoot;
using internal::Versioned;

// Ten minutes, 600,000,000,000 ns. The int64_t first factor makes the whole product 64-bit; plain
// int arithmetic would overflow.
constexpr int64_t kSnapshotGapNs = int64_t{10} * 60 * 1000 * 1000 * 1000;
constexpr std::string_view kLabelSpace = " \t\n\v\f\r";

// WriteSnapshot uses this reading as the version's id, so an id is also its creation time. The
// cast fixes the unit, because the tick of system_clock differs between platforms.
int64_t SystemNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A library item goes back through its library's ordinary save: the same object check,
// layout, sync checks and snapshot offer as an edit.
Status SaveAssetFile(std::string_view kind, const std::string& library_path,
                     std::string_view content) {
  const service::AssetLibrary* lib = service::AssetLibraryOf(kind);
  if (!lib) return Fail(localize::NewError("service.error.unknown_type_e9649f"));
  return lib->Save(service::VaultScope::Current(), library_path, content);
}

// One mutex per vault-relative path. The map shares ownership with its callers, so a mutex in use
// outlives its removal by ResetVersionLocks.
struct ItemLocks {
  std::mutex mu;  // held only while the map is read or filled, never across an item lock
  std::map<std::string, std::shared_ptr<std::mutex>> locks;
};
ItemLocks& Locks() {
  // Allocated once and not freed, so the map stays usable for threads still running during static
  // destruction.
  static auto* locks = new ItemLocks;
  return *locks;
}

// Strips characters of the set from both ends and leaves inner ones: "/personal/post/a.md/" with
// "/" gives "personal/post/a.md".
std::string Trim(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  // Text made up wholly of trimmed characters, or empty text, ends here; substr at npos would
  // throw.
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(chars);
  return std::string(s.substr(b, e - b + 1));
}

// The entry behind a version; none when it is gone (trimmed away by the store).
Result<bool> BundleExists(const std::string& root, const std::string& id) {
  auto read = Read(root, id);
  if (read) return true;
  // Just the not-exist error means gone. Other failures go to the caller, so an unreadable entry
  // is not mistaken for a trimmed one.
  if (Is(read.error(), base::kErrNotExist)) return false;
  return Fail(read.error());
}

std::string GzName(int64_t id) { return std::to_string(id) + ".gz"; }

// Deletes one version's content: its entry, or its gzip file. The file is a name inside the
// item's folder; a damaged index naming anything else ("../..", a sub-folder) deletes nothing.
Status RemoveVersionContent(const platform::ConfinedDir& root, const std::string& rel,
                            const VersionMeta& v) {
  // A version with a store entry is removed through the store; its file field is then not looked
  // at.
  if (!v.bundle.empty()) return Remove(vault::VaultRoot(), v.bundle);
  if (v.file.empty()) return Ok();
  // This error is not the not-exist one, so both callers treat the deletion as failed and leave
  // the version in the index.
  if (v.file == "." || v.file == ".." || v.file.find('/') != std::string::npos) {
    return Failf("invalid version file {}", v.file);
  }
  std::string file = base::JoinPath(ItemDir(rel), v.file);
  return base::ConfinedStatus(root.Unlink(file), "remove", root, file);
}

// The oldest version number `days` keep, for a clock reading `now_ns`; a span longer than the
// epoch keeps every version (and cannot overflow).
int64_t AgeCutoff(int64_t now_ns, int64_t days) {
  constexpr int64_t kDayNs = int64_t{24} * 3600 * 1000 * 1000 * 1000;
  // Compares in days before multiplying. With a clock at day 20,000, a limit of 200,000 days
  // exceeds 20,001 and returns the minimum, whereas 200,000 days in nanoseconds is about 1.7e19,
  // beyond the int64_t limit of about 9.2e18.
  if (days > now_ns / kDayNs + 1) return std::numeric_limits<int64_t>::min();
  // With the clock at day 100 and a limit of 30 days, the cut-off is day 70; a version made
  // exactly then is still kept.
  return now_ns - days * kDayNs;
}

// Drops versions whose entries the store trimmed and deletes the unnamed versions beyond the
// policy's count and age, oldest first; protected entries stay.
void PruneAutoVersions(const platform::ConfinedDir& root, const std::string& rel,
                       VersionIndex& index, int64_t now_ns) {
  const std::string vault_root = vault::VaultRoot();
  auto listed = List(vault_root);
  // Without the policy there are no limits to apply, so the index stays as it is and the caller's
  // snapshot still goes ahead.
  if (!listed) {
    LOG_WARN("[version] retention policy unavailable: {}",
             base::QuoteText(listed.error().message()));
    return;
  }
  const Policy& policy = listed->policy;
  // A listed entry exists; only the others need a read to tell "gone" from a damaged entry,
  // which keeps its version. This spares reading every body on every snapshot.
  std::set<std::string, std::less<>> listed_ids;
  for (const Entry& e : listed->entries) listed_ids.insert(e.id);
  // Named versions are dropped here too when their entry is gone. Gzip versions have no entry to
  // look up and pass through.
  std::erase_if(index.versions, [&](const VersionMeta& v) {
    if (v.bundle.empty() || listed_ids.contains(v.bundle)) return false;
    auto exists = BundleExists(vault_root, v.bundle);
    // A failed read makes this false, so the version stays.
    return exists && !*exists;
  });
  // Counted after the erase above, so versions whose content is already gone do not use up the
  // per-file allowance.
  int64_t unnamed = std::ranges::count_if(index.versions, [](const auto& v) { return !v.named; });
  const int64_t cutoff = AgeCutoff(now_ns, policy.days);
  std::vector<VersionMeta> kept;
  // Versions are appended as they are made, so this walk meets the oldest first. With per_file 2
  // and three unnamed versions inside the age limit, the first is deleted, the count falls to 2
  // and the other two stay.
  for (const VersionMeta& v : index.versions) {
    if (v.named || (unnamed <= policy.per_file && v.id >= cutoff)) {
      kept.push_back(v);
      continue;
    }
    Status removed = RemoveVersionContent(root, rel, v);
    // Content that is already missing counts as deleted, so its version leaves the index instead
    // of failing again at each snapshot.
    if (!removed && !Is(removed.error(), base::kErrNotExist)) {
      LOG_WARN("[version] retained protected history during pruning: {}",
               base::QuoteText(removed.error().message()));
      // The version stays in the index and the counter is not lowered, so it still counts toward
      // the limit for the versions after it.
      kept.push_back(v);
      continue;
    }
    --unnamed;
  }
  index.versions = std::move(kept);
}

// Takes one version of `content` (writeSnapshot): the content and the attachments it links
// to go into the local-history store first, then the index names the entry. A failed index
// write leaves an entry no version names, which the store's policy trims like any other.
Result<int64_t> WriteSnapshot(const std::string& rel, std::string_view kind,
                              std::string_view content, bool named, std::string_view label) {
  const auto hooks = VersionSeam().Get();
  // One reading serves as the new version's id and as the clock for pruning, so the new version
  // has age zero when the age limit is applied.
  const int64_t now = hooks->now_ns();
  const std::string vault_root = vault::VaultRoot();
  // Looked up before anything is written: a failure here leaves neither a folder nor a store entry
  // behind.
  auto refs = hooks->existing_asset_references(vault_root, rel, content);
  if (!refs) return Fail(refs.error());
  auto root = TOLV_TRY(OpenVaultRoot());
  std::string dir = ItemDir(rel);
  TOLV_CHECK(base::ConfinedStatus(root.MkdirAll(dir, 0755), "mkdir", root, dir));
  // Read before the capture, so a damaged index stops the snapshot before an entry is stored that
  // no version could name.
  VersionIndex index = TOLV_TRY(internal::ReadIndex(rel));
  // An empty kind leaves the recorded one in place.
  if (!kind.empty()) index.kind = std::string(kind);
  // The edit reason marks entries that belong to the index; ListVersions skips that reason when it
  // walks the store, so a version is not shown twice.
  std::string bundle = TOLV_TRY(CaptureNamed(vault_root, rel, content, kReasonEdit, *refs, named));
  // Goes at the back: MaybeSnapshot takes the last element as the newest, and pruning relies on
  // the oldest coming first. The hash is what the next offer is compared with.
  index.versions.push_back(VersionMeta{.id = now,
                                       .hash = service::HashContent(content),
                                       .size = static_cast<int64_t>(content.size()),
                                       .label = Trim(label, kLabelSpace),
                                       .named = named,
                                       .file = "",
                                       .bundle = bundle});
  // Works on the index in memory, so the single write below records both the new version and the
  // removals.
  PruneAutoVersions(root, rel, index, now);
  TOLV_CHECK(internal::WriteIndex(rel, index));
  return now;
}

// A relative path given to the move and purge operations, or "" when it must be left alone.
std::string HistoryPathArg(std::string_view p) {
  std::string s = Trim(p, "/");
  // The test is for two dots anywhere, so a plain name such as "b..md" is refused as well. "." is
  // refused because it would stand for the whole history tree, not one item.
  if (s.empty() || s == "." || s.find("..") != std::string::npos) return "";
  return s;
}

}  // namespace

namespace internal {

Result<Versioned> ResolveVersioned(std::string_view kind, std::string_view path) {
  // A document is addressed by its vault path directly, so its path is used untrimmed and
  // library_path stays empty.
  if (kind == "doc") {
    auto rel = vault::RelPath::Parse(path);
    if (!rel) return Fail(rel.error());
    return Versioned{.kind = "doc",
                     .full = service::GetDocFullPath(rel->Str()),
                     .rel = rel->Str(),
                     .library_path = ""};
  }
  for (const service::ItemKind& k : service::ItemKinds()) {
    // Chat is in the skip list, so it falls through to the unknown-type error like a kind that
    // does not exist.
    if (k.name != kind || kind == "doc" || kind == "chat") continue;
    std::string name = Trim(path, " \t\n\v\f\r");
    auto rel = vault::RelPath::Parse(name);
    if (!rel) return Fail(rel.error());
    // Folders inside a library count as entry names too: "plans/q1" has both "plans" and "q1"
    // checked.
    for (std::string_view segment : base::PathElements(rel->Str())) {
      TOLV_CHECK(service::ValidateEntryName(segment));
    }
    // The sheet "plans/q1" becomes personal/sheet/plans/q1.sheet.json under the vault root. That
    // longer path keys the history, while the short name is kept for the library's save.
    std::string full =
        base::JoinPath(vault::VaultRoot(), k.folder, rel->Str() + std::string(k.suffix));
    std::string vault_rel = VaultRelOf(full);
    // With no vault open the root is empty, VaultRelOf returns "", and the caller gets the
    // vault-not-open error.
    if (vault_rel.empty()) return Fail(models::kErrVaultNotOpen);
    return Versioned{
        .kind = std::string(kind), .full = full, .rel = vault_rel, .library_path = rel->Str()};
  }
  return Fail(localize::NewError("service.error.unknown_type_e9649f"));
}

std::shared_ptr<std::mutex> VersionItemMu(const std::string& rel) {
  ItemLocks& l = Locks();
  std::lock_guard lock(l.mu);
  // Indexing inserts a null pointer for a new path, which the next line fills while the map is
  // still locked, so two threads asking at once get the same mutex.
  auto& mu = l.locks[rel];
  if (!mu) mu = std::make_shared<std::mutex>();
  return mu;
}

Status ForceAutoSnapshot(const std::string& rel, std::string_view kind, std::string_view content) {
  // Makes a damaged index fail before WriteSnapshot looks up attachments or creates the item's
  // folder.
  TOLV_CHECK(ReadIndex(rel));
  return AsStatus(WriteSnapshot(rel, kind, content, false, ""));
}

// Call this without the item's version lock: the save can offer a snapshot, and MaybeSnapshot
// would then lock the same non-recursive mutex.
Status SaveItem(const Versioned& item, std::string_view content) {
  if (item.kind == "doc") {
    auto rel = vault::RelPath::Parse(item.rel);
    if (!rel) return Fail(rel.error());
    return service::SaveDoc(service::VaultScope::Current(), *rel, content);
  }
  return SaveAssetFile(item.kind, item.library_path, content);
}

Result<std::string> ReadItemFile(const Versioned& item) {
  auto root = TOLV_TRY(OpenVaultRoot());
  return base::ReadConfinedFile(root, item.rel);
}

}  // namespace internal

base::Seam<VersionHooks>& VersionSeam() {
  static auto* seam = new base::Seam<VersionHooks>(VersionHooks{
      .now_ns = SystemNowNs,
      .existing_asset_references = ExistingAssetReferences,
  });
  return *seam;
}

std::string VaultRelOf(std::string_view full_path) {
  std::string root = vault::VaultRoot();
  if (root.empty() || full_path.empty()) return "";
  std::string clean_root = base::CleanPath(root);
  std::string clean = base::CleanPath(full_path);
  if (clean == clean_root) return "";
  // The trailing slash keeps siblings out: with root "/v", the path "/v2/a.md" does not match
  // "/v/". A root of "/" already ends in one, and adding another would match nothing.
  std::string prefix = clean_root == "/" ? "/" : clean_root + "/";
  if (!clean.starts_with(prefix)) return "";
  std::string rel = clean.substr(prefix.size());
  if (rel == ".." || rel.starts_with("../")) return "";
  return rel;
}

void MaybeSnapshot(std::string_view kind, const std::string& full_path, std::string_view content) {
  std::string rel = VaultRelOf(full_path);
  if (content.empty() || rel.empty()) return;
  // Declared before the guard so that it is destroyed after it; the mutex must outlive its unlock
  // even if the map is cleared meanwhile.
  auto mu = internal::VersionItemMu(rel);
  std::lock_guard lock(*mu);
  auto index = internal::ReadIndex(rel);
  if (!index) {
    LOG_WARN("[version] read index failed ({}): {}", base::PathKey(rel),
             base::QuoteText(base::KeyPathIn(index.error().message(), rel)));
    return;
  }
  if (!index->versions.empty()) {
    const VersionMeta& latest = index->versions.back();
    // Compared with the newest version alone, so content that returns to an older state is kept
    // again.
    if (latest.hash == service::HashContent(content)) return;
    // The id is the creation time. A gap of exactly ten minutes is enough; if the clock was set
    // back the difference is negative and the offer is dropped.
    if (VersionSeam()->now_ns() - latest.id < kSnapshotGapNs) return;
  }
  auto taken = WriteSnapshot(rel, kind, content, false, "");
  if (!taken)
    LOG_WARN("[version] snapshot failed ({}): {}", base::PathKey(rel),
             base::QuoteText(base::KeyPathIn(taken.error().message(), rel)));
}

Status SaveNamedVersion(std::string_view kind, std::string_view path, std::string_view label) {
  auto item = TOLV_TRY(internal::ResolveVersioned(kind, path));
  // Read before the lock is taken. A missing file fails here, before any history folder is
  // created.
  auto current = internal::ReadItemFile(item);
  if (!current) {
    return Fail(
        localize::Errorf("service.error.failed_to_read_current_content_w_b76b66", current.error()));
  }
  auto mu = internal::VersionItemMu(item.rel);
  std::lock_guard lock(*mu);
  return internal::AsStatus(WriteSnapshot(item.rel, item.kind, *current, true, label));
}

Result<VersionList> ListVersions(std::string_view kind, std::string_view path) {
  auto item = TOLV_TRY(internal::ResolveVersioned(kind, path));
  auto root = TOLV_TRY(OpenVaultRoot());
  VersionList list;
  // A failed lookup leaves current unset and the listing goes on, so the history of a deleted item
  // can still be shown.
  if (auto st = root.Lstat(item.rel); st) {
    // The time is joined from two fields: 5 s and 250,000,000 ns give 5250 ms.
    list.current =
        CurrentInfo{.hash = "",
                    .size = static_cast<int64_t>(st->st_size),
                    .mtime = int64_t{st->st_mtim.tv_sec} * 1000 + st->st_mtim.tv_nsec / 1000000};
  }
  VersionIndex index;
  {
    // The lock covers just the index read; the slower store reads below work on the copy.
    auto mu = internal::VersionItemMu(item.rel);
    std::lock_guard lock(*mu);
    index = TOLV_TRY(internal::ReadIndex(item.rel));
  }
  const std::string vault_root = vault::VaultRoot();
  for (auto it = index.versions.rbegin(); it != index.versions.rend(); ++it) {
    if (!it->bundle.empty()) {
      auto exists = TOLV_TRY(BundleExists(vault_root, it->bundle));
      // The index may still name an entry the store has trimmed. It is hidden here and leaves the
      // index at the next pruning.
      if (!exists) continue;
    }
    list.versions.push_back(VersionInfo{.conflict_copy = false,
                                        .id = std::to_string(it->id),
                                        .ts = it->id / 1000000,
                                        .size = it->size,
                                        .label = it->label,
                                        .named = it->named});
  }
  auto listed = TOLV_TRY(List(vault_root));
  bool conflict_listed = false;
  // Walks from the back and keeps the first conflict copy it meets for this item, so one conflict
  // copy at most is shown.
  for (auto it = listed.entries.rbegin(); it != listed.entries.rend(); ++it) {
    const Entry& e = *it;
    if (e.name != item.rel || e.reason == kReasonEdit) continue;
    bool conflict = e.reason == kReasonConflictCopy;
    if (conflict && conflict_listed) continue;
    conflict_listed = conflict_listed || conflict;
    list.versions.push_back(
        VersionInfo{.conflict_copy = conflict,
                    .id = e.id,
                    .ts = e.created,
                    .size = e.bytes,
                    .label = conflict ? "最近一次冲突前的本机副本" : "云端更新前的本地副本",
                    .named = e.named});
  }
  // The hash costs a full read of the file, so it is computed just when a conflict copy is there
  // to compare it with.
  if (conflict_listed && list.current) {
    std::string text = TOLV_TRY(internal::ReadItemFile(item));
    list.current->hash = service::HashContent(text);
  }
  // Joins the two sources by time. Being stable, the sort leaves index versions ahead of store
  // entries of the same millisecond.
  std::stable_sort(list.versions.begin(), list.versions.end(),
                   [](const VersionInfo& a, const VersionInfo& b) { return a.ts > b.ts; });
  return list;
}

Result<std::string> GetVersion(std::string_view kind, std::string_view path, int64_t id) {
  auto item = TOLV_TRY(internal::ResolveVersioned(kind, path));
  VersionIndex index = TOLV_TRY(internal::ReadIndex(item.rel));
  for (const VersionMeta& v : index.versions) {
    // The true argument asks for preview links, so reading a version writes no attachment copies
    // into the vault.
    if (v.id == id && !v.bundle.empty()) return internal::HistoryBundleContent(v.bundle, true);
  }
  auto root = OpenVaultRoot();
  // The file name is built from the number, not taken from the index. An id that matches no
  // version therefore ends as a failed read of a missing file.
  Result<std::string> content =
      root ? internal::GunzipFile(*root, base::JoinPath(ItemDir(item.rel), GzName(id)))
           : Result<std::string>(Fail(root.error()));
  if (!content) {
    return Fail(localize::Errorf("service.error.failed_to_read_version_w_c4abf7", content.error()));
  }
  return content;
}

Status RestoreVersion(std::string_view kind, std::string_view path, int64_t id) {
  auto item = TOLV_TRY(internal::ResolveVersioned(kind, path));
  VersionIndex index = TOLV_TRY(internal::ReadIndex(item.rel));
  std::string bundle;
  for (const VersionMeta& v : index.versions) {
    if (v.id == id) {
      bundle = v.bundle;
      break;
    }
  }
  const std::string vault_root = vault::VaultRoot();
  std::string content;
  // The pin keeps the pre-restore snapshot's trim from deleting the entry being restored.
  std::optional<base::ScopedRelease> unpin;
  if (!bundle.empty()) {
    // Order matters from here on: pin the entry, prove it readable, keep the current content, and
    // then write. A broken entry thus fails before the item or its history changes.
    TOLV_CHECK(SetPinned(vault_root, bundle, true));
    // Runs on each way out, including the early error returns, so the pin does not outlast the
    // restore. The captures are copies.
    unpin.emplace([vault_root, bundle] { (void)Release(vault_root, bundle); });
    TOLV_CHECK(Read(vault_root, bundle));
  } else {
    // Loaded in full now, because the snapshot below may prune this very gzip file.
    content = TOLV_TRY(GetVersion(kind, path, id));
  }
  auto current = internal::ReadItemFile(item);
  // A missing or empty file offers nothing to keep, so the restore goes straight to the save.
  if (current && !current->empty()) {
    // The lock ends with this block, before SaveItem, whose save may take it again for its own
    // snapshot offer.
    auto mu = internal::VersionItemMu(item.rel);
    std::lock_guard lock(*mu);
    if (auto st = internal::ForceAutoSnapshot(item.rel, item.kind, *current); !st) {
      LOG_WARN("[version] pre-restore snapshot failed ({}): {}", base::PathKey(item.rel),
               base::QuoteText(base::KeyPathIn(st.error().message(), item.rel)));
      // Without a copy of the current content the restore stops, so the item is not overwritten.
      return st;
    }
  }
  // Done after the snapshot because this form writes attachment copies into the vault.
  if (!bundle.empty()) content = TOLV_TRY(internal::HistoryBundleContent(bundle, false));
  return internal::SaveItem(item, content);
}

Status PurgeOneVersion(std::string_view kind, std::string_view path, int64_t id) {
  auto item = TOLV_TRY(internal::ResolveVersioned(kind, path));
  auto mu = internal::VersionItemMu(item.rel);
  std::lock_guard lock(*mu);
  VersionIndex index = TOLV_TRY(internal::ReadIndex(item.rel));
  auto root = TOLV_TRY(OpenVaultRoot());
  bool matched = false;
  for (const VersionMeta& v : index.versions) {
    if (v.id != id) continue;
    matched = true;
    // Content goes first and the index last. If the deletion fails, the index still names the
    // version and the purge can be tried again.
    Status removed = RemoveVersionContent(root, item.rel, v);
    if (!removed && !Is(removed.error(), base::kErrNotExist)) {
      LOG_WARN("[version] remove blob failed ({}): {}", base::PathKey(v.file),
               base::QuoteText(base::KeyPathIn(removed.error().message(), v.file)));
      return removed;
    }
  }
  // Nothing has been changed at this point when the id is unknown.
  if (!matched) return Fail(localize::NewError("service.error.version_does_not_exist_313191"));
  std::erase_if(index.versions, [id](const VersionMeta& v) { return v.id == id; });
  return internal::WriteIndex(item.rel, index);
}

void MoveVersions(std::string_view old_rel, std::string_view new_rel) {
  std::string from = HistoryPathArg(old_rel), to = HistoryPathArg(new_rel);
  if (from.empty() || to.empty() || from == to) return;
  const std::string vault_root = vault::VaultRoot();
  // Moves the names on the store's entries, which ListVersions matches against the item's path. A
  // failure is logged and the index folder is still moved.
  if (auto moved = Move(vault_root, from, to); !moved)
    LOG_WARN("[version] recovery association move failed: {}",
             base::QuoteText(moved.error().message()));
  auto root = OpenVaultRoot();
  if (!root) {
    LOG_WARN("[version] move history failed ({}→{}): {}", base::PathKey(from), base::PathKey(to),
             base::QuoteText(base::KeyPathIn(root.error().message(), from)));
    return;
  }
  if (!root->Lstat(ItemDir(from))) return;
  if (root->Lstat(ItemDir(to))) {
    LOG_INFO("[version] move target exists, leaving history at {}", base::PathKey(from));
    return;
  }
  // Rename needs the target's parent folder to exist. If creating it fails, the rename is still
  // tried and logs its own error.
  std::string parent = base::DirName(ItemDir(to));
  if (auto st = base::ConfinedStatus(root->MkdirAll(parent, 0755), "mkdir", *root, parent); !st)
    LOG_WARN("[version] move mkdir failed ({}): {}", base::PathKey(to),
             base::QuoteText(base::KeyPathIn(st.error().message(), to)));
  // One rename carries the whole folder, so moving a directory's history takes the items below it
  // along.
  if (auto st = base::ConfinedStatus(root->Rename(ItemDir(from), ItemDir(to)), "rename", *root,
                                     ItemDir(from));
      !st)
    LOG_WARN("[version] move history failed ({}→{}): {}", base::PathKey(from), base::PathKey(to),
             base::QuoteText(base::KeyPathIn(st.error().message(), from)));
}

void MoveVersionsAbs(std::string_view old_full, std::string_view new_full) {
  // A path outside the vault becomes "", which MoveVersions ignores.
  MoveVersions(VaultRelOf(old_full), VaultRelOf(new_full));
}

void PurgeVersions(std::string_view rel) {
  std::string path = HistoryPathArg(rel);
  // An empty result means a refused path; without this return the removal would reach beyond one
  // item.
  if (path.empty()) return;
  auto root = OpenVaultRoot();
  // Removes the index folder with its gzip files and nested histories; no call is made to the
  // local-history store here.
  Status st =
      root ? base::ConfinedStatus(root->RemoveAll(ItemDir(path)), "remove", *root, ItemDir(path))
           : Status(Fail(root.error()));
  if (!st)
    LOG_WARN("[version] purge history failed ({}): {}", base::PathKey(path),
             base::QuoteText(base::KeyPathIn(st.error().message(), path)));
}

void ResetVersionLocks() {
  ItemLocks& l = Locks();
  std::lock_guard lock(l.mu);
  // A thread still holding an old mutex keeps it alive, but later callers get a new one and are
  // not excluded by it. Call this when no history operation is running.
  l.locks.clear();
}

void InstallVersionHistory() {
  // The offered bytes are those from before the save, so the history holds what the save replaced.
  service::SnapshotSeam().Set(
      &service::SnapshotHooks::offer,
      [](std::string_view kind, const std::string& full_path, std::string_view old_bytes) {
        MaybeSnapshot(kind, full_path, old_bytes);
      });
  service::SnapshotSeam().Set(
      &service::SnapshotHooks::move,
      [](std::string_view old_rel, std::string_view new_rel) { MoveVersions(old_rel, new_rel); });
  service::SnapshotSeam().Set(&service::SnapshotHooks::purge,
                              [](std::string_view rel) { PurgeVersions(rel); });
  service::Ports().Set(&service::LifecyclePorts::reset_version_locks, ResetVersionLocks);
}

}  // namespace tolv::history
