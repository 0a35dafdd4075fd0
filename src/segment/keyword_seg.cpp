#include "segment/keyword_seg.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/idle_timer.h"
#include "base/text_format.h"
#include "logging/log.h"
#include "platform/heap.h"

namespace tolv::segment {

base::Seam<SegmentClock>& SegmentClockSeam() {
  // Never destroyed: the idle timer and index writes on background threads read it while the
  // process exits.
  static auto* seam = new base::Seam<SegmentClock>(SegmentClock{});
  return *seam;
}

namespace {

struct State {
  std::mutex mu;  // the segmenter lock: guards every field below
  std::shared_ptr<const Segmenter> seg;
  std::chrono::steady_clock::time_point last_use;
  std::unique_ptr<base::IdleTimer> timer;
  uint64_t loads = 0;
  int bulk = 0;              // BulkSegmentation scopes alive in the process
  bool interactive = false;  // a use outside bulk work touched `seg` since it was loaded
};

// BulkSegmentation scopes open on this thread.
thread_local int t_bulk = 0;

// Never destroyed: the timer thread may still run while the process exits.
State& S() {
  static State* state = new State();
  return *state;
}

}  // namespace

std::shared_ptr<const Segmenter> KeywordSeg() {
  State& s = S();
  std::lock_guard lk(s.mu);
  auto now = SegmentClockSeam()->now();
  s.last_use = now;
  const bool interactive = t_bulk == 0;
  if (!s.seg) {
    auto start = std::chrono::steady_clock::now();
    // Loaded on a thread of its own: the allocator gives a new thread an arena of its own, so
    // the dictionary's many small blocks share their pages with nothing that outlives them,
    // and every one of those pages can go back to the system once it is dropped.
    try {
      std::thread([&s] { s.seg = Segmenter::Load(); }).join();
    } catch (const std::system_error&) {
      s.seg = Segmenter::Load();  // no thread to be had: loaded here, only less compact
    }
    ++s.loads;
    s.interactive = false;
    platform::ReturnFreedHeap();
    LOG_INFO("segmenter: dictionary loaded in {}{}, unloaded after {} idle{}",
             base::ShortDurationMs(std::chrono::steady_clock::now() - start),
             interactive ? "" : " for bulk work", base::ShortDuration(kIdleUnloadDelay),
             interactive ? "" : " or when the bulk work ends");
  }
  s.interactive = s.interactive || interactive;
  if (!s.timer) s.timer = std::make_unique<base::IdleTimer>(UnloadIdleKeywordSeg);
  // The timer waits on the real clock; the idle rule itself reads the seam's clock.
  s.timer->ArmAt(std::chrono::steady_clock::now() + kIdleUnloadDelay);
  return s.seg;
}

void UnloadIdleKeywordSeg() {
  State& s = S();
  std::shared_ptr<const Segmenter> dropped;
  {
    std::lock_guard lk(s.mu);
    if (!s.seg || SegmentClockSeam()->now() - s.last_use < kIdleUnloadDelay) return;
    dropped = std::move(s.seg);
  }
  dropped.reset();
  platform::ReturnFreedHeap();
  LOG_INFO("segmenter: dictionary unloaded after {} idle", base::ShortDuration(kIdleUnloadDelay));
}

BulkSegmentation::BulkSegmentation() {
  ++t_bulk;
  std::lock_guard lk(S().mu);
  ++S().bulk;
}

BulkSegmentation::~BulkSegmentation() {
  --t_bulk;
  State& s = S();
  std::shared_ptr<const Segmenter> dropped;
  {
    std::lock_guard lk(s.mu);
    if (--s.bulk > 0) return;
    // Only bulk work used it: nothing suggests another use soon, and the dictionary is the
    // largest thing an idle process would keep.
    if (s.seg && !s.interactive) dropped = std::move(s.seg);
  }
  const bool unloaded = dropped != nullptr;
  dropped.reset();
  platform::ReturnFreedHeap();
  if (unloaded) LOG_INFO("segmenter: dictionary unloaded at the end of bulk work");
}

uint64_t SegmenterLoadCount() {
  std::lock_guard lk(S().mu);
  return S().loads;
}

bool SegmenterLoaded() {
  std::lock_guard lk(S().mu);
  return S().seg != nullptr;
}

}  // namespace tolv::segment
