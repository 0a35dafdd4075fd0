// Sync freezes of open editors, their handed-in buffers, write permission and the automatic
// editor refresh.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tolv::coordination {

// Freezes the path under `token` (holding its path lock while testing). Succeeds when the
// path already has a freeze with this token; kErrSyncEditorCheckpointRequired when it has
// another one, when the view "unknown" is open on it, or when a local write is in flight.
Status FreezeSyncEditors(const std::string& path, const std::string& token);
// Moves the path's freeze from token `from` to `to`; nothing when it is not held under `from`.
void RetargetSyncFreeze(const std::string& path, const std::string& from, const std::string& to);
// Deletes the path's freeze when it is held under `token` and not applied.
void ReleaseSyncFreeze(const std::string& path, const std::string& token);
// Records that sync installed its version under the freeze `token`: marks it applied and keeps
// `conflict_copy_id` when given; deletes it at once when no view is open on the path. Logs
// the reload handoff for paths inside `vault_root` (when not empty), matched or not.
void AppliedSyncFreeze(const std::string& vault_root, const std::string& path,
                       const std::string& token,
                       const std::optional<std::string>& conflict_copy_id = std::nullopt);
// Deletes every freeze that is not applied.
void ReleaseUnappliedSyncFreezes();

// The handed-in buffers by view of every view open on the path. Empty when no view is open;
// kErrSyncEditorCheckpointRequired when the path has no freeze under `token`, it is applied,
// or some open view has not handed in yet.
Result<std::map<std::string, std::string>> SyncEditorBuffers(const std::string& path,
                                                             const std::string& token);
// As SyncEditorBuffers, keeping only buffers handed in with unsaved edits.
Result<std::map<std::string, std::string>> SyncEditorDirtyBuffers(const std::string& path,
                                                                  const std::string& token);
// The texts of all buffers held by the path's freeze; none when not frozen.
std::vector<std::string> SyncEditorContents(const std::string& path);
// A digest of the freeze's hand-ins, or "" when not frozen; compare within one process only.
std::string SyncEditorDigest(const std::string& path);

// Whether a local write may proceed now; the caller holds the path lock.
// kErrSyncEditorCheckpointRequired while the path is frozen in any state or under a cleanup
// hold; otherwise raises the image-cleanup generation.
Status SyncWriteAllowed(const std::string& path);

// Asks the editors of the path for a light refresh to `baseline`. Refused with
// kErrSyncEditorCheckpointRequired when no view is open, "unknown" is, a write is in flight,
// the baseline is empty, a view shows other content, or a conflict or applied freeze stands.
// Returns kErrSyncEditorCheckpointPending (keeping the automatic freeze) until every view has
// handed in its buffer; Ok once all have.
Status PrepareSyncEditorRefresh(const std::string& path, const std::string& token,
                                const std::string& baseline);
// Whether the automatic refresh `token`/`baseline` may install now;
// kErrSyncEditorCheckpointRequired otherwise.
Status SyncEditorRefreshAllowed(const std::string& path, const std::string& token,
                                const std::string& baseline);

}  // namespace tolv::coordination
