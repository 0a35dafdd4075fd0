/*
 * Turns outside path text into a checked RelPath: Parse unifies separators and cleans the text,
 * IsCleanLocalPath then decides, and Dir and Base return views into the stored text that must not
 * outlive it.
 */
#include "vault/rel_path.h"

#include <algorithm>

#include "base/path_util.h"
#include "localize/catalog.h"

namespace tolv::vault {

bool IsCleanLocalPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (size_t i = 0;;) {
    size_t slash = path.find('/', i);
    std::string_view el = path.substr(i, slash == std::string_view::npos ? slash : slash - i);
    // A trailing slash leaves an empty last element, so "a/" is refused.
    if (el.empty() || el == "." || el == ".." || el.find('\0') != std::string_view::npos)
      return false;
    if (slash == std::string_view::npos) return true;
    i = slash + 1;
  }
}

Result<RelPath> RelPath::Parse(std::string_view path) {
  // Tested before cleaning, because x/NUL/../y would clean to x/y and lose the NUL.
  if (path.find('\0') == std::string_view::npos) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    std::string clean = base::CleanPath(p);
    if (IsCleanLocalPath(clean)) return RelPath(std::move(clean));
  }
  return Fail(localize::catalog::Errorf("service.error.illegal_path_s_017175", std::string(path)));
}

std::string_view RelPath::Dir() const {
  std::string_view s = Str();
  size_t slash = s.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : s.substr(0, slash);
}

std::string_view RelPath::Base() const {
  std::string_view s = Str();
  size_t slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

bool RelPath::IsBelow(std::string_view dir) const {
  if (dir.empty()) return true;
  std::string_view s = Str();
  // The size test keeps the index in range, and the slash test keeps "ab/c" from counting as below
  // "a".
  return s.size() > dir.size() && s.starts_with(dir) && s[dir.size()] == '/';
}

}  // namespace tolv::vault
