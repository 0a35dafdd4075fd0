// Jobs run beside their caller on a few long-lived threads, so that a wait on the disk (a
// file made durable) overlaps with work the caller does meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace tolv::base {

// The most threads the side jobs of the process ever use. They start on first need and are
// never ended, so no job costs a thread start.
inline constexpr int kSideJobThreads = 4;

// A job started by RunBeside. Its caller keeps what the job uses alive until Wait returns;
// the destructor waits too, so a handle dropped on an early return never leaves the job
// running on freed data.
class SideJob {
 public:
  SideJob(SideJob&&) noexcept = default;
  SideJob& operator=(SideJob&&) = delete;
  SideJob(const SideJob&) = delete;
  SideJob& operator=(const SideJob&) = delete;
  ~SideJob();

  // Waits for the job to end and returns its status; later calls return the same status.
  Status Wait();
  // Wait for at most `timeout`: the status once the job has ended, else nothing.
  std::optional<Status> WaitFor(std::chrono::steady_clock::duration timeout);
  // True when the job ran on the caller's thread inside RunBeside (every side thread was
  // busy).
  bool RanInline() const { return inline_; }

  struct State;

 private:
  friend SideJob RunBeside(std::function<Status()> job);
  SideJob(std::shared_ptr<State> state, bool ran_inline)
      : state_(std::move(state)), inline_(ran_inline) {}

  std::shared_ptr<State> state_;
  bool inline_ = false;
};

// Runs `job` on an idle side thread and returns at once; when none is idle and no more may be
// started, runs it here before returning, so a burst of callers never queues behind each
// other's disk waits.
SideJob RunBeside(std::function<Status()> job);

}  // namespace tolv::base
