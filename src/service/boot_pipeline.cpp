#include "service/boot_pipeline.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "logging/log.h"
#include "models/conversations.h"
#include "service/background_tasks.h"
#include "base/duration_text.h"
#include "service/hooks.h"
#include "service/links.h"

namespace tolv::service {
namespace {

using Clock = std::chrono::steady_clock;

BootSteps DefaultSteps() {
  BootSteps s;
  auto nothing = [](const BootEnv&) {};
  // The reconciliations are shared with the follow-up of sync rounds.
  s.ReconcileIndex = [](const BootEnv& env) { Ports()->reconcileIndex(env.ctx, env.Scope()); };
  s.ReconcileConversations = [](const BootEnv& env) {
    Ports()->ReconcileConversations(env.Scope());
  };
  s.ReconcileDocTags = [](const BootEnv& env) { Ports()->reconcileDocTags(env.ctx, env.Scope()); };
  s.SweepDocLinks = [](const BootEnv& env) { SweepDocLinks(env.Scope()); };
  s.SweepStaleDocMeta = [](const BootEnv& env) { SweepStaleDocMeta(env.Scope()); };
  s.RepairInflatedConvUpdatedAt = [](const BootEnv& env) {
    return models::RepairInflatedConvUpdatedAt(env.db);
  };
  s.SweepStaleConvTopics = nothing;
  s.SweepTopicVectors = nothing;
  s.SweepSynonymMap = nothing;
  s.WarmGraphCache = nothing;
  s.startDocMetaHourly = [] {};
  s.startMonthlyReport = [] {};
  s.SweepMissingTopicTokens = nothing;
  return s;
}

std::atomic<bool> g_meta_loops_started{false};

// One-shot timers on a single task of their own. They are never stopped; pending ones are
// dropped when the process ends.
class Timers {
 public:
  Timers() : worker_([this](std::stop_token st) { Run(st); }) {}
  ~Timers() {
    worker_.request_stop();
    cv_.notify_all();
  }
  void After(std::chrono::milliseconds delay, std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.emplace(Clock::now() + delay, std::move(fn));
    }
    cv_.notify_all();
  }

 private:
  void Run(std::stop_token st) {
    std::unique_lock lock(mu_);
    while (!st.stop_requested()) {
      if (queue_.empty()) {
        cv_.wait(lock, st, [&] { return !queue_.empty(); });
        continue;
      }
      auto due = queue_.begin()->first;
      if (Clock::now() < due) {
        cv_.wait_until(lock, st, due, [&] { return queue_.begin()->first < due; });
        continue;
      }
      auto fn = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::multimap<Clock::time_point, std::function<void()>> queue_;
  std::jthread worker_;  // last: started after the members it uses
};

Timers& TimerTask() {
  static Timers timers;
  return timers;
}

// The pipeline state of the last open: its cancel and its completion signal (a context that
// the task cancels when it ends). Replaced together by each open, never cleared.
std::mutex bootMu;
std::optional<Context> bootCancel;
std::optional<Context> bootDone;

void RunPipeline(const BootEnv& env, const BootSteps& s, Context done) {
  bootStep(env, "ReconcileIndex", s.ReconcileIndex);
  bootStep(env, "ReconcileConversations", s.ReconcileConversations);
  bootStep(env, "ReconcileDocTags", s.ReconcileDocTags);
  bootStep(env, "SweepDocLinks", s.SweepDocLinks);
  bootStep(env, "SweepStaleDocMeta", s.SweepStaleDocMeta);
  if (!g_meta_loops_started.exchange(true)) {
    s.startDocMetaHourly();
    s.startMonthlyReport();
  }
  auto repair = s.RepairInflatedConvUpdatedAt;
  bootStep(env, "RepairInflatedConvUpdatedAt", [repair](const BootEnv& e) {
    auto n = repair(e);
    if (!n) {
      LOG_WARN("conv updated_at repair failed: {}", n.error());
    } else if (*n > 0) {
      LOG_INFO("conv updated_at repair: corrected {} inflated timestamp(s)", *n);
    }
  });
  bootStep(env, "SweepStaleConvTopics", s.SweepStaleConvTopics);
  // Armed even when the steps above were skipped; it checks the generation itself.
  TimerTask().After(s.topic_token_delay, [timer_env = env, sweep = s.SweepMissingTopicTokens] {
    if (timer_env.StillCurrent()) sweep(timer_env);
  });
  bootStep(env, "SweepTopicVectors", s.SweepTopicVectors);
  bootStep(env, "SweepSynonymMap", s.SweepSynonymMap);
  bootStep(env, "WarmGraphCache", s.WarmGraphCache);
  done.Cancel();
  env.ctx.Cancel();
}

}  // namespace

bool BootEnv::StillCurrent() const { return Scope().StillCurrent(); }

Seam<BootSteps>& BootHooks() {
  // Never destroyed: a pipeline task that outlives the close wait at exit still reads it.
  static auto* seam = new Seam<BootSteps>(DefaultSteps());
  return *seam;
}

void ForgetMetaLoopsStarted() { g_meta_loops_started.store(false); }

void bootStep(const BootEnv& env, const std::string& name, const BootFn& fn) {
  if (env.ctx.Done() || VaultGen() != env.gen) {
    LOG_INFO("[boot] pipeline: {}: skipped (vault switched)", name);
    return;
  }
  LOG_INFO("[boot] pipeline: {}: start", name);
  auto start = Clock::now();
  if (fn) fn(env);
  LOG_INFO("[boot] pipeline: {}: done in {}", name, ShortDurationMs(Clock::now() - start));
}

void PrepareBootPipeline() {
  BootHooks();
  TimerTask();
}

void StartBootPipeline(int64_t gen, VaultPaths paths, models::VaultDB db) {
  PrepareBootPipeline();
  Context ctx = Context::WithCancel(Context::Background());
  Context done = Context::WithCancel(Context::Background());
  {
    std::lock_guard lock(bootMu);
    bootDone = done;
    bootCancel = ctx;
  }
  BootEnv env{ctx, gen, std::move(paths), std::move(db)};
  // The task works on its own snapshot of the step table, so a later change of the table never
  // races a running pipeline.
  StartBackgroundTask(
      [env = std::move(env), steps = BootHooks().Get(), done] { RunPipeline(env, *steps, done); });
}

void waitForBootPipeline() {
  std::optional<Context> done, cancel;
  {
    std::lock_guard lock(bootMu);
    done = bootDone;
    cancel = bootCancel;
  }
  if (cancel) cancel->Cancel();
  if (!done) return;
  auto start = Clock::now();
  auto limit = BootHooks()->stop_wait;
  if (!done->WaitFor(limit)) {
    LOG_INFO("[boot] pipeline: still inside a step after {}; closing the index anyway",
             ShortDuration(limit));
  }
  auto waited = Clock::now() - start;
  if (waited >= std::chrono::milliseconds(100)) {
    LOG_INFO("[boot] pipeline: stop waited {}", ShortDurationMs(waited));
  }
}

}  // namespace tolv::service
