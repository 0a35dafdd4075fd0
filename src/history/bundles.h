// History bundles (local-history entries seen as restorable states of one item): preview,
// restore, and the restore of the local copy kept in a sync conflict.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace tolv::history {

// Refusals of the restores; their texts reach the front end, which translates them.
extern const ErrorKind kErrConfirmConflictCopy;  // a conflict copy given to RestoreLocalBundle
extern const ErrorKind kErrConflictCopyStale;    // not this item's conflict copy, or a bad hash
extern const ErrorKind kErrEditorNotReady;       // an editor did not hand in within 10 seconds
extern const ErrorKind kErrUnsavedEdits;         // an editor handed in unsaved edits
extern const ErrorKind kErrVaultChanged;         // the vault is changing or has changed
extern const ErrorKind kErrCurrentChanged;       // the file no longer has the expected hash

// The content of entry `id` of the item (kind and path as ListVersions takes them) for a
// preview: links to the entry's attachment copies point at the history asset route.
// "history belongs to another file" when the entry is another item's.
Result<std::string> LocalBundleContent(std::string_view kind, std::string_view path,
                                       const std::string& id);

// Writes entry `id` back through the item's ordinary save after keeping the current content
// as a version; its attachments are restored under personal/attachments/restored/. A conflict
// copy is refused: it is restored only through RestoreConflictCopy.
Status RestoreLocalBundle(std::string_view kind, std::string_view path, const std::string& id);

// Writes the conflict copy `id` over the item when the user chose the local copy. The file's
// editors are frozen first and must hand in their buffers within 10 seconds without unsaved
// edits; the file must still hash to `expected_hash` (the hash the version list gave) before
// and after the copy is prepared. On success the freeze is marked applied so the editors
// reload. A failure leaves the file as it was.
Status RestoreConflictCopy(const Context& ctx, std::string_view kind, std::string_view path,
                           const std::string& id, const std::string& expected_hash);

}  // namespace tolv::history
