/*
 * Compares paths purely as text, without touching the file system. One rule is a plain prefix
 * test; the other builds a relative path and checks that it does not climb.
 */
#include "base/path_containment.h"

#include <vector>

#include "base/path_util.h"

namespace tolv::base {

bool PathStrictlyInsideFolder(std::string_view path, std::string_view folder) {
  // The length test comes first, so the index is always in range.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::optional<std::string> LexicalRelPath(std::string_view base_in, std::string_view target_in) {
  std::string base = CleanPath(base_in);
  std::string target = CleanPath(target_in);
  if (IsAbsPath(base) != IsAbsPath(target)) return std::nullopt;
  if (base == target) return ".";
  // The elements are views into `base` and `target`, which must stay alive and unchanged until
  // `rel` is built.
  std::vector<std::string_view> b = PathElements(base);
  std::vector<std::string_view> t = PathElements(target);
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  // A ".." left in the base after the shared part cannot be undone lexically.
  for (size_t i = common; i < b.size(); ++i) {
    if (b[i] == "..") return std::nullopt;
  }
  std::string rel;
  // From /a/b to /a/c/d one element is shared, giving "../c/d".
  for (size_t i = common; i < b.size(); ++i) rel += rel.empty() ? ".." : "/..";
  for (size_t i = common; i < t.size(); ++i) {
    if (!rel.empty()) rel += '/';
    rel += t[i];
  }
  return rel.empty() ? std::string(".") : rel;
}

bool PathInOrBelowFolder(std::string_view path, std::string_view folder) {
  std::optional<std::string> rel = LexicalRelPath(folder, path);
  if (!rel || rel->empty() || IsAbsPath(*rel)) return false;
  if (*rel == "..") return false;
  // An element such as "..x" is an ordinary name and stays inside.
  return !rel->starts_with("../");
}

}  // namespace tolv::base
