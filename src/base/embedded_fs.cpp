#include "base/embedded_fs.h"

#include <algorithm>

namespace tolv::base {

std::optional<std::string_view> EmbeddedTree::Read(std::string_view path) const {
  auto end = files_ + count_;
  auto it = std::lower_bound(files_, end, path, [](const EmbeddedFile& f, std::string_view p) {
    return std::string_view(f.path) < p;
  });
  if (it == end || std::string_view(it->path) != path) return std::nullopt;
  return std::string_view(blob_ + it->offset, it->size);
}

std::vector<std::string_view> EmbeddedTree::FilesUnder(std::string_view dir) const {
  std::vector<std::string_view> out;
  std::string prefix(dir);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  auto end = files_ + count_;
  auto it = std::lower_bound(
      files_, end, std::string_view(prefix),
      [](const EmbeddedFile& f, std::string_view p) { return std::string_view(f.path) < p; });
  for (; it != end && std::string_view(it->path).starts_with(prefix); ++it) out.push_back(it->path);
  return out;
}

std::vector<std::string_view> EmbeddedTree::Files() const { return FilesUnder(""); }

bool EmbeddedTree::IsDir(std::string_view path) const {
  if (path.empty()) return count_ > 0;
  std::string prefix(path);
  if (prefix.back() != '/') prefix += '/';
  auto end = files_ + count_;
  auto it = std::lower_bound(
      files_, end, std::string_view(prefix),
      [](const EmbeddedFile& f, std::string_view p) { return std::string_view(f.path) < p; });
  return it != end && std::string_view(it->path).starts_with(prefix);
}

}  // namespace tolv::base
