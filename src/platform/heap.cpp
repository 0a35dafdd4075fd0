#include "platform/heap.h"

#include <malloc.h>

namespace tolv::platform {

namespace {
constexpr int kMmapThreshold = 4 << 20;
constexpr int kTrimThreshold = 1 << 20;
}  // namespace

void KeepFreedHeapSmall() {
  // Fixing the mapping threshold too keeps the allocator from its default of 128 KiB once the
  // moving thresholds are off: mapping every file buffer over that would slow bulk indexing.
  // The trim threshold alone does not reach a thread's heap through malloc_trim, only through
  // the frees themselves, which is why it has to be set up front.
  (void)mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  (void)mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace tolv::platform
