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

// How many times the segmenter was loaded in this process, and whether it is loaded now.
uint64_t SegmenterLoadCount();
bool SegmenterLoaded();

}  // namespace tolv::segment
