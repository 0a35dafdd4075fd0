/*
 * Defines the error kinds that callers test for with Is(). Matching goes by identity, so a second
 * object with the same text would not match. The capture tests compare some of these texts
 * literally, so rewording one can break them.
 */
#include "history/errors.h"

namespace tolv::history {

// The extern declarations in errors.h give these constants external linkage; without that include
// they would be private to this file.
const ErrorKind kErrInvalidPolicy{"invalid history policy"};
const ErrorKind kErrInvalidEntry{"invalid history entry"};
const ErrorKind kErrStorageSymlink{"history storage contains a symlink"};
const ErrorKind kErrInvalidPath{"invalid history path"};
const ErrorKind kErrInvalidId{"invalid history ID"};
const ErrorKind kErrInvalidAsset{"invalid history asset"};
const ErrorKind kErrInvalidAssetFile{"invalid history asset file"};
const ErrorKind kErrAssetChanged{"history asset changed during capture"};
const ErrorKind kErrConflictCopyInUse{"conflict copy is in use"};
// The catalogs hold no English text for this one; the front end shows it as it is.
const ErrorKind kErrHistorySpace{"本地历史空间不足，请先清理历史或调整容量上限"};
const ErrorKind kErrBodyChecksum{"history body checksum mismatch"};
const ErrorKind kErrAssetChecksum{"history asset checksum mismatch"};
const ErrorKind kErrInvalidConflictCopy{"invalid conflict copy"};
const ErrorKind kErrRequiredForRecovery{"history is required for recovery"};

}  // namespace tolv::history
