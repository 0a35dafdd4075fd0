// Jobs run beside their caller on a few long-lived threads, so that work and a wait on the
// disk (a file made durable) overlap: one of the two runs beside, the other on the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"

namespace tolv::base {

// The most threads the side jobs of the process ever use. They start on first need and are
// never ended, so no job costs a thread start.
inline constexpr int kSideJobThreads = 4;

// A status that one thread hands to another once. Its waiter spins for a short while before
// it sleeps: waking a sleeping thread costs tens of microseconds, a good part of a fast disk's
// flush, and a handoff between two halves of one request mostly comes within that while.
class Handoff {
 public:
  // Sets the status; only the first call counts.
  void Set(Status st);
  // Waits for the status.
  Status Wait();
  // Waits for at most `timeout`: the status once set, else nothing.
  std::optional<Status> WaitFor(std::chrono::steady_clock::duration timeout);

 private:
  void Spin(std::chrono::steady_clock::duration most) const;
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  std::atomic<bool> ready_{false};  // set_, read without the lock by the spin
  Status status_ = Ok();
};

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
  friend std::optional<SideJob> TryRunBeside(std::function<Status()> job);
  SideJob(std::shared_ptr<State> state, bool ran_inline)
      : state_(std::move(state)), inline_(ran_inline) {}

  std::shared_ptr<State> state_;
  bool inline_ = false;
};

// Runs `job` on an idle side thread and returns at once; when none is idle and no more may be
// started, runs it here before returning, so a burst of callers never queues behind each
// other's disk waits.
SideJob RunBeside(std::function<Status()> job);
// Runs `job` on a side thread as RunBeside does, but never here: nothing when no side thread
// is idle or can be started, for a job that waits on what its caller does next.
std::optional<SideJob> TryRunBeside(std::function<Status()> job);

}  // namespace tolv::base
