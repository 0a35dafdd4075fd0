/*
 * Rebuilds an item's content from a history entry, for showing or for writing back. Both uses go
 * through HistoryBundleContent, which maps each attachment of the entry to a new address and
 * rewrites the body's links: a preview points them at a route and writes nothing, a restore first
 * places copies in the vault. An ordinary restore pins the entry, snapshots the current content
 * and saves through the item's own save. Restoring a conflict copy writes the file directly
 * instead, so it freezes the editors, takes the switch and path locks, and compares the file's
 * hash before and after the preparation.
 */
#include "history/bundles.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include "base/confined.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/scoped_release.h"
#include "base/text_format.h"
#include "coordination/editor_checkpoint.h"
#include "coordination/editor_errors.h"
#include "coordination/sync_freeze.h"
#include "coordination/sync_locks.h"
#include "history/link_rewrite.h"
#include "history/store.h"
#include "history/versions_internal.h"
#include "logging/log.h"
#include "platform/fd_io.h"
#include "service/documents.h"
#include "service/vault_scope.h"
#include "service/vault_switch.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::history {
namespace {

using internal::Versioned;

constexpr std::string_view kRestoredDir = "personal/attachments/restored/";
constexpr std::string_view kRestoredLink = "/attachments/restored/";
constexpr std::string_view kPreviewRoute = "/api/local-history/asset?id=";
constexpr auto kEditorWait = std::chrono::seconds(10);
constexpr auto kEditorTick = std::chrono::milliseconds(100);

const ErrorKind kErrOtherFile{"history belongs to another file"};
const ErrorKind kErrAssetOccupied{"restored asset path is occupied"};

// The extension of a path's last element, from its last "." ("" without one).
std::string Extension(std::string_view path) {
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken.
  // "x/a.tar.gz" gives ".gz"; a dot in a folder name is never looked at.
  std::string_view base = path.substr(path.rfind('/') + 1);
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? "" : std::string(base.substr(dot));
}

// Writes the copy of one attachment at its content-addressed place, once: a file already
// there with the same bytes is the earlier restore's copy.
Status PlaceRestoredAsset(const platform::ConfinedDir& root, const std::string& rel,
                          std::string_view bytes, const std::string& hash) {
  std::string dir = base::DirName(rel);
  TOLV_CHECK(base::ConfinedStatus(root.MkdirAll(dir, 0755), "mkdir", root, dir));
  // O_EXCL lets the creation itself decide whether the place is free, so an existing file is never
  // opened for writing or truncated.
  auto fd = root.OpenFile(rel, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd && fd.error() == EEXIST) {
    std::string existing = TOLV_TRY(base::ReadConfinedFile(root, rel));
    // The content is hashed again because the name alone does not prove what the file holds now;
    // other bytes at the place stop the restore and are not overwritten.
    if (service::HashContent(existing) == hash) return Ok();
    return Fail(kErrAssetOccupied);
  }
  if (!fd) return Fail(base::ConfinedError("create", root, rel, fd.error()));
  int err = 0;
  if (auto w = platform::WriteAll(fd->get(), bytes); !w) err = w.error();
  if (err == 0 && ::fsync(fd->get()) != 0) err = errno;
  // Close runs even after a failed write, and its error counts only when there was no earlier one,
  // so the first cause is reported.
  if (int c = fd->Close(); err == 0) err = c;
  if (err != 0) {
    (void)root.Unlink(rel);  // a partial copy must not pass for a restored one later
    return Fail(base::ConfinedError("write", root, rel, err));
  }
  return Ok();
}

std::string FreezeToken() {
  static constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string bytes = base::RandomBytes(26);
  std::string token;
  // 256 is a multiple of 32, so the remainder favours no letter. Each of the 26 characters carries
  // 5 random bits, 130 in all.
  for (unsigned char b : bytes) token += kBase32[b % 32];
  return token;
}

Result<std::string> CurrentHash(const Versioned& item) {
  std::string text = TOLV_TRY(internal::ReadItemFile(item));
  return service::HashContent(text);
}

}  // namespace

