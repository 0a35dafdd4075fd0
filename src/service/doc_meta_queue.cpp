/*
 * Delays, merges and runs the metadata jobs of documents. Scheduling puts an entry into `pending_`
 * and arms a timer; when it fires, the entry is removed and the job goes to `queue_`, where worker
 * threads pick it up. An hourly tick and a sweep at vault open feed stale documents into the same
 * path. `schedule_mu_` guards the waiting entries and dirty marks, `queue_mu_` the queue, its ids
 * and the failure count, and the two are not held together. Stop empties both stages, after which
 * the queue can be used again.
 */
#include "service/doc_meta_queue.h"

#include <set>
#include <unordered_map>

#include "base/confined.h"
#include "base/text_format.h"
#include "logging/log.h"
#include "models/documents.h"
#include "platform/heap.h"
#include "service/boot_pipeline.h"
#include "service/hooks.h"
#include "service/lifecycle_ports.h"
#include "service/timer_queue.h"

namespace tolv::service {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr milliseconds kHour = std::chrono::hours(1);
constexpr milliseconds kTickSweepDelay = std::chrono::seconds(1);
constexpr milliseconds kOpenSweepDelay = std::chrono::seconds(30);

// Takes the time of day from the system clock and leaves delays to the timer queue. Behind the
// interface, another clock can be put in its place.
class SystemTimers : public MetaTimers {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  uint64_t After(milliseconds delay, std::function<void()> fn) override {
    return queue_.After(delay, std::move(fn));
  }
  void Cancel(uint64_t id) override { queue_.Cancel(id); }

 private:
  TimerQueue queue_;
};

}  // namespace

// The pointer is allocated once and not freed, so the timers are still there for threads running
// while the process exits.
std::shared_ptr<MetaTimers> SystemMetaTimers() {
  static auto* timers = new std::shared_ptr<MetaTimers>(std::make_shared<SystemTimers>());
  return *timers;
}

// Gives the time to the next full hour, from 1 ms up to a whole hour. At half a second before the
// hour it returns 500 ms; exactly on the hour it returns 3,600,000 and not 0, so a tick does not
// fire again at once.
milliseconds NextDocMetaTickDelay(std::chrono::system_clock::time_point now) {
  int64_t ms = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
  // The second modulo keeps the remainder positive for times before 1970: -1 ms gives 3,599,999,
  // hence a delay of 1 ms.
  int64_t into = ((ms % kHour.count()) + kHour.count()) % kHour.count();
  return milliseconds(kHour.count() - into);
}

DocMetaQueue::DocMetaQueue(Options options) : options_(std::move(options)) {
  if (!options_.release_memory) options_.release_memory = [] { platform::ReturnFreedHeap(); };
}

// Stop leaves the hourly timer running, because it also serves vault closes after which the ticks
// go on. Only here is that timer cancelled as well.
DocMetaQueue::~DocMetaQueue() {
  Stop();
  std::lock_guard lock(hourly_mu_);
  if (hourly_timer_ != 0) options_.timers->Cancel(hourly_timer_);
}

void DocMetaQueue::MarkDirty(int64_t doc_id) {
  std::lock_guard lock(schedule_mu_);
  dirty_.insert(doc_id);
}

// Reading and clearing share one lock, so a mark that arrives meanwhile is counted in the next
// hour and not lost.
std::vector<int64_t> DocMetaQueue::TakeDirty() {
  std::lock_guard lock(schedule_mu_);
  std::vector<int64_t> out(dirty_.begin(), dirty_.end());
  dirty_.clear();
  return out;
}

// Reaches only what is still waiting for its timer and the dirty mark. A job already queued or
// running is left alone.
void DocMetaQueue::Cancel(int64_t doc_id) {
  std::lock_guard lock(schedule_mu_);
  if (auto it = pending_.find(doc_id); it != pending_.end()) {
    DropTimerLocked(it->second);
    pending_.erase(it);
  }
  dirty_.erase(doc_id);
}

// Call with `schedule_mu_` held. A shared timer serves a whole sweep, so cancelling it would drop
// the other documents too; a removed entry or a new serial is enough to make the sweep skip this
// one.
void DocMetaQueue::DropTimerLocked(const Pending& p) {
  if (!p.shared) options_.timers->Cancel(p.timer);
}

