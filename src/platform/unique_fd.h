// An owned file descriptor, closed when its owner goes away.
#pragma once

namespace tolv::platform {

// Owns one file descriptor (or none: -1). Move-only; the destructor closes it, ignoring the
// result. A writer that must know whether the data reached the file calls Close() itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes over `fd` (-1 for none).
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor, still owned by this object; -1 when empty.
  int get() const noexcept { return fd_; }
  // True while a descriptor is held.
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives up ownership without closing; the object is empty afterwards.
  [[nodiscard]] int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (if any) and takes over `fd`.
  void reset(int fd = -1) noexcept;
  // Closes the held descriptor now and returns 0 or close's errno; the object is empty
  // afterwards either way (Linux releases the descriptor even when close fails). An empty
  // object gives 0.
  [[nodiscard]] int Close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace tolv::platform
