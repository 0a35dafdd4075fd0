// The fixed conditions of the local-history store, compared by identity with Is().
#pragma once

#include "base/error.h"

namespace tolv::history {

extern const ErrorKind kErrInvalidPolicy;        // a policy value out of range
extern const ErrorKind kErrInvalidEntry;         // a manifest that fails its checks
extern const ErrorKind kErrStorageSymlink;       // a link among the legacy history folders
extern const ErrorKind kErrInvalidPath;          // an item name that is no history name
extern const ErrorKind kErrInvalidId;            // an identifier that is not 32 hex digits
extern const ErrorKind kErrInvalidAsset;         // an asset path the store refuses
extern const ErrorKind kErrInvalidAssetFile;     // an asset that is not a regular file
extern const ErrorKind kErrAssetChanged;         // an asset changed while it was copied
extern const ErrorKind kErrConflictCopyInUse;    // the conflict copy to replace is held or pinned
extern const ErrorKind kErrHistorySpace;         // the store would exceed its byte limit
extern const ErrorKind kErrBodyChecksum;         // a body that no longer matches its hash
extern const ErrorKind kErrAssetChecksum;        // an asset copy that no longer matches
extern const ErrorKind kErrInvalidConflictCopy;  // a hold asked for an entry of another reason
extern const ErrorKind kErrRequiredForRecovery;  // removal of a pinned entry or conflict copy

}  // namespace tolv::history
