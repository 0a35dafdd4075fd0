// The editor registry: which editor views have which files open, their presence reports and
// polls, and the registry's error conditions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "coordination/editor_errors.h"
#include "coordination/sync_editor_snapshot.h"

namespace tolv::coordination {

// The presence part of a poll: ready texts per cleaned path and the presence sequence.
struct EditorPollPresence {
  std::map<std::string, std::string> ready;
  uint64_t sequence = 0;
};

// A presence report of `view` (64 hex digits): `paths` is the complete set of files it has
// open. Fails with kErrSyncEditorCheckpointRequired for a malformed view, a sequence of 2^53
// or more, or a path under a cleanup hold; with kErrSyncEditorReportStale when the view's
// last non-zero sequence is not below `sequence`. A refusal changes nothing; on success all
// ready texts of the view become empty.
Status ReportEditorPresence(const std::string& view, const std::vector<std::string>& paths,
                            uint64_t sequence = 0);

// The poll of one view: presence as in ReportEditorPresence (with ready texts), then the
// hand-in of `checkpoints` for frozen paths (each written to `root`'s checkpoint folder and
// its buffer stored), then the list of snapshots asking this view to act (empty when none).
// A refused presence changes nothing; a checkpoint that cannot be written ends the poll with
// that error, keeping what the poll had already changed.
Result<std::vector<SyncEditorSnapshot>> PollSyncEditors(
    const std::string& root, const std::string& view, const std::vector<std::string>& paths,
    const std::vector<SyncEditorSnapshot>& checkpoints,
    const std::optional<EditorPollPresence>& presence = std::nullopt);

struct SyncEditorInspection {
  int views = 0;         // number of views open on the path
  bool unknown = false;  // the view "unknown" is among them
  int64_t active = 0;    // local writes in flight
  std::string digest;    // changes with the views, their ready texts or the activity
};
// A read-only description of one path for diagnostics and change detection.
SyncEditorInspection InspectSyncEditor(const std::string& path);

// Sizes of the coordination maps restricted to paths in or below `folder` (for diagnostics
// and tests): views, ready entries, freezes, write counts, holds, view-path and cache-mark
// entries, path-lock holders and subtree locks.
struct SyncCoordinationSizes {
  size_t views = 0, ready = 0, freezes = 0, write_activity = 0, cleanup_holds = 0;
  size_t view_paths = 0, cache_marks = 0, path_holders = 0, subtree_locks = 0;
  bool operator==(const SyncCoordinationSizes&) const = default;
};
SyncCoordinationSizes SyncCoordinationSizesBelow(const std::string& folder);

}  // namespace tolv::coordination
