/*
 * Gives each vault its own web-view profile folder, leases it through a lock file, and reclaims
 * the caches of queued profiles. QueueWebviewCacheCleanup leaves a receipt; a later
 * ReclaimRemovedWebviewCaches validates it, checks that the vault is not locked, takes the lease,
 * removes the caches and only then deletes the receipt. Profile, lock file and receipt share one
 * key derived from the cleaned root, which ties them together.
 */
#include "vault/webview_profile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "base/confined.h"
#include "base/file_lock.h"
#include "base/hash.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "logging/log.h"
#include "platform/confined_dir.h"
#include "vault/vault_lock.h"

namespace tolv::vault {
namespace {

// What WebKitGTK keeps under a cache base it is given: the HTTP disk cache, the DOM cache
// storage and the offline application cache. Local storage, IndexedDB and cookies live
// beside them and are left alone.
constexpr std::array<std::string_view, 3> kCacheFolders = {"WebKitCache", "CacheStorage",
                                                           "applications"};

// Cleaning first makes "/a/vault/" and "/a/x/../vault" share one key. Changing this derivation
// would orphan existing profiles and receipts.
std::string WebviewProfileKey(const std::string& root) {
  return base::Sha256Hex(base::CleanPath(root)).substr(0, 16);
}

std::string ProfilesDir() { return base::JoinPath(base::GlobalConfigDir(), "webview2-profiles"); }
std::string ReceiptsDir() {
  return base::JoinPath(base::GlobalConfigDir(), "webview-cache-cleanup");
}

// No system call has failed where this is used, so EACCES is supplied instead of read from errno.
Error PermissionError(std::string_view op, const std::string& path) {
  return SysError(op, path, EACCES);
}

bool IsPlainDir(const struct stat& st) { return S_ISDIR(st.st_mode); }

// Removes the cache folders of `root`'s profile without leaving the profile folder: a link or
// a non-folder on the way to a cache folder is the permission error.
Status ReclaimWebviewCache(const std::string& root) {
  std::string profile = WebviewProfilePath(root);
  struct stat st{};
  // lstat looks at the profile entry itself, so a link is seen as a link. A missing profile counts
  // as success, which lets the caller delete the receipt.
  if (lstat(profile.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return Fail(SysError("lstat", profile, errno));
  }
  if (S_ISLNK(st.st_mode) || !IsPlainDir(st)) return Fail(PermissionError("reclaim", profile));
  platform::ConfinedDir dir = TOLV_TRY(base::OpenConfinedRoot(profile));
  for (std::string_view cache : kCacheFolders) {
    auto elements = base::PathElements(cache);
    std::string prefix;
    bool absent = false;
    // Checks the parents of a nested cache path: for "a/b/c" it looks at "a", then "a/b". A name
    // with a single part has no parents and skips the loop.
    for (size_t i = 0; i + 1 < elements.size() && !absent; ++i) {
      prefix = prefix.empty() ? std::string(elements[i]) : base::JoinPath(prefix, elements[i]);
      auto lead = dir.Lstat(prefix);
      if (!lead) {
        if (lead.error() == ENOENT) {
          absent = true;
          break;
        }
        return Fail(base::ConfinedError("lstat", dir, prefix, lead.error()));
      }
      if (!IsPlainDir(*lead)) return Fail(PermissionError("reclaim", dir.path() + "/" + prefix));
    }
    // The break above leaves only the inner loop; a missing parent means this cache is absent, and
    // the next one is tried.
    if (absent) continue;
    auto target = dir.Lstat(cache);
    if (!target) {
      if (target.error() == ENOENT) continue;
      return Fail(base::ConfinedError("lstat", dir, cache, target.error()));
    }
    if (!IsPlainDir(*target)) {
      return Fail(PermissionError("reclaim", dir.path() + "/" + std::string(cache)));
    }
    // A failure stops here with earlier caches already gone. A later run finds those absent, skips
    // them and carries on.
    int rc = dir.RemoveAll(cache);
    if (rc != 0) return Fail(base::ConfinedError("remove", dir, cache, rc));
  }
  return Ok();
}

}  // namespace

std::span<const std::string_view> WebviewCacheFolders() { return kCacheFolders; }

std::string WebviewProfilePath(const std::string& root) {
  return base::JoinPath(ProfilesDir(), WebviewProfileKey(root));
}

Result<base::ScopedRelease> HoldWebviewProfile(const std::string& root) {
  TOLV_CHECK(base::EnsurePrivateDir(ProfilesDir()));
  // The lock file lies beside the profile folder, so a lease works before the profile exists and
  // reclaiming never touches the lock.
  std::string path = WebviewProfilePath(root) + ".lock";
  // O_CLOEXEC keeps the descriptor from programs started with exec, and O_NOFOLLOW makes the open
  // fail if the lock file is a link.
  platform::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Fail(SysError("open", path, errno));
  auto file = std::make_shared<base::LockFile>(base::LockFile::Adopt(std::move(fd)));
  TOLV_CHECK(file->Acquire(0));  // the file closes with `file` on failure
  // The callback shares ownership of the lock file, which keeps it open after this function
  // returns until the lease is released.
  return base::ScopedRelease([file] { file->Close(); });
}

Status QueueWebviewCacheCleanup(const std::string& root) {
  std::string cleaned = base::CleanPath(root);
  // Name and content both come from the cleaned root, as the check in ReclaimRemovedWebviewCaches
  // requires.
  return base::WritePrivateFile(base::JoinPath(ReceiptsDir(), WebviewProfileKey(cleaned) + ".json"),
                                base::DumpJsonCompact(base::Json(cleaned)));
}

void ReclaimRemovedWebviewCaches() {
  std::string dir = ReceiptsDir();
  auto confined = platform::ConfinedDir::Open(dir);
  // Failures to open and to list the folder end up in one code, so a missing folder, meaning
  // nothing was queued, returns quietly and others are logged once.
  int list_err = confined ? 0 : confined.error();
  std::vector<std::string> names;
  if (confined) {
    auto listed = confined->ReadDir("");
    if (listed)
      names = std::move(*listed);
    else
      list_err = listed.error();
  }
  if (list_err == ENOENT) return;
  if (list_err != 0) {
    LOG_WARN("[storage] WebView cleanup queue unavailable (err={})",
             base::QuoteText(SysError("list", dir, list_err).message()));
    return;
  }
  for (const std::string& name : names) {
    if (!name.ends_with(".json")) continue;
    auto st = confined->Lstat(name);
    if (!st || S_ISDIR(st->st_mode)) continue;
    std::string receipt = base::JoinPath(dir, name);
    auto bytes = base::ReadPrivateFile(receipt, {.no_follow = true});
    if (!bytes) continue;
    auto parsed = base::ParseJson(*bytes);
    if (!parsed || !parsed->is_string()) continue;
    std::string root = parsed->get<std::string>();
    // Recomputing the key ties a receipt to its file name, so a receipt with another vault's path
    // is skipped. The empty test must come before root[0].
    if (root.empty() || root[0] != '/' || name != WebviewProfileKey(root) + ".json") continue;
    if (VaultLocked(root)) continue;
    // The lease is held during the removal, so a web view cannot take the profile meanwhile. It is
    // released before the result is looked at, on success and failure alike.
    auto lease = HoldWebviewProfile(root);
    if (!lease) continue;
    Status reclaimed = ReclaimWebviewCache(root);
    (*lease)();
    if (!reclaimed) {
      LOG_WARN("[storage] WebView cache cleanup deferred (profile={} err={})",
               WebviewProfileKey(root), base::QuoteText(reclaimed.error().message()));
      // The receipt stays, so the next run tries again.
      continue;
    }
    if (confined->Unlink(name) != 0) LOG_WARN("[storage] WebView cleanup receipt removal deferred");
  }
}

}  // namespace tolv::vault
