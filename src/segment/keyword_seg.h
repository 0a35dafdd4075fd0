// The process's shared segmenter: loaded on first use, dropped after ten idle minutes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/seam.h"
#include "segment/segmenter.h"

namespace tolv::segment {

// How long the segmenter stays loaded without a use.
inline constexpr std::chrono::minutes kIdleUnloadDelay{10};

// The clock the idle rule reads (a test steps it instead of waiting ten minutes).
struct SegmentClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};
base::Seam<SegmentClock>& SegmentClockSeam();

// The loaded segmenter, loading it when none is; records the use and re-arms the idle
// timer. Concurrent first callers wait for one load. A caller may keep the result after an
// unload: the object lives as long as someone holds it.
std::shared_ptr<const Segmenter> KeywordSeg();

// Drops the segmenter when it has not been used for kIdleUnloadDelay; otherwise does
// nothing. The idle timer calls it.
void UnloadIdleKeywordSeg();

// While one is alive on a thread, that thread's uses of the segmenter are bulk work (indexing
// many files, a sweep over many documents). A bulk use loads and records like any other, but
// when the last bulk work of the process ends and no other use (a save, a search) touched the
// segmenter since it was loaded, it is dropped at once rather than kept for the idle delay;
// a segmenter that such a use touched keeps the idle rule. The end of the last bulk work also
// returns freed heap to the system. Scopes nest and may overlap on several threads.
class BulkSegmentation {
 public:
  BulkSegmentation();
  ~BulkSegmentation();
  BulkSegmentation(const BulkSegmentation&) = delete;
  BulkSegmentation& operator=(const BulkSegmentation&) = delete;
};

// How many times the segmenter was loaded in this process, and whether it is loaded now.
uint64_t SegmenterLoadCount();
bool SegmenterLoaded();

}  // namespace tolv::segment
