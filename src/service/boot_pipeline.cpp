#include "service/boot_pipeline.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/text_format.h"
#include "logging/log.h"
#include "models/conversations.h"
#include "segment/keyword_seg.h"
#include "service/background_tasks.h"
#include "service/conv_topics.h"
#include "service/graph.h"
#include "service/hooks.h"
#include "service/links.h"
#include "service/monthly_report.h"
#include "service/synonym_map.h"
#include "service/timer_queue.h"
#include "service/topic_vectors.h"
#include "service/vault_switch.h"

namespace tolv::service {
namespace {

using Clock = std::chrono::steady_clock;

BootSteps DefaultSteps() {
  BootSteps s;
  // The reconciliations are shared with the follow-up of sync rounds.
  s.reconcile_index = [](const BootEnv& env) { Ports()->reconcile_index(env.ctx, env.Scope()); };
  s.reconcile_conversations = [](const BootEnv& env) {
    Ports()->reconcile_conversations(env.Scope());
  };
  s.reconcile_doc_tags = [](const BootEnv& env) {
    Ports()->reconcile_doc_tags(env.ctx, env.Scope());
  };
  s.sweep_doc_links = [](const BootEnv& env) { SweepDocLinks(env.Scope()); };
  s.sweep_stale_doc_meta = [](const BootEnv& env) { SweepStaleDocMeta(env.Scope()); };
  s.repair_inflated_conv_updated_at = [](const BootEnv& env) {
    return models::RepairInflatedConvUpdatedAt(env.db);
  };
  s.sweep_stale_conv_topics = [](const BootEnv& env) { SweepStaleConvTopics(env.Scope()); };
  s.sweep_topic_vectors = [](const BootEnv& env) { SweepTopicVectors(env.ctx, env.Scope()); };
  s.sweep_synonym_map = [](const BootEnv& env) { SweepSynonymMap(env.ctx, env.Scope(), false); };
  s.warm_graph_cache = [](const BootEnv& env) { WarmGraphCache(env.Scope()); };
  s.start_doc_meta_hourly = [] {};
  s.start_monthly_report = [] { StartMonthlyReport(); };
  s.sweep_missing_topic_tokens = [](const BootEnv& env) { SweepMissingTopicTokens(env.Scope()); };
  return s;
}

std::atomic<bool> g_meta_loops_started{false};

// One-shot timers of the boot steps, run on the queue's thread. Never stopped; pending ones
// are dropped when the process ends.
TimerQueue& TimerTask() {
  static TimerQueue timers;
  return timers;
}

// The pipeline state of the last open: its cancel and its completion signal (a context that
// the task cancels when it ends). Replaced together by each open, never cleared.
std::mutex boot_mu;
std::optional<Context> boot_cancel;
std::optional<Context> boot_done;

// Runs the steps in order. Returns the name of the step after which the database reported
// damage (the steps after it are not run), or "" when none did. Arms the topic-token timer
// after step 7 unless `timer_armed` says an earlier run did.
std::string RunSteps(const BootEnv& env, const BootSteps& s, bool& timer_armed) {
  auto step = [&env](const std::string& name, const BootFn& fn) {
    BootStep(env, name, fn);
    return env.db.DamageSeen();
  };
  if (step("ReconcileIndex", s.reconcile_index)) return "ReconcileIndex";
  if (step("ReconcileConversations", s.reconcile_conversations)) return "ReconcileConversations";
  if (step("ReconcileDocTags", s.reconcile_doc_tags)) return "ReconcileDocTags";
  if (step("SweepDocLinks", s.sweep_doc_links)) return "SweepDocLinks";
  if (step("SweepStaleDocMeta", s.sweep_stale_doc_meta)) return "SweepStaleDocMeta";
  if (!g_meta_loops_started.exchange(true)) {
    s.start_doc_meta_hourly();
    s.start_monthly_report();
  }
  auto repair = s.repair_inflated_conv_updated_at;
  if (step("RepairInflatedConvUpdatedAt", [repair](const BootEnv& e) {
        auto n = repair(e);
        if (!n) {
          LOG_WARN("conv updated_at repair failed: {}", base::QuoteText(n.error().message()));
        } else if (*n > 0) {
          LOG_INFO("conv updated_at repair: corrected {} inflated timestamp(s)", *n);
        }
      }))
    return "RepairInflatedConvUpdatedAt";
  if (step("SweepStaleConvTopics", s.sweep_stale_conv_topics)) return "SweepStaleConvTopics";
  // Armed even when the steps above were skipped; it checks the generation itself.
  if (!std::exchange(timer_armed, true)) {
    TimerTask().After(s.topic_token_delay, [timer_env = env, sweep = s.sweep_missing_topic_tokens] {
      segment::BulkSegmentation bulk;
      if (timer_env.StillCurrent()) sweep(timer_env);
    });
  }
  if (step("SweepTopicVectors", s.sweep_topic_vectors)) return "SweepTopicVectors";
  if (step("SweepSynonymMap", s.sweep_synonym_map)) return "SweepSynonymMap";
  if (step("WarmGraphCache", s.warm_graph_cache)) return "WarmGraphCache";
  return "";
}

// Swaps the damaged database of `env` for a new empty one, under the vault switch lock so no
// open, switch or close runs in between. Gives up (nullopt) when the vault closes or changes
// while it waits: a close cancels `env.ctx` and waits for this task while holding the lock.
std::optional<models::VaultDB> ReplaceDamagedIndex(const BootEnv& env, const std::string& step) {
  std::unique_lock lock(VaultSwitchMu(), std::defer_lock);
  while (!lock.try_lock()) {
    if (env.ctx.Done() || !env.StillCurrent()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (env.ctx.Done() || !env.StillCurrent()) return std::nullopt;
  const auto ports = Ports().Get();
  const LifecyclePorts& p = *ports;
  // What the caches hold names rows of the old file; ids change with the rebuild.
  p.reset_doc_lookup();
  p.reset_recent_cache();
  p.reset_graph_caches();
  auto db = p.replace_damaged_db(env.paths.database_dir,
                                 Error(fmt::format("SQLite reported damage during {}", step)));
  if (!db) {
    LOG_ERROR("[boot] pipeline: could not replace the damaged database: {}",
              base::QuoteText(db.error().message()));
    return std::nullopt;
  }
  return *db;
}

void RunPipeline(BootEnv env, const BootSteps& s, Context done) {
  {
    // The steps go over every document: the segmenter they load is not kept for a user who
    // has not searched or saved meanwhile, and what they freed goes back to the system before
    // the pipeline counts as done.
    segment::BulkSegmentation bulk;
    // A file that opened fine can still fail deep inside a table. It is derived from the vault
    // files, so it is kept aside and rebuilt like one that fails at open, and the steps run
    // once more on the new file. A second damage report is not chased further.
    bool timer_armed = false;
    if (std::string step = RunSteps(env, s, timer_armed); !step.empty()) {
      LOG_INFO("[boot] pipeline: stopped after {}: the database reported damage", step);
      if (auto fresh = ReplaceDamagedIndex(env, step)) {
        env.db = *fresh;
        if (step = RunSteps(env, s, timer_armed); !step.empty())
          LOG_ERROR("[boot] pipeline: the rebuilt database reported damage during {}", step);
      }
    }
  }
  done.Cancel();
  env.ctx.Cancel();
}

}  // namespace

bool BootEnv::StillCurrent() const { return Scope().StillCurrent(); }

base::Seam<BootSteps>& BootHooks() {
  // Never destroyed: a pipeline task that outlives the close wait at exit still reads it.
  static auto* seam = new base::Seam<BootSteps>(DefaultSteps());
  return *seam;
}

void ForgetMetaLoopsStarted() { g_meta_loops_started.store(false); }

void BootStep(const BootEnv& env, const std::string& name, const BootFn& fn) {
  if (env.ctx.Done() || vault::VaultGen() != env.gen) {
    LOG_INFO("[boot] pipeline: {}: skipped (vault switched)", name);
    return;
  }
  LOG_INFO("[boot] pipeline: {}: start", name);
  auto start = Clock::now();
  if (fn) fn(env);
  LOG_INFO("[boot] pipeline: {}: done in {}", name, base::ShortDurationMs(Clock::now() - start));
}

void PrepareBootPipeline() {
  BootHooks();
  TimerTask();
}

void StartBootPipeline(int64_t gen, vault::VaultPaths paths, models::VaultDB db) {
  PrepareBootPipeline();
  Context ctx = Context::WithCancel(Context::Background());
  Context done = Context::WithCancel(Context::Background());
  {
    std::lock_guard lock(boot_mu);
    boot_done = done;
    boot_cancel = ctx;
  }
  BootEnv env{ctx, gen, std::move(paths), std::move(db)};
  // The task works on its own snapshot of the step table, so a later change of the table never
  // races a running pipeline.
  StartBackgroundTask(
      [env = std::move(env), steps = BootHooks().Get(), done] { RunPipeline(env, *steps, done); });
}

void WaitForBootPipeline() {
  std::optional<Context> done, cancel;
  {
    std::lock_guard lock(boot_mu);
    done = boot_done;
    cancel = boot_cancel;
  }
  if (cancel) cancel->Cancel();
  if (!done) return;
  auto start = Clock::now();
  auto limit = BootHooks()->stop_wait;
  if (!done->WaitFor(limit)) {
    LOG_INFO("[boot] pipeline: still inside a step after {}; closing the index anyway",
             base::ShortDuration(limit));
  }
  auto waited = Clock::now() - start;
  if (waited >= std::chrono::milliseconds(100)) {
    LOG_INFO("[boot] pipeline: stop waited {}", base::ShortDurationMs(waited));
  }
}

}  // namespace tolv::service
