#include "segment/keyword_seg.h"

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text_format.h"
#include "logging/log.h"

namespace tolv::segment {

base::Seam<SegmentClock>& SegmentClockSeam() {
  static base::Seam<SegmentClock> seam{SegmentClock{}};
  return seam;
}

namespace {

// One-shot timer on its own thread. Arming only moves the deadline, so the frequent re-arm of
// every use costs a store under the lock; the thread re-reads the deadline when it wakes.
class IdleTimer {
 public:
  explicit IdleTimer(std::function<void()> fire)
      : fire_(std::move(fire)), thread_([this](std::stop_token st) { Run(st); }) {}

  void ArmAt(std::chrono::steady_clock::time_point deadline) {
    std::lock_guard lk(mu_);
    bool wake = !armed_ || deadline < deadline_;
    armed_ = true;
    deadline_ = deadline;
    if (wake) cv_.notify_one();
  }

 private:
  void Run(std::stop_token st) {
    std::unique_lock lk(mu_);
    while (!st.stop_requested()) {
      if (!armed_) {
        cv_.wait(lk, st, [&] { return armed_; });
        continue;
      }
      auto deadline = deadline_;
      if (std::chrono::steady_clock::now() < deadline) {
        cv_.wait_until(lk, st, deadline, [&] { return deadline_ < deadline || !armed_; });
        continue;
      }
      armed_ = false;
      lk.unlock();
      fire_();
      lk.lock();
    }
  }

  std::function<void()> fire_;
  std::mutex mu_;  // guards armed_ and deadline_
  std::condition_variable_any cv_;
  bool armed_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::jthread thread_;
};

struct State {
  std::mutex mu;  // the segmenter lock: guards every field below
  std::shared_ptr<const Segmenter> seg;
  std::chrono::steady_clock::time_point last_use;
  std::unique_ptr<IdleTimer> timer;
  uint64_t loads = 0;
};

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
  if (!s.seg) {
    auto start = std::chrono::steady_clock::now();
    s.seg = Segmenter::Load();
    ++s.loads;
    malloc_trim(0);
    LOG_INFO("segmenter: dictionary loaded in {}, unloaded after {} idle",
             base::ShortDurationMs(std::chrono::steady_clock::now() - start),
             base::ShortDuration(kIdleUnloadDelay));
  }
  if (!s.timer) s.timer = std::make_unique<IdleTimer>(UnloadIdleKeywordSeg);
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
  malloc_trim(0);
  LOG_INFO("segmenter: dictionary unloaded after {} idle", base::ShortDuration(kIdleUnloadDelay));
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
