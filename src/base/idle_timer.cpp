/*
 * Waits on its own thread for a movable deadline, shared under one mutex, and calls back when it
 * passes.
 */
#include "base/idle_timer.h"

namespace tolv::base {

IdleTimer::IdleTimer(std::function<void()> fire)
    : fire_(std::move(fire)), thread_([this](std::stop_token st) { Run(st); }) {}

void IdleTimer::ArmAt(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard lk(mu_);
  // A later deadline needs no wake: Run wakes at the old one, sees the new one and waits again.
  bool wake = !armed_ || deadline < deadline_;
  armed_ = true;
  deadline_ = deadline;
  if (wake) cv_.notify_one();
}

void IdleTimer::Run(std::stop_token st) {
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
    // Disarmed before the unlocked call, so an ArmAt made during fire_ is kept.
    armed_ = false;
    lk.unlock();
    fire_();
    lk.lock();
  }
}

}  // namespace tolv::base
