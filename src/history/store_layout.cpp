/*
 * Checks ids and names by their text alone, without touching the disk, and joins the store's path
 * pieces with "/". The path builders join what they are given, unchecked.
 */
#include "history/store_layout.h"

#include <fmt/format.h>

#include "base/path_util.h"

namespace tolv::history {

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool IsValidId(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

bool IsValidHistoryName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('\\') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.front() == '/') return false;
  // A leading "../" is already lexically clean, so the comparison below would let it through.
  // "..a/b" passes, as no slash follows its dots.
  if (name.starts_with("../")) return false;
  // Cleaning changes "a//b", "a/./b", "a/../b" and "a/", so one comparison rejects them all.
  return base::CleanPath(name) == name;
}

std::string StorePath(std::string_view rel) { return fmt::format("{}/{}", kStoreDir, rel); }

std::string EntryDirPath(std::string_view id) { return StorePath(id); }

std::string PendingDirPath(std::string_view id) {
  return fmt::format("{}/{}{}", kStoreDir, kPendingPrefix, id);
}

std::string BodyPath(std::string_view dir_path) {
  return fmt::format("{}/{}", dir_path, kBodyFile);
}

std::string ManifestPath(std::string_view dir_path) {
  return fmt::format("{}/{}", dir_path, kManifestFile);
}

std::string AssetPath(std::string_view dir_path, size_t index) {
  return fmt::format("{}/{}/{}", dir_path, kAssetsDir, index);
}

}  // namespace tolv::history
