/*
 * Keeps each editor buffer as one JSON file and finds it again by its name, which joins the view
 * token and the hash of the document path. VisitSyncEditorCheckpoints is the one walk over the
 * folder; reading and discarding are callbacks on it, so both share its name filter and stop at
 * its first error.
 */
#include "coordination/editor_checkpoint.h"

#include <cerrno>
#include <limits>

#include "base/hash.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "coordination/editor_errors.h"
#include "coordination/editor_registry_state.h"

namespace tolv::coordination {

Status PersistEditorCheckpoint(const std::string& root, const std::string& view,
                               const SyncEditorSnapshot& snapshot) {
  platform::ConfinedDir dir = TOLV_TRY(base::OpenConfinedRoot(root));
  // The snapshot's path is hashed as given, while the walk hashes a cleaned path, so it must
  // already be clean for the file to be found again.
  std::string name = std::string(kEditorCheckpointDir) + "/" + view + "-" +
                     base::Sha256Hex(snapshot.path) + ".json";
  // The writer's defaults are the checkpoint's: a 0600 file, missing folders made 0700.
  return base::WritePrivateFile(dir, name,
                                base::DumpJsonCompact(SyncEditorSnapshotToJson(snapshot)));
}

Status VisitSyncEditorCheckpoints(
    const std::string& root, const std::string& raw_path,
    const std::function<Status(const platform::ConfinedDir&, const std::string&, const std::string&,
                               const SyncEditorSnapshot&)>& visit) {
  std::string path = base::CleanPath(raw_path);
  platform::ConfinedDir dir = TOLV_TRY(base::OpenConfinedRoot(root));
  auto names = dir.List(kEditorCheckpointDir);
  if (!names) {
    // No folder means that no checkpoint was written yet, which counts as an empty walk.
    if (names.error() == ENOENT) return Ok();
    return Fail(base::ConfinedError("open", dir, kEditorCheckpointDir, names.error()));
  }
  std::string suffix = "-" + base::Sha256Hex(path) + ".json";
  for (const std::string& entry : *names) {
    // The suffix has 1 + 64 + 5 = 70 characters, so a matching name has exactly 134. The length
    // test is what makes the first 64 characters the whole view token.
    if (entry.size() != 64 + suffix.size() || !entry.ends_with(suffix)) continue;
    std::string rel = std::string(kEditorCheckpointDir) + "/" + entry;
    std::string text = TOLV_TRY(
        base::Confined(dir.ReadFile(rel, std::numeric_limits<size_t>::max()), "read", dir, rel));
    base::Json j = TOLV_TRY(base::ParseJson(text));
    SyncEditorSnapshot snap = TOLV_TRY(SyncEditorSnapshotFromJson(j));
    if (snap.path != path) return Fail(kErrSyncEditorCheckpointRequired);
    // The names were listed before the loop, so the callback may delete the file it is given.
    TOLV_CHECK(visit(dir, rel, entry.substr(0, 64), snap));
  }
  return Ok();
}

std::pair<std::map<std::string, std::string>, Status> ReadSyncEditorDirtyCheckpoints(
    const std::string& root, const std::string& path, const std::string& token) {
  std::map<std::string, std::string> out;
  // An empty token would otherwise match snapshots that carry no token.
  if (token.empty()) return {out, Fail(kErrSyncEditorCheckpointRequired)};
  Status st = VisitSyncEditorCheckpoints(
      root, path,
      [&](const platform::ConfinedDir&, const std::string&, const std::string& view,
          const SyncEditorSnapshot& s) -> Status {
        if (s.token == token && s.dirty) out[view] = s.content;
        return Ok();
      });
  return {std::move(out), std::move(st)};
}

Status DiscardSyncEditorCheckpoints(const std::string& root, const std::string& path,
                                    const std::vector<std::string>& tokens) {
  auto& r = internal::Reg();
  // Held for the whole walk, file access included; the walk itself takes no lock.
  std::lock_guard lk(r.mu);
  return VisitSyncEditorCheckpoints(root, path,
                                    [&](const platform::ConfinedDir& dir, const std::string& rel,
                                        const std::string&, const SyncEditorSnapshot& s) -> Status {
                                      for (const auto& t : tokens) {
                                        // Returning at the first match keeps a token listed twice
                                        // from unlinking the same file twice.
                                        if (!t.empty() && t == s.token)
                                          return base::ConfinedStatus(dir.Unlink(rel), "remove",
                                                                      dir, rel);
                                      }
                                      return Ok();
                                    });
}

}  // namespace tolv::coordination