const ErrorKind kErrConfirmConflictCopy{"请先确认是否用本机副本覆盖云端"};
const ErrorKind kErrConflictCopyStale{"本机副本或当前内容已变化，请重新查看"};
const ErrorKind kErrEditorNotReady{"编辑窗口尚未就绪，请保存并关闭其他编辑窗口后重试"};
const ErrorKind kErrUnsavedEdits{"文档还有未保存的编辑，请保存后重试"};
const ErrorKind kErrVaultChanged{"仓库已切换，请重新查看"};
const ErrorKind kErrCurrentChanged{"当前内容已变化，请重新查看"};

namespace internal {

Result<std::string> HistoryBundleContent(const std::string& id, bool preview) {
  const std::string vault_root = vault::VaultRoot();
  auto [body, entry] = TOLV_TRY(Read(vault_root, id));
  // Relative links were written against where the item stood when it was captured.
  const std::string& base_path = entry.source_name.empty() ? entry.name : entry.source_name;
  auto root = TOLV_TRY(base::OpenConfinedRoot(vault_root));
  LinkMap links;
  for (const Asset& asset : entry.assets) {
    if (preview) {
      // The link carries the attachment's original path, escaped, and no bytes are read for it.
      links.insert_or_assign(asset.path, std::string(kPreviewRoute) + QueryEscape(id) +
                                             "&path=" + QueryEscape(asset.path));
      continue;
    }
    std::string bytes = TOLV_TRY(AssetBytes(vault_root, id, asset.path));
    // Hash plus extension means equal bytes with the same extension share one file, however many
    // entries hold them.
    std::string name = asset.hash + Extension(asset.path);
    TOLV_CHECK(PlaceRestoredAsset(root, std::string(kRestoredDir) + name, bytes, asset.hash));
    links.insert_or_assign(asset.path, std::string(kRestoredLink) + name);
  }
  return RewriteBodyLinks(body, entry.name, base_path, links);
}

}  // namespace internal

Result<std::string> LocalBundleContent(std::string_view kind, std::string_view path,
                                       const std::string& id) {
  Versioned item = TOLV_TRY(internal::ResolveVersioned(kind, path));
  auto read = TOLV_TRY(Read(vault::VaultRoot(), id));
  // The id alone would open an entry of another item, so the entry's recorded name must match the
  // resolved item.
  if (read.entry.name != item.rel) return Fail(kErrOtherFile);
  return internal::HistoryBundleContent(id, true);
}

Status RestoreLocalBundle(std::string_view kind, std::string_view path, const std::string& id) {
  Versioned item = TOLV_TRY(internal::ResolveVersioned(kind, path));
  const std::string vault_root = vault::VaultRoot();
  auto read = TOLV_TRY(Read(vault_root, id));
  if (read.entry.name != item.rel) return Fail(kErrOtherFile);
  if (read.entry.reason == kReasonConflictCopy) return Fail(kErrConfirmConflictCopy);
  // Pinned for the restore, so the snapshot's trim below cannot take the entry away.
  TOLV_CHECK(SetPinned(vault_root, id, true));
  // Puts back the pin state read before the restore, on every way out, so an entry that was pinned
  // already stays pinned.
  base::ScopedRelease repin(
      [vault_root, id, was = read.entry.pinned] { (void)SetPinned(vault_root, id, was); });
  auto current = internal::ReadItemFile(item);
  // A missing file is no obstacle: there is nothing to keep, and the restore brings the item back.
  // Other read errors stop here, before anything is overwritten unsaved.
  if (!current && !Is(current.error(), base::kErrNotExist)) return Fail(current.error());
  if (current) {
    auto mu = internal::VersionItemMu(item.rel);
    // The item's lock covers only the snapshot and is dropped at the end of this block, before
    // SaveItem runs.
    std::lock_guard lock(*mu);
    TOLV_CHECK(internal::ForceAutoSnapshot(item.rel, item.kind, *current));
  }
  std::string content = TOLV_TRY(internal::HistoryBundleContent(id, false));
  return internal::SaveItem(item, content);
}