// A new call replaces the waiting one, so repeated saves push the job back and only the latest
// text is kept waiting.
void DocMetaQueue::ScheduleAfter(const VaultScope& scope, int64_t doc_id, std::string title,
                                 std::string text, milliseconds delay) {
  DocMetaJob job{scope, doc_id, std::move(title), std::move(text)};
  std::lock_guard lock(schedule_mu_);
  if (auto it = pending_.find(doc_id); it != pending_.end()) DropTimerLocked(it->second);
  // Tells this schedule from earlier ones for the same document, whose timers may already be
  // firing when they are cancelled.
  uint64_t serial = ++next_serial_;
  // The entry is in the map before the timer can fire and look for it.
  Pending& p = pending_[doc_id];
  p.serial = serial;
  p.shared = false;
  p.timer = options_.timers->After(
      delay, [this, doc_id, serial, job = std::move(job)] { Fire(doc_id, serial, job); });
}

void DocMetaQueue::Fire(int64_t doc_id, uint64_t serial, const DocMetaJob& job) {
  {
    std::lock_guard lock(schedule_mu_);
    auto it = pending_.find(doc_id);
    // With a different serial the entry belongs to a newer schedule and must stay.
    if (it != pending_.end() && it->second.serial == serial) pending_.erase(it);
  }
  if (job.scope.StillCurrent()) Enqueue(job);
}

// First claims the entries that still carry this sweep's serial, then asks the database again and
// reads the files one at a time.
void DocMetaQueue::FireSweep(const VaultScope& scope, const std::vector<SweptDoc>& docs) {
  std::vector<int64_t> due;
  {
    std::lock_guard lock(schedule_mu_);
    for (const SweptDoc& d : docs) {
      auto it = pending_.find(d.id);
      if (it == pending_.end() || it->second.serial != d.serial) continue;  // rescheduled
      pending_.erase(it);
      due.push_back(d.id);
    }
  }
  if (due.empty() || !scope.StillCurrent()) return;
  // Titles and paths as they are now: a rename meanwhile is what the job gets. A document no
  // longer stale has nothing left to do.
  auto stale = models::ListDocRefsMetaStale(scope.db, EmbeddingEnabled(), kVecHashPrefix);
  if (!stale) {
    LOG_WARN("stale doc-meta sweep failed: {}", base::QuoteText(stale.error().message()));
    return;
  }
  // Points into the list from the query, which must stay unchanged while the map is used. Ids in
  // `due` are unique, so moving a title out below is done once per document.
  std::unordered_map<int64_t, models::Document*> by_id;
  for (models::Document& d : *stale) by_id.emplace(d.id, &d);
  // Opened once for the whole sweep. When that fails, each document due is logged with the same
  // error.
  auto root = scope.OpenRoot();
  for (int64_t id : due) {
    auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    // Reading many files takes time, so a vault closed midway ends the sweep at the next document.
    if (!scope.StillCurrent()) return;
    models::Document& doc = *it->second;
    Result<std::string> text = root ? base::ReadConfinedFile(*root, doc.rel_path)
                                    : Result<std::string>(Fail(root.error()));
    if (!text) {
      LOG_WARN("stale doc-meta sweep: read {} failed: {}", base::PathKey(doc.rel_path),
               base::QuoteText(text.error().message()));
      continue;
    }
    Enqueue(DocMetaJob{scope, id, std::move(doc.title), std::move(*text)});
  }
}

// Call with `queue_mu_` held. Threads start with the first job, and again after Stop has taken the
// old ones away.
void DocMetaQueue::StartWorkersLocked() {
  if (!workers_.empty()) return;
  for (int i = 0; i < options_.workers; ++i)
    workers_.emplace_back([this](std::stop_token st) { Worker(st); });
}

void DocMetaQueue::Enqueue(DocMetaJob job) {
  {
    std::lock_guard lock(queue_mu_);
    StartWorkersLocked();
    // An id stays in this set until its run has ended, so a document being processed right now is
    // turned away too.
    if (queued_.contains(job.doc_id)) {
      LOG_INFO("doc-meta queue: doc {} already queued, skipping duplicate enqueue", job.doc_id);
      return;
    }
    queued_.insert(job.doc_id);
    queue_.push_back(std::move(job));
  }
  queue_cv_.notify_one();
}

