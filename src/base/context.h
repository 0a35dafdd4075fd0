// Context: cancellation (shared stop flag, parent chain) plus an optional deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"

namespace tolv::base {

// A cancellable context with an optional deadline. Copies share state. Children are
// cancelled with their parent; a child's deadline is never later than its parent's.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static Context Background();
  // A child that the returned canceller (or the parent) cancels.
  static Context WithCancel(const Context& parent);
  // A child with a deadline `timeout` from now (or the parent's, whichever is earlier).
  static Context WithTimeout(const Context& parent, Clock::duration timeout);
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);

  // Cancels this context and all its children. Idempotent.
  void Cancel() const;
  // True once cancelled or past the deadline.
  bool Done() const;
  // Empty while live; kErrCanceled or kErrDeadline once done.
  Error Err() const;
  // Ok while live; the error of Err() once done.
  Status Check() const;
  std::optional<Clock::time_point> Deadline() const;
  // Waits up to `d` or until done. Returns true when the context is done.
  bool WaitFor(Clock::duration d) const;
  // Registers `fn` to run once when cancelled (or at once if already cancelled).
  // Returns an id for Unregister.
  uint64_t OnCancel(std::function<void()> fn) const;
  void Unregister(uint64_t id) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tolv::base

namespace tolv {
using base::Context;
}  // namespace tolv
