/*
 * State changes happen under a briefly held mutex, and blocked callers sleep on one condition
 * variable until the state admits them.
 */
#include "base/rw_lock.h"

namespace tolv::base {

void RWLock::Lock() {
  std::unique_lock lk(mu_);
  // Counted before the wait, so new readers hold back while current ones drain.
  ++writers_waiting_;
  cv_.wait(lk, [&] { return !writer_ && readers_ == 0; });
  --writers_waiting_;
  writer_ = true;
}

void RWLock::Unlock() {
  {
    std::lock_guard lk(mu_);
    writer_ = false;
  }
  // Readers and writers share cv_; a single wake-up could reach only a reader still held back by a
  // waiting writer.
  cv_.notify_all();
}

void RWLock::RLock() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !writer_ && writers_waiting_ == 0; });
  ++readers_;
}

void RWLock::RUnlock() {
  bool wake;
  {
    std::lock_guard lk(mu_);
    wake = --readers_ == 0;
  }
  if (wake) cv_.notify_all();
}

bool RWLock::TryLock() {
  std::lock_guard lk(mu_);
  if (writer_ || readers_ > 0) return false;
  writer_ = true;
  return true;
}

bool RWLock::TryRLock() {
  std::lock_guard lk(mu_);
  if (writer_ || writers_waiting_ > 0) return false;
  ++readers_;
  return true;
}

}  // namespace tolv::base
