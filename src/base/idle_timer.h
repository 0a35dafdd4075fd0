// A one-shot timer on its own thread, re-armed by every use of what it guards: the idle
// unloads of the segmenter and of the search vectors.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tolv::base {

// Calls `fire` on the timer's thread once the armed deadline passes; arming again moves the
// deadline. Arming only stores the deadline under the lock (the thread re-reads it when it
// wakes), so a re-arm on every use is cheap. The destructor stops the thread; `fire` must not
// destroy the timer.
class IdleTimer {
 public:
  explicit IdleTimer(std::function<void()> fire);
  IdleTimer(const IdleTimer&) = delete;
  IdleTimer& operator=(const IdleTimer&) = delete;

  void ArmAt(std::chrono::steady_clock::time_point deadline);

 private:
  void Run(std::stop_token st);

  std::function<void()> fire_;
  std::mutex mu_;  // guards armed_ and deadline_
  std::condition_variable_any cv_;
  bool armed_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::jthread thread_;
};

}  // namespace tolv::base
