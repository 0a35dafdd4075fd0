/*
 * Gives the three coordination error kinds their single definition, so callers that match by
 * identity share one object.
 */
#include "coordination/editor_errors.h"

namespace tolv::coordination {

const ErrorKind kErrSyncEditorCheckpointRequired{"sync_editor_checkpoint_required"};
const ErrorKind kErrSyncEditorCheckpointPending{"sync_editor_checkpoint_pending"};
const ErrorKind kErrSyncEditorReportStale{"sync_editor_report_stale"};

}  // namespace tolv::coordination
