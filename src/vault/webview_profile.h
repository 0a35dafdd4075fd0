// Web-view profile folders per vault: the lease a process holds on the profile it shows, and
// the queue of profiles whose caches are reclaimed once nobody uses them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/scoped_release.h"

namespace tolv::vault {

// G/webview2-profiles/<key>, the key being 16 hex digits of the SHA-256 of the cleaned `root`:
// the web view's data and cache base for that vault.
std::string WebviewProfilePath(const std::string& root);

// Leases the profile of `root`: takes the exclusive lock of G/webview2-profiles/<key>.lock
// (folder 0700, file 0600) without waiting. Any failure is returned as it is (kErrWouldBlock
// when another holder has it) and nothing stays open.
Result<base::ScopedRelease> HoldWebviewProfile(const std::string& root);

// Queues the caches of `root`'s profile for reclamation: writes the receipt
// G/webview-cache-cleanup/<key>.json holding the cleaned root as a JSON string. Queueing
// twice leaves one receipt.
Status QueueWebviewCacheCleanup(const std::string& root);

// Works through every receipt: a receipt whose vault is open somewhere or whose profile is
// leased stays for a later run; otherwise the profile's cache folders are removed and the
// receipt deleted. A receipt that cannot be read, names no absolute path or whose name does
// not match its path is never acted on and stays. Never fails; problems are logged.
void ReclaimRemovedWebviewCaches();

// The cache folders removed inside a profile, in order; nothing else of a profile is touched.
std::span<const std::string_view> WebviewCacheFolders();

}  // namespace tolv::vault
