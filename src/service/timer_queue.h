// One-shot timers served by one waiting thread, for the background work that many callers arm.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tolv::service {

class TimerQueue {
 public:
  // Where a due callback runs: on the queue's own thread (it must be short, as the next timers
  // wait for it) or on a background task of its own.
  enum class RunOn { kQueueThread, kBackgroundTask };

  explicit TimerQueue(RunOn run_on = RunOn::kQueueThread);
  ~TimerQueue();  // pending timers are dropped

  // Arms a timer that calls `fn` once after `delay`; returns its id (never 0).
  uint64_t After(std::chrono::milliseconds delay, std::function<void()> fn);
  // Drops a timer that is not due yet (nothing when it has fired or is unknown); a callback
  // already started runs to its end.
  void Cancel(uint64_t id);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    Clock::time_point due;
    std::function<void()> fn;
  };
  void Run(std::stop_token st);

  const RunOn run_on_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  uint64_t next_id_ = 0;                              // guarded by mu_
  std::map<uint64_t, Entry> entries_;                 // guarded by mu_
  std::multimap<Clock::time_point, uint64_t> order_;  // guarded by mu_
  std::jthread worker_;                               // last: started after the members it uses
};

}  // namespace tolv::service
