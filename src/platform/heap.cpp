#include "platform/heap.h"

#include <malloc.h>

#include <cstdlib>

namespace tolv::platform {

namespace {
constexpr int kMmapThreshold = 4 << 20;
constexpr int kTrimThreshold = 1 << 20;
// Large enough that its free merges with the free end of the heap and trims it, small enough
// to come from the heap rather than a mapping of its own.
constexpr size_t kTrimNudge = size_t{256} << 10;
}  // namespace

void KeepFreedHeapSmall() {
  // Fixing the mapping threshold too keeps the allocator from its default of 128 KiB once the
  // moving thresholds are off: mapping every file buffer over that would slow bulk indexing.
  // The trim threshold alone does not reach a thread's heap through malloc_trim, only through
  // the frees themselves, which is why it has to be set up front.
  (void)mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  (void)mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void ReturnFreedHeap() {
  (void)malloc_trim(0);
  // Read through a volatile pointer so the pair is not optimised away.
  void* volatile block = std::malloc(kTrimNudge);
  std::free(block);
}

}  // namespace tolv::platform
