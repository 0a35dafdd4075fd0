// The document metadata queue: one debounce timer per scheduled document, one first-in
// first-out queue drained by five workers, a circuit breaker that drops the queue after three
// failed runs in a row, the stale sweep and the hourly tick. Every job carries the vault it
// was scheduled in and is dropped once that vault is no longer the open one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "service/doc_meta_run.h"
#include "service/vault_scope.h"

namespace tolv::service {

// The wall clock and one-shot timers of the queue; tests drive a manual one.
class MetaTimers {
 public:
  virtual ~MetaTimers() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Runs `fn` once after `delay` on a background task; the id stops it with Cancel.
  virtual uint64_t After(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Stops a timer that has not fired yet; one that is firing finishes.
  virtual void Cancel(uint64_t id) = 0;
};
// Timers on one background thread of their own over the system clocks.
std::shared_ptr<MetaTimers> SystemMetaTimers();

// The time from `now` to the next whole UTC hour, in (0, 1 h].
std::chrono::milliseconds NextDocMetaTickDelay(std::chrono::system_clock::time_point now);

// Jobs run or dropped since freed memory was last given back: once at least this many are
// done and nothing is queued or running, the queue gives it back. A sweep's jobs carry the
// texts of many documents, and their heap would otherwise stay with the idle process.
inline constexpr size_t kReleaseAfterJobs = 100;

class DocMetaQueue {
 public:
  using RunFn = std::function<MetaOutcome(const Context&, const DocMetaJob&)>;
  struct Options {
    std::shared_ptr<MetaTimers> timers;
    RunFn run;
    int workers = 5;
    int failure_limit = 3;
    // Gives freed heap back to the system (platform::ReturnFreedHeap when empty); called on a
    // worker with no lock held.
    std::function<void()> release_memory = nullptr;
  };
  explicit DocMetaQueue(Options options);
  // Stops the work and joins the workers.
  ~DocMetaQueue();
  DocMetaQueue(const DocMetaQueue&) = delete;
  DocMetaQueue& operator=(const DocMetaQueue&) = delete;

  // The dirty set: ids of saved documents, for the hourly log line only.
  void MarkDirty(int64_t doc_id);
  std::vector<int64_t> TakeDirty();
  // Stops the document's timer and forgets it; a job already queued stays.
  void Cancel(int64_t doc_id);
  // (Re)arms the document's timer: after `delay` the job is queued unless the scope's vault
  // is no longer the open one.
  void ScheduleAfter(const VaultScope& scope, int64_t doc_id, std::string title, std::string text,
                     std::chrono::milliseconds delay);
  // Queues a job (starting the workers when needed); refused while the document is queued or
  // running.
  void Enqueue(DocMetaJob job);
  // Schedules every stale document of the scope's vault after `delay`; stops once that vault
  // is no longer the open one. Each file is read when its timer fires; a read failure is
  // logged then and drops that job.
  void ScheduleStale(const VaultScope& scope, std::chrono::milliseconds delay);
  // Starts the hourly tick once; it sweeps whichever vault is open at each tick.
  void StartHourly();
  // Vault close: stops every document timer, empties the dirty set and the queue, resets the
  // failure counter, cancels the runs in progress and joins the workers. The hourly tick stays.
  void Stop();

  // Armed timers and queued or running documents, for tests and benchmarks.
  size_t PendingCount() const;
  size_t QueuedCount() const;
  // Waits until nothing is queued or running; false after `timeout`.
  bool WaitIdle(std::chrono::milliseconds timeout) const;

 private:
  struct Pending {
    uint64_t timer = 0;
    uint64_t serial = 0;
    bool shared = false;  // a sweep's timer, which other documents wait on too
  };
  // A document a sweep scheduled, and the serial its pending entry had then.
  struct SweptDoc {
    int64_t id = 0;
    uint64_t serial = 0;
  };
  void StartWorkersLocked();
  void Worker(std::stop_token st);
  // Stops the timer of `p` unless other documents wait on it. Called with schedule_mu_ held.
  void DropTimerLocked(const Pending& p);
  // Counts `done` jobs; true when the queue is empty and enough were done since the last
  // release of memory (and starts counting again). Called with queue_mu_ held.
  bool ReleaseDueLocked(size_t done);
  void Fire(int64_t doc_id, uint64_t serial, const DocMetaJob& job);
  // Queues each swept document still waiting on the sweep's timer, with its file as it is now.
  void FireSweep(const VaultScope& scope, const std::vector<SweptDoc>& docs);
  void Tick();

  Options options_;

  // The schedule lock: pending timers and the dirty set.
  mutable std::mutex schedule_mu_;
  std::map<int64_t, Pending> pending_;
  std::set<int64_t> dirty_;
  uint64_t next_serial_ = 0;

  // The queue lock: jobs, queued ids, the failure counter and the workers.
  mutable std::mutex queue_mu_;
  mutable std::condition_variable_any queue_cv_;
  std::deque<DocMetaJob> queue_;
  std::set<int64_t> queued_;
  int failures_ = 0;
  size_t done_since_release_ = 0;
  Context run_ctx_ = Context::WithCancel(Context::Background());
  std::vector<std::jthread> workers_;

  std::mutex hourly_mu_;
  bool hourly_started_ = false;
  uint64_t hourly_timer_ = 0;
};

// The process's queue, on the system timers and GenerateDocMeta.
DocMetaQueue& MetaQueue();
// Puts the process's queue behind the vault store's metadata hooks, the boot pipeline's
// hourly start and the vault close. Call once at start-up, before a vault opens.
void InstallDocMetaPipeline();

}  // namespace tolv::service