void DocMetaQueue::Worker(std::stop_token st) {
  for (;;) {
    DocMetaJob job;
    Context ctx = Context::Background();
    {
      std::unique_lock lock(queue_mu_);
      // Returns false only when a stop was requested and the queue is empty, which is why Stop
      // clears the queue before it asks the workers to end.
      if (!queue_cv_.wait(lock, st, [&] { return !queue_.empty(); })) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      // Copied under the lock, so that the cancel in Stop reaches this run.
      ctx = run_ctx_;
      // A job from a vault no longer open is dropped without running but still counts towards the
      // next memory release.
      if (!job.scope.StillCurrent()) {
        queued_.erase(job.doc_id);
        if (!ReleaseDueLocked(1)) continue;
        lock.unlock();
        job = DocMetaJob{};
        options_.release_memory();
        continue;
      }
    }
    // Runs without the lock, so the workers can process different documents at the same time.
    MetaOutcome outcome = options_.run(ctx, job);
    size_t dropped = 0;
    bool tripped = false;
    bool release = false;
    {
      std::lock_guard lock(queue_mu_);
      queued_.erase(job.doc_id);
      if (outcome == MetaOutcome::kDone) {
        failures_ = 0;
      } else if (outcome == MetaOutcome::kFailed && ++failures_ >= options_.failure_limit) {
        tripped = true;
        dropped = queue_.size();
        // Only waiting jobs are dropped; the ids of jobs running on other workers stay until those
        // finish.
        for (const DocMetaJob& j : queue_) queued_.erase(j.doc_id);
        queue_.clear();
        failures_ = 0;
      }
      release = ReleaseDueLocked(1 + dropped);
    }
    if (tripped)
      LOG_DEBUG(
          "doc-meta queue: {} consecutive failure(s) (last doc {}), pausing and dropping {} queued "
          "job(s) — check AI config; they retry on next save or restart",
          options_.failure_limit, job.doc_id, dropped);
    if (release) {
      job = DocMetaJob{};  // its text goes before the heap is trimmed
      options_.release_memory();
    }
  }
}

// Call with `queue_mu_` held. Memory is released only when no job is waiting or running and enough
// have finished since the last time; otherwise the count carries over, so a long burst ends in one
// release.
bool DocMetaQueue::ReleaseDueLocked(size_t done) {
  done_since_release_ += done;
  if (!queued_.empty() || done_since_release_ < kReleaseAfterJobs) return false;
  done_since_release_ = 0;
  return true;
}

void DocMetaQueue::ScheduleStale(const VaultScope& scope, milliseconds delay) {
  if (!scope.StillCurrent()) return;
  auto docs = models::ListDocRefsMetaStale(scope.db, EmbeddingEnabled(), kVecHashPrefix);
  if (!docs) {
    LOG_WARN("stale doc-meta sweep failed: {}", base::QuoteText(docs.error().message()));
    return;
  }
  // One timer for the whole sweep, and each file read when it is due, not now: the sweep runs
  // at every open, where all documents of a vault without AI service stay stale, and a timer
  // and a job per document would be held for the whole delay.
  if (docs->empty()) return;
  auto swept = std::make_shared<std::vector<SweptDoc>>();
  swept->reserve(docs->size());
  std::vector<Pending*> entries;
  entries.reserve(docs->size());
  {
    std::lock_guard lock(schedule_mu_);
    for (const models::Document& doc : *docs) {
      auto [it, fresh] = pending_.try_emplace(doc.id);
      Pending& p = it->second;
      // A document waiting on its own timer is taken over by the sweep and now waits for the
      // sweep's delay.
      if (!fresh) DropTimerLocked(p);
      p.serial = ++next_serial_;
      p.shared = true;
      swept->push_back({doc.id, p.serial});
      entries.push_back(&p);
    }
    // Armed under the lock, so it cannot fire before every entry names it.
    uint64_t timer =
        options_.timers->After(delay, [this, scope, swept] { FireSweep(scope, *swept); });
    // The timer id is known only after arming. The collected pointers are still good because the
    // lock has been held since the entries were made.
    for (Pending* p : entries) p->timer = timer;
  }
  LOG_INFO("stale doc-meta sweep: {} document(s) scheduled", docs->size());
}

void DocMetaQueue::StartHourly() {
  std::lock_guard lock(hourly_mu_);
  if (hourly_started_) return;
  hourly_started_ = true;
  milliseconds first = NextDocMetaTickDelay(options_.timers->Now());
  LOG_INFO("doc-meta hourly: scheduler started, first tick in {}",
           base::ShortDuration(std::chrono::round<std::chrono::seconds>(first)));
  hourly_timer_ = options_.timers->After(first, [this] { Tick(); });
}

