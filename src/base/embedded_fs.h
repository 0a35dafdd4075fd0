// Read-only file trees packed into the executable at build time (one blob plus an index).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::base {

struct EmbeddedFile {
  const char* path;  // relative, '/'-separated
  unsigned long long offset;
  unsigned long long size;
};

// A sorted index over one blob. Lookups are binary searches; contents are views into the
// executable's read-only data and live as long as the process.
class EmbeddedTree {
 public:
  EmbeddedTree(const char* blob, const EmbeddedFile* files, size_t count)
      : blob_(blob), files_(files), count_(count) {}

  // The bytes of the file at `path`, or nullopt.
  std::optional<std::string_view> Read(std::string_view path) const;
  // True when `path` names a folder (some file lies below it). "" is the root.
  bool IsDir(std::string_view path) const;
  // Every file path, sorted.
  std::vector<std::string_view> Files() const;
  // The files below folder `dir` ("" for all), sorted.
  std::vector<std::string_view> FilesUnder(std::string_view dir) const;
  size_t size() const { return count_; }

 private:
  const char* blob_;
  const EmbeddedFile* files_;
  size_t count_;
};

}  // namespace tolv::base
