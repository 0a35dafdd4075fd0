// The error conditions that editor coordination reports to its callers, by identity.
#pragma once

#include "base/error.h"

namespace tolv::coordination {

// The request cannot be granted now: a freeze or cleanup is in the way, a buffer is missing,
// or an identity is malformed.
extern const ErrorKind kErrSyncEditorCheckpointRequired;  // "sync_editor_checkpoint_required"
// An automatic refresh is waiting for the editors' buffers.
extern const ErrorKind kErrSyncEditorCheckpointPending;  // "sync_editor_checkpoint_pending"
// A presence report or poll carries a sequence not above the last accepted one.
extern const ErrorKind kErrSyncEditorReportStale;  // "sync_editor_report_stale"

}  // namespace tolv::coordination
