#include "base/confined.h"

#include <cerrno>

#include "base/path_util.h"

namespace tolv {

Result<platform::ConfinedDir> OpenConfinedRoot(const std::string& root) {
  auto d = platform::ConfinedDir::Open(root);
  if (!d) return Fail(SysError("open", root, d.error()));
  return std::move(*d);
}

Error ConfinedError(std::string_view op, const platform::ConfinedDir& dir, std::string_view rel,
                    int errnum) {
  std::string path = JoinPath(dir.path(), rel);
  // EXDEV's own text ("cross-device link") would mislead here.
  if (errnum == EXDEV) return Error(fmt::format("{} {}: path escapes from parent", op, path));
  return SysError(op, path, errnum);
}

Status ConfinedStatus(int errnum, std::string_view op, const platform::ConfinedDir& dir,
                      std::string_view rel) {
  if (errnum == 0) return Ok();
  return Fail(ConfinedError(op, dir, rel, errnum));
}

}  // namespace tolv
