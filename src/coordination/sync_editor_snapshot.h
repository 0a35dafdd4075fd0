// SyncEditorSnapshot: the saved state of an open editor exchanged with the registry and sync.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tolv::coordination {

// One editor's state for one file. Inside the program `path` is absolute and cleaned; the
// HTTP layer converts it to and from vault-relative form.
struct SyncEditorSnapshot {
  bool dirty = false;            // the buffer holds unsaved edits
  std::string conflict_copy_id;  // set in registry replies; ignored in hand-ins
  std::string path;
  std::string token;     // the freeze token answered or announced
  std::string content;   // the editor's buffer
  std::string format;    // e.g. "sticky" for a sticky-note card
  std::string extra;     // additional editor state handed in with the buffer
  bool applied = false;  // reply: sync installed its version; hand-in: the editor reloaded

  bool operator==(const SyncEditorSnapshot&) const = default;
};

// The JSON object with keys dirty, conflict_copy_id (only when non-empty), path, token,
// content (always), format and extra (only when non-empty), applied, in that order.
base::Json SyncEditorSnapshotToJson(const SyncEditorSnapshot& s);
// Decodes an object; missing keys and nulls give zero values, unknown keys are ignored, a
// value of the wrong type is an error.
Result<SyncEditorSnapshot> SyncEditorSnapshotFromJson(const base::Json& j);

}  // namespace tolv::coordination
