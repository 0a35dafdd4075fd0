// A move-only release action that runs at most once: when called, or when destroyed uncalled.
#pragma once

#include <functional>
#include <utility>

namespace tolv::base {

// Holds the release step of a lock, hold or admitted write. Calling it runs the step once;
// later calls do nothing. Destroying it without a call runs the step, so a release cannot be
// lost on an early return. An empty object (default-constructed or moved from) does nothing.
class ScopedRelease {
 public:
  ScopedRelease() = default;
  explicit ScopedRelease(std::function<void()> release) : release_(std::move(release)) {}
  ScopedRelease(ScopedRelease&& o) noexcept : release_(std::exchange(o.release_, nullptr)) {}
  ScopedRelease& operator=(ScopedRelease&& o) noexcept {
    if (this != &o) {
      (*this)();
      release_ = std::exchange(o.release_, nullptr);
    }
    return *this;
  }
  ScopedRelease(const ScopedRelease&) = delete;
  ScopedRelease& operator=(const ScopedRelease&) = delete;
  ~ScopedRelease() { (*this)(); }

  // Runs the release step when it has not run yet.
  void operator()() {
    if (auto f = std::exchange(release_, nullptr)) f();
  }
  // True while the release step is still pending.
  explicit operator bool() const { return static_cast<bool>(release_); }

 private:
  std::function<void()> release_;
};

}  // namespace tolv::base
