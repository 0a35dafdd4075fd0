// The vault to open at start and the project root the program runs from.
#pragma once

#include <string>

#include "base/error.h"

namespace tolv::cmd {

// "no vault specified: pass --vault <path> ...": no start-up vault could be found.
extern const ErrorKind kErrNoVaultSpecified;

struct ResolvedVault {
  std::string root;  // absolute; "" when nothing was found
  Error err;         // empty on success; a nesting conflict comes with `root` set
};
// The vault to open at start: `flag`, else $TOLV_VAULT, else the most recent vault, else
// <project root>/document when it is a folder; made absolute and checked for nesting.
// kErrNoVaultSpecified when no candidate exists.
// A remembered vault whose folder is gone is never re-created (kErrRememberedVaultMissing, with
// `root` set); a remembered path that is not absolute is refused. A folder named by `flag` or
// $TOLV_VAULT may still be created later.
ResolvedVault ResolveVaultRoot(const std::string& flag);

// "remembered vault folder is missing": the most recent vault's folder is gone (an unmounted
// drive, a moved folder); it stays in the list and is not opened.
extern const ErrorKind kErrRememberedVaultMissing;

// The working directory at start (or "."), or its parent when its base name is "src".
const std::string& ProjectRoot();

}  // namespace tolv::cmd
