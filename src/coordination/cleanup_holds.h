// Cleanup holds on folders, local write activity per file, and the image-cleanup generation.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/scoped_release.h"

namespace tolv::coordination {

// Holds `folder` for a wholesale removal or move: while held, no editor opens, reports or
// writes a file in or below it. Refused with kErrSyncEditorCheckpointRequired when a path in
// or below the folder has an editor view or a write in flight, or when the folder overlaps an
// existing hold (either contains the other). Raises the image-cleanup generation. The release
// may be called any number of times; only the first has an effect.
Result<base::ScopedRelease> HoldVaultCleanup(const std::string& folder);
// As HoldVaultCleanup, without raising the generation (the image review watches it itself).
Result<base::ScopedRelease> HoldImageCleanup(const std::string& folder);

// Whether a path in or below `folder` has an open editor view ("unknown" included) or a
// write in flight.
bool VaultHasActiveEditors(const std::string& folder);

// Admits one local write on the file: refused with kErrSyncEditorCheckpointRequired when the
// path is frozen (in any state) or under a cleanup hold. Takes the path lock only for the
// test. The returned release ends the write.
Result<base::ScopedRelease> BeginSyncActivity(const std::string& path);
// Whether a write admitted by BeginSyncActivity is in flight on the path.
bool HasSyncWriteActivity(const std::string& path);

// The process-wide image-cleanup generation: rises whenever an editor opens a file, a path
// lock is taken or released, a write is admitted, a vault cleanup hold is taken or a vault
// folder is removed. Lock-free; compare values only for equality.
uint64_t ImageCleanupGeneration();

}  // namespace tolv::coordination
