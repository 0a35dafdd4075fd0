// Editor checkpoints: handed-in editor buffers kept under <root>/.sync-recovery/editors/.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/confined.h"
#include "base/error.h"
#include "coordination/sync_editor_snapshot.h"

namespace tolv::coordination {

// The checkpoint folder relative to the vault's document folder.
inline constexpr const char* kEditorCheckpointDir = ".sync-recovery/editors";

// Writes or replaces the checkpoint of `view` for `snapshot.path`: the compact JSON of the
// snapshot in "<view>-<sha256 of path>.json" (0600; folders 0700), written by the atomic
// private writer, so readers see the old or the new file whole. Every name is resolved
// beneath `root`; a link on the way fails. The first error is returned.
Status PersistEditorCheckpoint(const std::string& root, const std::string& view,
                               const SyncEditorSnapshot& snapshot);

// View token -> content of every checkpoint of `path` whose token is `token` and whose dirty
// flag is set. An empty `token` fails with kErrSyncEditorCheckpointRequired; a missing folder
// gives an empty map. On an error the map gathered so far comes back with it.
std::pair<std::map<std::string, std::string>, Status> ReadSyncEditorDirtyCheckpoints(
    const std::string& root, const std::string& path, const std::string& token);

// Deletes every checkpoint of `path` whose token is one of the non-empty `tokens`. Runs under
// the registry mutex, so no poll writes a checkpoint meanwhile.
Status DiscardSyncEditorCheckpoints(const std::string& root, const std::string& path,
                                    const std::vector<std::string>& tokens);

// Calls `visit` for each checkpoint file of `path` (names "<64 chars>-<sha256 of path>.json")
// with the root handle, the file's name relative to the root, the view token from the name
// and the decoded snapshot. A file that records another path fails with
// kErrSyncEditorCheckpointRequired; read, decode and visit errors end the walk.
Status VisitSyncEditorCheckpoints(
    const std::string& root, const std::string& path,
    const std::function<Status(const platform::ConfinedDir&, const std::string&, const std::string&,
                               const SyncEditorSnapshot&)>& visit);

}  // namespace tolv::coordination
