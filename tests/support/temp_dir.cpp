/*
 * Gives tests a private folder, whole-file reads and writes, and temporary environment changes.
 * The constructors acquire or save state and the destructors undo it, so cleanup follows scope.
 * Nested changes to one variable must end in reverse order to restore the first value.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace tolv::testing {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tolv-test-XXXXXX";
  // mkdtemp fills in the X's within tmpl's own buffer, hence the mutable data().
  char* made = mkdtemp(tmpl.data());
  if (!made) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up before removal.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The walk enters a folder on the next increment, so rights must be added first; symlinks are
    // skipped because permissions() would change their target.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(std::string_view rel) const { return path_ + "/" + std::string(rel); }

void WriteFile(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // ASSERT_TRUE leaves by a bare return, so this function must stay void.
  ASSERT_TRUE(out) << "cannot write " << path;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = getenv(name_.c_str())) {
    // Tells a variable set to "" from an unset one.
    had_ = true;
    old_ = old;
  }
  if (value)
    setenv(name_.c_str(), value, 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string TolvBinary() {
  const char* dir = getenv("TOLV_BINARY_DIR");
  // Without TOLV_BINARY_DIR this yields "./src/cmd/tolv", relative to the working directory.
  return std::string(dir ? dir : ".") + "/src/cmd/tolv";
}

}  // namespace tolv::testing
