#include "base/side_job.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tolv::base {

struct SideJob::State {
  Handoff outcome;
};

namespace {

// How long a waiter spins before it sleeps.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(300);

// With one CPU to run on, a spinning waiter only keeps the thread it waits for off it.
bool MaySpin() {
  static const bool kMoreThanOneCpu = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return kMoreThanOneCpu;
}

void Finish(SideJob::State& state, Status st) { state.outcome.Set(std::move(st)); }

struct Pool {
  explicit Pool(pid_t owner) : pid(owner) {}
  const pid_t pid;  // the process whose threads these are
  std::mutex mu;
  std::condition_variable cv;
  int threads = 0;
  int idle = 0;
  std::deque<std::pair<std::function<Status()>, std::shared_ptr<SideJob::State>>> queue;
  // Never joined: the pool outlives every caller, and a job runs only while its caller waits.
  std::vector<std::jthread> workers;

  void Loop() {
    std::unique_lock l(mu);
    for (;;) {
      ++idle;
      cv.wait(l, [&] { return !queue.empty(); });
      --idle;
      auto [job, state] = std::move(queue.front());
      queue.pop_front();
      l.unlock();
      Finish(*state, job());
      l.lock();
    }
  }
};

// Never destroyed: its threads wait on it until the process ends. A child of fork has none of
// its parent's threads (and may find the parent's lock held), so it starts a pool of its own.
Pool& ThePool() {
  static std::atomic<Pool*> current{nullptr};
  const pid_t me = ::getpid();
  for (;;) {
    Pool* p = current.load(std::memory_order_acquire);
    if (p != nullptr && p->pid == me) return *p;
    auto* fresh = new Pool(me);
    if (current.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
  }
}

}  // namespace

void Handoff::Set(Status st) {
  // Told under the lock: a waiter that saw `ready_` while spinning takes the lock before it
  // returns, so the handoff may be destroyed by the waiter as soon as it has the status.
  std::lock_guard l(mu_);
  if (set_) return;
  status_ = std::move(st);
  set_ = true;
  ready_.store(true, std::memory_order_release);
  cv_.notify_all();
}

void Handoff::Spin(std::chrono::steady_clock::duration most) const {
  if (!MaySpin()) return;
  const auto until = std::chrono::steady_clock::now() + most;
  while (!ready_.load(std::memory_order_acquire)) {
    for (int i = 0; i < 64; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= until) return;
  }
}

Status Handoff::Wait() {
  Spin(kSpinBeforeSleep);
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return set_; });
  return status_;
}

std::optional<Status> Handoff::WaitFor(std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Spin(std::min<std::chrono::steady_clock::duration>(timeout, kSpinBeforeSleep));
  std::unique_lock l(mu_);
  if (!cv_.wait_until(l, deadline, [&] { return set_; })) return std::nullopt;
  return status_;
}

SideJob::~SideJob() {
  if (state_) (void)Wait();
}

Status SideJob::Wait() { return state_->outcome.Wait(); }

std::optional<Status> SideJob::WaitFor(std::chrono::steady_clock::duration timeout) {
  return state_->outcome.WaitFor(timeout);
}

namespace {

// Hands `job` to a side thread: false when none is idle and no more may be started.
bool Dispatch(std::function<Status()>& job, const std::shared_ptr<SideJob::State>& state) {
  Pool& pool = ThePool();
  std::unique_lock l(pool.mu);
  // Jobs already queued take the idle threads first.
  if (pool.idle > static_cast<int>(pool.queue.size())) {
    pool.queue.emplace_back(std::move(job), state);
    l.unlock();
    pool.cv.notify_one();  // not under the lock: the woken thread does not wait for it
    return true;
  }
  if (pool.threads >= kSideJobThreads) return false;
  try {
    pool.workers.emplace_back([&pool] { pool.Loop(); });
    ++pool.threads;
    // Queued under the lock, so the new thread cannot miss it.
    pool.queue.emplace_back(std::move(job), state);
    return true;
  } catch (const std::system_error&) {
    return false;  // no thread to be had
  }
}

}  // namespace

std::optional<SideJob> TryRunBeside(std::function<Status()> job) {
  auto state = std::make_shared<SideJob::State>();
  if (!Dispatch(job, state)) return std::nullopt;
  return SideJob(std::move(state), false);
}

SideJob RunBeside(std::function<Status()> job) {
  auto state = std::make_shared<SideJob::State>();
  if (Dispatch(job, state)) return SideJob(std::move(state), false);
  Finish(*state, job());
  return SideJob(std::move(state), true);
}

}  // namespace tolv::base
