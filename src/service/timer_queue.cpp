/*
 * Runs callbacks once they fall due, using a single waiting thread. A timer is held in two maps,
 * by id with its callback and by due time, which change together under one mutex. Arming wakes the
 * thread, which sleeps until the earliest due time, takes that timer out of both maps and starts
 * its callback unlocked.
 */
#include "service/timer_queue.h"

#include <utility>

#include "service/background_tasks.h"

namespace tolv::service {

TimerQueue::TimerQueue(RunOn run_on)
    : run_on_(run_on), worker_([this](std::stop_token st) { Run(st); }) {}

// The jthread joins when destroyed, before the members it uses.
TimerQueue::~TimerQueue() {
  worker_.request_stop();
  cv_.notify_all();
}

uint64_t TimerQueue::After(std::chrono::milliseconds delay, std::function<void()> fn) {
  uint64_t id;
  {
    std::lock_guard lock(mu_);
    id = ++next_id_;
    auto due = Clock::now() + delay;
    entries_.emplace(id, Entry{due, std::move(fn)});
    order_.emplace(due, id);
  }
  cv_.notify_all();
  return id;
}

void TimerQueue::Cancel(uint64_t id) {
  std::function<void()> dropped;  // destroyed outside the lock: it may own what takes it
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // Timers can share a due time, so the id decides which goes.
  auto range = order_.equal_range(it->second.due);
  for (auto o = range.first; o != range.second; ++o) {
    if (o->second == id) {
      order_.erase(o);
      break;
    }
  }
  dropped = std::move(it->second.fn);
  entries_.erase(it);
}

void TimerQueue::Run(std::stop_token st) {
  std::unique_lock lock(mu_);
  while (!st.stop_requested()) {
    if (order_.empty()) {
      cv_.wait(lock, st, [&] { return !order_.empty(); });
      continue;
    }
    auto due = order_.begin()->first;
    if (Clock::now() < due) {
      // Wakes early if an earlier timer arrives: one due in 100 ms interrupts a 500 ms wait.
      cv_.wait_until(lock, st, due, [&] { return order_.empty() || order_.begin()->first < due; });
      continue;
    }
    uint64_t id = order_.begin()->second;
    order_.erase(order_.begin());
    auto it = entries_.find(id);
    std::function<void()> fn = std::move(it->second.fn);
    entries_.erase(it);
    // Unlocked, so a callback may itself call After or Cancel.
    lock.unlock();
    if (run_on_ == RunOn::kBackgroundTask) {
      StartBackgroundTask(std::move(fn));
    } else {
      fn();
    }
    fn = nullptr;  // released before the lock is taken again
    lock.lock();
  }
}

}  // namespace tolv::service
