#include "platform/heap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tolv::platform {
namespace {

// Reads the resident size without allocating, so that the heap under test keeps its shape.
int64_t ResidentBytes(int statm) {
  char buf[128] = {};
  if (pread(statm, buf, sizeof buf - 1, 0) <= 0) return -1;
  long pages = 0, resident = 0;
  if (std::sscanf(buf, "%ld %ld", &pages, &resident) != 2) return -1;
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

// Many small blocks freed on a thread of its own leave a free end of its heap behind, which
// malloc_trim gives back only for the main heap.
TEST(ReturnFreedHeap, GivesBackTheFreeEndOfTheCallingThreadsHeap) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks in quarantine";
#endif
  constexpr size_t kBlocks = 400000;  // of 96 bytes: about 45 MB with their headers
  const int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(statm, 0);
  // Taken before the thread starts: none of the test's own bookkeeping lands in its heap.
  static void* blocks[kBlocks];
  int64_t peak = 0, after_trim = 0, after_return = 0;
  std::thread([&] {
    for (void*& b : blocks) {
      b = std::malloc(96);
      static_cast<char*>(b)[0] = 1;
    }
    peak = ResidentBytes(statm);
    for (void* b : blocks) std::free(b);
    (void)malloc_trim(0);
    after_trim = ResidentBytes(statm);
    ReturnFreedHeap();
    after_return = ResidentBytes(statm);
  }).join();
  close(statm);
  ASSERT_GT(peak, 0);
  SCOPED_TRACE(testing::Message() << "peak " << peak << ", after malloc_trim " << after_trim
                                  << ", after ReturnFreedHeap " << after_return);
  EXPECT_LT(after_return, peak - (30 << 20));
}

}  // namespace
}  // namespace tolv::platform
