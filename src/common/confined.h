// Confined folder handles for the vault code, with errors as values.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/confined_dir.h"

namespace tolv {

// Opens `root` as a confined folder; the error names the root.
Result<platform::ConfinedDir> OpenConfinedRoot(const std::string& root);
// A system error for `op` on `rel` inside `dir` ("<op> <root>/<rel>: <strerror>").
Error ConfinedError(std::string_view op, const platform::ConfinedDir& dir, std::string_view rel,
                    int errnum);

}  // namespace tolv