Status RestoreConflictCopy(const Context& ctx, std::string_view kind, std::string_view path,
                           const std::string& id, const std::string& expected_hash) {
  Versioned item = TOLV_TRY(internal::ResolveVersioned(kind, path));
  const std::string vault_root = vault::VaultRoot();
  auto read = TOLV_TRY(Read(vault_root, id));
  if (read.entry.name != item.rel || read.entry.reason != kReasonConflictCopy ||
      expected_hash.size() != 64)
    return Fail(kErrConflictCopyStale);

  const std::string token = FreezeToken();
  // The freeze comes before the wait, and the same token ties together the buffers handed in, the
  // applied mark and the discarded checkpoints.
  TOLV_CHECK(coordination::FreezeSyncEditors(item.full, token));
  // Keeps a freeze that was marked applied; drops it otherwise.
  base::ScopedRelease unfreeze(
      [full = item.full, token] { coordination::ReleaseSyncFreeze(full, token); });

  const auto wait_end = std::chrono::steady_clock::now() + kEditorWait;
  std::map<std::string, std::string> dirty;
  for (;;) {
    // An error here counts as "not ready yet" and is tried again until the deadline; an empty map
    // means that no editor has unsaved edits.
    auto buffers = coordination::SyncEditorDirtyBuffers(item.full, token);
    if (buffers) {
      dirty = std::move(*buffers);
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= wait_end || ctx.Done()) return Fail(kErrEditorNotReady);
    // The last pause is cut to the time left: with 40 ms to go it waits 40 ms, not a full tick.
    auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait_end - now);
    (void)ctx.WaitFor(std::min<std::chrono::steady_clock::duration>(kEditorTick, left));
  }
  if (!dirty.empty()) return Fail(kErrUnsavedEdits);

  // Tries the lock and does not wait for it, so a running vault switch refuses the restore at
  // once.
  std::unique_lock switch_lock(service::VaultSwitchMu(), std::try_to_lock);
  if (!switch_lock.owns_lock()) return Fail(kErrVaultChanged);
  // Guards are undone in reverse order: first the hold taken below, then this path lock, then the
  // switch lock, and the freeze last.
  base::ScopedRelease unlock = coordination::LockSyncPath(item.full);
  // The root was read before a wait of up to ten seconds, so a switch may have finished meanwhile.
  // From here the switch lock keeps it fixed.
  if (vault::VaultRoot() != vault_root) return Fail(kErrVaultChanged);
  if (TOLV_TRY(CurrentHash(item)) != expected_hash) return Fail(kErrCurrentChanged);

  // Held so that a conflict copy sync captures meanwhile cannot replace this one.
  auto release_hold = TOLV_TRY(HoldConflictCopy(vault_root, id));
  base::ScopedRelease unhold(std::move(release_hold));
  {
    std::string current = TOLV_TRY(internal::ReadItemFile(item));
    auto mu = internal::VersionItemMu(item.rel);
    std::lock_guard lock(*mu);
    TOLV_CHECK(internal::ForceAutoSnapshot(item.rel, item.kind, current));
  }
  std::string content = TOLV_TRY(internal::HistoryBundleContent(id, false));
  // Asks the editors again, since something may have been typed while the snapshot and the
  // attachment copies were made. An error now refuses at once, without another wait.
  auto again = coordination::SyncEditorDirtyBuffers(item.full, token);
  if (!again || !again->empty()) return Fail(coordination::kErrSyncEditorCheckpointRequired);
  if (TOLV_TRY(CurrentHash(item)) != expected_hash) return Fail(kErrCurrentChanged);
  // The last point at which a cancelled request can stop; past it the file is written.
  TOLV_CHECK(ctx.Check());

  auto root = TOLV_TRY(base::OpenConfinedRoot(vault_root));
  TOLV_CHECK(base::WritePrivateFile(root, item.rel, content));
  // Has to happen before the guard above releases the freeze, or the editors would be let go
  // without being told to reload.
  coordination::AppliedSyncFreeze(vault_root, item.full, token);
  // The new content is already on disk, so a failure to discard is logged and does not fail the
  // restore.
  if (auto st = coordination::DiscardSyncEditorCheckpoints(vault_root, item.full, {token}); !st)
    LOG_WARN("[version] discard editor checkpoints failed ({}): {}", base::PathKey(item.rel),
             base::QuoteText(base::KeyPathIn(st.error().message(), item.rel)));
  // The direct write did not pass through SaveItem, so the document index is brought up to date
  // here. Sticky cards and other kinds skip it.
  if (item.kind == "doc" && !item.rel.starts_with("personal/sticky/")) {
    auto rel = vault::RelPath::Parse(item.rel);
    if (!rel) return Fail(rel.error());
    return internal::AsStatus(service::EnsureDocIndexed(service::VaultScope::Current(), *rel));
  }
  return Ok();
}

}  // namespace tolv::history
