#include "base/side_job.h"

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
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Status status = Ok();
};

namespace {

void Finish(SideJob::State& state, Status st) {
  {
    std::lock_guard l(state.mu);
    state.status = std::move(st);
    state.done = true;
  }
  // Told after the lock is let go, so the waiter does not wake only to wait for it. The
  // caller holds `state` alive meanwhile.
  state.cv.notify_all();
}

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

SideJob::~SideJob() {
  if (state_) (void)Wait();
}

Status SideJob::Wait() {
  std::unique_lock l(state_->mu);
  state_->cv.wait(l, [&] { return state_->done; });
  return state_->status;
}

std::optional<Status> SideJob::WaitFor(std::chrono::steady_clock::duration timeout) {
  std::unique_lock l(state_->mu);
  if (!state_->cv.wait_for(l, timeout, [&] { return state_->done; })) return std::nullopt;
  return state_->status;
}

SideJob RunBeside(std::function<Status()> job) {
  auto state = std::make_shared<SideJob::State>();
  Pool& pool = ThePool();
  {
    std::unique_lock l(pool.mu);
    // Jobs already queued take the idle threads first.
    bool idle = pool.idle > static_cast<int>(pool.queue.size());
    if (idle) {
      pool.queue.emplace_back(std::move(job), state);
      l.unlock();
      pool.cv.notify_one();  // as in Finish: not under the lock
      return SideJob(std::move(state), false);
    }
    if (pool.threads < kSideJobThreads) {
      try {
        pool.workers.emplace_back([&pool] { pool.Loop(); });
        ++pool.threads;
        // Queued under the lock, so the new thread cannot miss it.
        pool.queue.emplace_back(std::move(job), state);
        return SideJob(std::move(state), false);
      } catch (const std::system_error&) {
        // No thread to be had: the job runs here below, as when all are busy.
      }
    }
  }
  Finish(*state, job());
  return SideJob(std::move(state), true);
}

}  // namespace tolv::base
