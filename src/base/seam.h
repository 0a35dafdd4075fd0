// Seams: process-wide tables of replaceable calls, and the scoped override tests use on them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace tolv::base {

// A seam is a table (a struct of std::function entries, plus a few tuning values) through which
// a module calls what it does not own, or what tests must be able to fault. The owner defines
// the table with its default entries (the real implementation, or a do-nothing its header
// documents) and exposes the Seam from one accessor. A higher module installs its
// implementation at start-up with Set or Install; tests replace entries with a SeamOverride.
//
// Reading is one atomic shared_ptr load and no lock: `seam->Entry(args)` keeps the table it
// loaded alive for that call, and an operation that makes several calls takes one snapshot
// with Get() so all its calls see the same table. Writers serialize on a mutex and publish a
// changed copy, so a replacement never tears a running call. Replace entries only while no
// operation that reads the seam runs (at start-up, or in a test before it starts the work):
// an operation in flight may keep using the table it loaded.
template <typename Table>
class Seam {
 public:
  explicit Seam(Table defaults) : current_(std::make_shared<const Table>(std::move(defaults))) {}
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;

  // The table in force; it stays valid and unchanged when the seam is replaced later.
  std::shared_ptr<const Table> Get() const { return current_.load(std::memory_order_acquire); }
  // `seam->Entry(args)`: one call on the table in force.
  std::shared_ptr<const Table> operator->() const { return Get(); }

  // Replaces one entry for the whole process.
  template <typename M, typename V>
  void Set(M Table::* entry, V&& value) {
    std::lock_guard lock(write_mu_);
    auto next = std::make_shared<Table>(*current_.load(std::memory_order_relaxed));
    (*next).*entry = std::forward<V>(value);
    current_.store(std::move(next), std::memory_order_release);
  }
  // Replaces the whole table (an implementation that provides every entry).
  void Install(Table table) { Put(std::make_shared<const Table>(std::move(table))); }

 private:
  template <typename>
  friend class SeamOverride;

  void Put(std::shared_ptr<const Table> table) {
    std::lock_guard lock(write_mu_);
    current_.store(std::move(table), std::memory_order_release);
  }

  std::mutex write_mu_;
  std::atomic<std::shared_ptr<const Table>> current_;
};

// Replaces entries of a seam for as long as it lives, then puts back the table it found, so no
// test leaks a replaced entry into the next. Overrides of one seam must end in the reverse
// order of their start (scopes and fixture members do that); the seam's rule on replacing
// while no operation runs holds for the restore too.
template <typename Table>
class SeamOverride {
 public:
  explicit SeamOverride(Seam<Table>& seam) : seam_(seam), saved_(seam.Get()) {}
  SeamOverride(const SeamOverride&) = delete;
  SeamOverride& operator=(const SeamOverride&) = delete;
  ~SeamOverride() { Restore(); }

  // Replaces one entry. After a Restore, the first Set saves the table in force again.
  template <typename M, typename V>
  SeamOverride& Set(M Table::* entry, V&& value) {
    if (!saved_) saved_ = seam_.Get();
    seam_.Set(entry, std::forward<V>(value));
    return *this;
  }
  // Puts back the saved table now, e.g. once a test has stopped its background work and before
  // its clean-up, which must run on the defaults. Does nothing until the next Set.
  void Restore() {
    if (saved_) seam_.Put(std::exchange(saved_, nullptr));
  }

 private:
  Seam<Table>& seam_;
  std::shared_ptr<const Table> saved_;
};

}  // namespace tolv::base
