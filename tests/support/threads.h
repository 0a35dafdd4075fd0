// Bounded waits for tests that run real threads.
#pragma once

#include <chrono>
#include <future>
#include <utility>

namespace tolv::testing {

// How long a task must stay blocked to count as waiting, and how long it may take to go on.
inline constexpr std::chrono::milliseconds kStaysBlocked{150};
inline constexpr std::chrono::milliseconds kProceeds{5000};

// Runs `f` on its own thread.
template <typename F>
std::future<void> Start(F f) {
  return std::async(std::launch::async, std::move(f));
}

// True when the task finished within `d`.
inline bool DoneWithin(std::future<void>& f, std::chrono::milliseconds d = kProceeds) {
  return f.wait_for(d) == std::future_status::ready;
}

// True when the task is still running after kStaysBlocked.
inline bool StillBlocked(std::future<void>& f) {
  return f.wait_for(kStaysBlocked) == std::future_status::timeout;
}

}  // namespace tolv::testing