// The dirty ids serve only the log line; which documents get work is decided by the stale query.
void DocMetaQueue::Tick() {
  std::vector<int64_t> dirty = TakeDirty();
  if (dirty.empty())
    LOG_INFO("doc-meta hourly: tick, no documents dirtied this hour");
  else
    LOG_INFO("doc-meta hourly: {} document(s) dirtied this hour", dirty.size());
  VaultScope scope = VaultScope::Current();
  if (scope.db.IsOpen()) ScheduleStale(scope, kTickSweepDelay);
  std::lock_guard lock(hourly_mu_);
  // Computed afresh from the clock each time, so late ticks do not add up. It is armed even when
  // no vault is open.
  hourly_timer_ =
      options_.timers->After(NextDocMetaTickDelay(options_.timers->Now()), [this] { Tick(); });
}

void DocMetaQueue::Stop() {
  {
    std::lock_guard lock(schedule_mu_);
    // Entries of one sweep share a timer, and the set makes sure it is cancelled once.
    std::set<uint64_t> timers;
    for (const auto& [id, p] : pending_) timers.insert(p.timer);
    for (uint64_t t : timers) options_.timers->Cancel(t);
    pending_.clear();
    dirty_.clear();
  }
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(queue_mu_);
    queue_.clear();
    queued_.clear();
    failures_ = 0;
    run_ctx_.Cancel();
    // A cancelled context stays cancelled, so jobs queued after a stop need a new one.
    run_ctx_ = Context::WithCancel(Context::Background());
    // Moved out so the joins below happen without the lock, which a worker needs in order to
    // finish its job.
    workers.swap(workers_);
  }
  for (std::jthread& w : workers) w.request_stop();
  queue_cv_.notify_all();
  workers.clear();  // joins; the runs in progress were cancelled above
}

size_t DocMetaQueue::PendingCount() const {
  std::lock_guard lock(schedule_mu_);
  return pending_.size();
}

size_t DocMetaQueue::QueuedCount() const {
  std::lock_guard lock(queue_mu_);
  return queued_.size();
}

// Looks at queued and running jobs only, not at timers still waiting. Idleness is tested before
// the deadline, so a timeout of zero still makes one check.
bool DocMetaQueue::WaitIdle(milliseconds timeout) const {
  auto until = SteadyClock::now() + timeout;
  for (;;) {
    if (QueuedCount() == 0) return true;
    if (SteadyClock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

DocMetaQueue& MetaQueue() {
  // Never destroyed: timers and saves on other threads may still reach it while the process
  // exits. Its workers are joined at every vault close.
  static auto* queue = new DocMetaQueue(
      {.timers = SystemMetaTimers(), .run = GenerateDocMeta, .workers = 5, .failure_limit = 3});
  return *queue;
}

// Connects the queue to the seams other code calls. Each hook fetches the queue when it is called,
// so installing them does not create it.
void InstallDocMetaPipeline() {
  auto& meta = DocMetaSeam();
  meta.Set(&DocMetaHooks::mark_dirty, [](int64_t id) { MetaQueue().MarkDirty(id); });
  meta.Set(&DocMetaHooks::cancel, [](int64_t id) { MetaQueue().Cancel(id); });
  // Uses the vault that is current at the time of the call; the variant below takes the caller's
  // scope instead.
  meta.Set(&DocMetaHooks::schedule_after,
           [](int64_t id, const std::string& title, const std::string& text, milliseconds delay) {
             MetaQueue().ScheduleAfter(VaultScope::Current(), id, title, text, delay);
           });
  meta.Set(
      &DocMetaHooks::schedule_in,
      [](const VaultScope& scope, int64_t id, const std::string& title, const std::string& text,
         milliseconds delay) { MetaQueue().ScheduleAfter(scope, id, title, text, delay); });
  meta.Set(&DocMetaHooks::sweep_stale,
           [](const VaultScope& scope) { MetaQueue().ScheduleStale(scope, kOpenSweepDelay); });
  meta.Set(&DocMetaHooks::reset_queue, [] { MetaQueue().Stop(); });
  Ports().Set(&LifecyclePorts::stop_doc_meta_work,
              std::function<void()>([] { MetaQueue().Stop(); }));
  BootHooks().Set(&BootSteps::start_doc_meta_hourly,
                  std::function<void()>([] { MetaQueue().StartHourly(); }));
}

}  // namespace tolv::service
