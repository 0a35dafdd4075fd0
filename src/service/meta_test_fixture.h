// Test support of the metadata queue: timers on a manual clock that a test moves forward.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "service/doc_meta_queue.h"

namespace tolv::service {

// Timers that fire only inside Advance, on the calling thread, in order of their due time.
class ManualTimers : public MetaTimers {
 public:
  explicit ManualTimers(std::chrono::system_clock::time_point start) : now_(start) {}
  std::chrono::system_clock::time_point Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  uint64_t After(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    uint64_t id = ++next_id_;
    timers_.emplace(std::make_pair(now_ + delay, id), std::move(fn));
    return id;
  }
  void Cancel(uint64_t id) override {
    std::lock_guard lock(mu_);
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->first.second == id) {
        timers_.erase(it);
        return;
      }
    }
  }
  // Moves the clock by `d`, firing each timer that falls due on the way at its own time.
  void Advance(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    auto end = now_ + d;
    while (!timers_.empty() && timers_.begin()->first.first <= end) {
      auto it = timers_.begin();
      now_ = std::max(now_, it->first.first);
      auto fn = std::move(it->second);
      timers_.erase(it);
      lock.unlock();
      fn();
      lock.lock();
    }
    now_ = end;
  }
  size_t Armed() const {
    std::lock_guard lock(mu_);
    return timers_.size();
  }

 private:
  mutable std::mutex mu_;
  std::chrono::system_clock::time_point now_;
  uint64_t next_id_ = 0;
  std::map<std::pair<std::chrono::system_clock::time_point, uint64_t>, std::function<void()>>
      timers_;
};

// 10:00:00 UTC on a fixed day.
inline std::chrono::system_clock::time_point TenOClock() {
  return std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + std::chrono::hours(10);
}

}  // namespace tolv::service
