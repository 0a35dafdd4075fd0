// Scratch folders and small file helpers for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolv::testing {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // `path()` joined with `rel`.
  std::string Join(std::string_view rel) const;

 private:
  std::string path_;
};

// Writes `content` to `path`, creating parent folders. Aborts the test on failure.
void WriteFile(const std::string& path, std::string_view content);
// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
// Sets an environment variable for the life of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);  // nullptr unsets
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};
// Path of the built `tolv` executable (from TOLV_BINARY_DIR), for whole-program tests.
std::string TolvBinary();

}  // namespace tolv::testing
