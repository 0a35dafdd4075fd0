#include "platform/memory_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace tolv::platform {
namespace {

// The resident kilobytes of the mapping that starts at `at`, from /proc/self/smaps.
long ResidentKb(const void* at) {
  std::ifstream in("/proc/self/smaps");
  const auto want = reinterpret_cast<uintptr_t>(at);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = want >= lo && want < hi;
    } else if (inside && line.starts_with("Rss:")) {
      return std::stol(line.substr(4));
    }
  }
  return -1;
}

TEST(MemoryFileTest, HoldsTheDataUnderItsPath) {
  std::string data(100000, 'x');
  data[7] = '\0';
  auto fd = MemoryFile("probe", data);
  ASSERT_TRUE(fd);
  std::ifstream in(FdPath(*fd), std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, data);
}

// The pages go from the process and their bytes come back unchanged from the file; the partly
// covered pages at both ends stay.
TEST(MemoryFileTest, ReleasedFilePagesReadBackTheSame) {
  const long page = sysconf(_SC_PAGESIZE);
  const size_t size = static_cast<size_t>(page) * 64;
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i * 7 % 26);
  testing::TempDir dir;
  testing::WriteFile(dir.Join("blob"), data);
  int fd = open(dir.Join("blob").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  ASSERT_NE(map, MAP_FAILED);
  const std::string_view bytes(static_cast<const char*>(map), size);
  ASSERT_EQ(bytes, data);  // every page touched
  EXPECT_GE(ResidentKb(map), 64 * page / 1024);

  ReleaseFilePages(bytes.substr(10, size - 20));
  EXPECT_EQ(ResidentKb(map), 2 * page / 1024);
  EXPECT_EQ(bytes, data);
  ReleaseFilePages(bytes.substr(1, page));  // no whole page inside: nothing happens
  ReleaseFilePages({});
  EXPECT_EQ(bytes, data);
  munmap(map, size);
}

}  // namespace
}  // namespace tolv::platform
