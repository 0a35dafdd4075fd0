// Handlers of the history panel: an item's versions (list, preview, named save, restore,
// purge) and this device's local history as a whole (listing with its space use, attachment
// copies, retention policy, prune, remove).
#pragma once

#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::controller {

// Version ids: exactly 32 characters name a local-history entry; any other id must be a
// base-10 signed 64-bit number and names a snapshot of the version store. Item kinds are
// "doc", "whiteboard", "mindmap" and "sheet".

// GET /api/versions?kind=&path=: the item's version list.
http::HandlerFunc ListVersions(const FrontHooks* hooks);
// GET /api/version?kind=&path=&id=: {content, id, kind, path} of one version or entry.
http::HandlerFunc GetVersion(const FrontHooks* hooks);
// POST /api/version/save {kind, path, label}: keeps the current content as a named version.
http::HandlerFunc SaveVersion(const FrontHooks* hooks);
// POST /api/version/restore {kind, path, id, confirm_conflict_copy, current_hash}: writes a
// version, an entry, or (only with the confirmation and the listed hash) the conflict copy
// back. A conflict copy without the confirmation is refused with the text that asks for it.
http::HandlerFunc RestoreVersion(const FrontHooks* hooks);
// POST /api/version/purge {kind, path, id}: deletes one version, or one entry of this item.
http::HandlerFunc PurgeVersion(const FrontHooks* hooks);

// GET /api/local-history: {entries, legacy_bytes, policy, scope, used_bytes}.
http::HandlerFunc LocalHistory(const FrontHooks* hooks);
// GET /api/local-history/asset?id=&path=: the raw bytes of an entry's attachment copy, private
// and never cached, typed by sniffing that never yields a page type, with nosniff.
http::HandlerFunc LocalHistoryAsset(const FrontHooks* hooks);
// POST /api/local-history/policy {max_bytes, days, per_file}: stores the retention policy.
http::HandlerFunc ConfigureLocalHistory(const FrontHooks* hooks);
// POST /api/local-history/prune: applies the policy now.
http::HandlerFunc PruneLocalHistory(const FrontHooks* hooks);
// POST /api/local-history/remove {id}: deletes one entry (never a pinned one or a conflict
// copy).
http::HandlerFunc RemoveLocalHistory(const FrontHooks* hooks);

}  // namespace tolv::controller
