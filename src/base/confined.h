// Confined folder handles for the vault code, with errors as values.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/confined_dir.h"

namespace tolv::base {

// Opens `root` as a confined folder; the error names the root.
Result<platform::ConfinedDir> OpenConfinedRoot(const std::string& root);
// A system error for `op` on `rel` inside `dir` ("<op> <root>/<rel>: <strerror>").
Error ConfinedError(std::string_view op, const platform::ConfinedDir& dir, std::string_view rel,
                    int errnum);
// Ok for 0, otherwise `errnum` as the ConfinedError of `op` on `rel`.
Status ConfinedStatus(int errnum, std::string_view op, const platform::ConfinedDir& dir,
                      std::string_view rel);
// The whole regular file `rel` beneath `dir`, refusing links on the way (ELOOP) and anything
// but a regular file without blocking on it (a folder is EISDIR, a FIFO or device EINVAL).
// Errors are ConfinedErrors of "open" or "read".
Result<std::string> ReadConfinedFile(const platform::ConfinedDir& dir, std::string_view rel);

// The first bytes of a regular file and the size of the whole file.
struct FilePrefix {
  std::string data;  // at most the limit asked for
  int64_t size = 0;  // of the file when it was opened
};
// Reads at most `max_bytes` from the start of the regular file `rel` beneath `dir`, never
// more, with the same refusals and errors as ReadConfinedFile.
Result<FilePrefix> ReadConfinedFilePrefix(const platform::ConfinedDir& dir, std::string_view rel,
                                          size_t max_bytes);
// The value of `r`, or its errno as the ConfinedError of `op` on `rel`.
template <typename T>
Result<T> Confined(platform::SysResult<T> r, std::string_view op, const platform::ConfinedDir& dir,
                   std::string_view rel) {
  if (!r) return Fail(ConfinedError(op, dir, rel, r.error()));
  return std::move(*r);
}

}  // namespace tolv::base
