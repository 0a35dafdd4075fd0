// The metadata queue on a manual clock with a scripted run in place of the AI steps.
#include "service/doc_meta_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>

#include "base/text_format.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "service/boot_pipeline.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/lifecycle_ports.h"
#include "service/meta_test_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::Eventually;

TEST(NextDocMetaTickDelay, FallsOnTheNextWholeUtcHour) {
  struct Case {
    milliseconds after_ten;
    milliseconds want;
  } cases[] = {
      {milliseconds(0), hours(1)},
      {minutes(59) + seconds(59), seconds(1)},
      {minutes(30) + milliseconds(500), minutes(29) + seconds(59) + milliseconds(500)},
      {milliseconds(1), hours(1) - milliseconds(1)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextDocMetaTickDelay(TenOClock() + c.after_ten), c.want) << c.after_ten.count();
}

// A vault with a database, the run replaced by a script.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault::SetupVault(a_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    meta_.Set(&DocMetaHooks::embedding_enabled, [] { return false; });
  }
  void TearDown() override {
    queue_.reset();
    meta_.Restore();
    models::CloseDB();
    vault::ClearVault();
  }
  // A queue whose runs record the job and answer `outcome(doc id)`.
  void MakeQueue(std::function<MetaOutcome(const DocMetaJob&)> outcome, int workers = 5,
                 std::function<void()> release_memory = nullptr) {
    queue_ = std::make_unique<DocMetaQueue>(
        DocMetaQueue::Options{.timers = timers_,
                              .run =
                                  [this, outcome](const Context&, const DocMetaJob& job) {
                                    {
                                      std::lock_guard lock(mu_);
                                      runs_.push_back({job.doc_id, job.content});
                                    }
                                    return outcome(job);
                                  },
                              .workers = workers,
                              .failure_limit = 3,
                              .release_memory = std::move(release_memory)});
  }
  std::vector<std::pair<int64_t, std::string>> Runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  int64_t AddDoc(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(a_.Join(rel)).parent_path());
    testing::WriteFile(a_.Join(rel), text);
    auto id = EnsureDocIndexed(VaultScope::Current(), *vault::RelPath::Parse(rel));
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : 0;
  }

  testing::TempDir a_, b_;
  std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>(TenOClock());
  std::unique_ptr<DocMetaQueue> queue_;
  std::mutex mu_;
  std::vector<std::pair<int64_t, std::string>> runs_;
  base::SeamOverride<DocMetaHooks> meta_{DocMetaSeam()};
};

TEST_F(QueueTest, RepeatedSchedulesOfOneDocumentRunOnceWithTheLastText) {
  MakeQueue([](const DocMetaJob&) { return MetaOutcome::kDone; });
  VaultScope scope = VaultScope::Current();
  for (const char* text : {"v1", "v2", "v3"}) {
    queue_->ScheduleAfter(scope, 7, "t", text, seconds(1));
    timers_->Advance(milliseconds(500));
  }
  EXPECT_EQ(queue_->PendingCount(), 1u);
  EXPECT_TRUE(Runs().empty());
  timers_->Advance(milliseconds(500));
  ASSERT_TRUE(queue_->WaitIdle(seconds(5)));
  EXPECT_EQ(Runs(), (std::vector<std::pair<int64_t, std::string>>{{7, "v3"}}));
  EXPECT_EQ(queue_->PendingCount(), 0u);
}

TEST_F(QueueTest, CancelledAndSwitchedAwayTimersQueueNothing) {
  MakeQueue([](const DocMetaJob&) { return MetaOutcome::kDone; });
  queue_->MarkDirty(1);
  queue_->ScheduleAfter(VaultScope::Current(), 1, "t", "x", seconds(1));
  queue_->Cancel(1);
  EXPECT_EQ(timers_->Armed(), 0u);
  EXPECT_TRUE(queue_->TakeDirty().empty());

  queue_->ScheduleAfter(VaultScope::Current(), 2, "t", "x", seconds(1));
  vault::SetupVault(b_.path());  // another vault opens before the timer fires
  timers_->Advance(seconds(2));
  EXPECT_EQ(queue_->QueuedCount(), 0u);
  EXPECT_TRUE(Runs().empty());

  // A job taken from the queue after a switch is dropped as well.
  std::latch hold(1);
  MakeQueue(
      [&](const DocMetaJob&) {
        hold.wait();
        return MetaOutcome::kDone;
      },
      1);
  VaultScope b = VaultScope::Current();
  queue_->Enqueue({
      b,
      10,
      "t",
      "first",
  });
  queue_->Enqueue({b, 11, "t", "second"});
  ASSERT_TRUE(Eventually([&] { return Runs().size() == 1; }));
  vault::SetupVault(a_.path());
  hold.count_down();
  ASSERT_TRUE(queue_->WaitIdle(seconds(5)));
  EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(QueueTest, ThreeFailuresInARowDropTheQueue) {
  // Doc 3 is skipped between failures and does not reset the count; doc 6 is never tried.
  std::latch hold(1);
  MakeQueue(
      [&](const DocMetaJob& job) {
        if (job.doc_id == 1) hold.wait();
        if (job.doc_id == 3) return MetaOutcome::kSkipped;
        return MetaOutcome::kFailed;
      },
      1);
  VaultScope scope = VaultScope::Current();
  for (int64_t id = 1; id <= 6; ++id) queue_->Enqueue({scope, id, "t", "x"});
  hold.count_down();
  ASSERT_TRUE(queue_->WaitIdle(seconds(5)));
  std::vector<int64_t> ran;
  for (const auto& r : Runs()) ran.push_back(r.first);
  EXPECT_EQ(ran, (std::vector<int64_t>{1, 2, 3, 4}));

  // A success resets the counter: two failures, a success, two failures keep the queue.
  {
    std::lock_guard lock(mu_);
    runs_.clear();
  }
  std::latch hold2(1);
  MakeQueue(
      [&](const DocMetaJob& job) {
        if (job.doc_id == 1) hold2.wait();
        return job.doc_id == 3 ? MetaOutcome::kDone : MetaOutcome::kFailed;
      },
      1);
  for (int64_t id = 1; id <= 6; ++id) queue_->Enqueue({scope, id, "t", "x"});
  hold2.count_down();
  ASSERT_TRUE(queue_->WaitIdle(seconds(5)));
  EXPECT_EQ(Runs().size(), 6u);
}

// Freed memory goes back once the queue is empty after many jobs, run or dropped by the
// breaker; the few jobs of single saves do not pay for it each time.
TEST_F(QueueTest, AnEmptyQueueAfterManyJobsGivesFreedMemoryBack) {
  VaultScope scope = VaultScope::Current();
  struct Case {
    const char* name;
    MetaOutcome outcome;
    size_t first, second;  // jobs of two drains, one after the other
    int after_first, after_second;
  };
  for (const Case& c :
       {Case{"runs counted over drains", MetaOutcome::kDone, kReleaseAfterJobs - 1, 1, 0, 1},
        Case{"jobs the breaker drops", MetaOutcome::kFailed, kReleaseAfterJobs + 50, 1, 1, 1}}) {
    SCOPED_TRACE(c.name);
    std::atomic<int> releases{0};
    std::latch hold(1);
    MakeQueue(
        [&](const DocMetaJob& job) {
          if (job.doc_id == 1) hold.wait();
          return c.outcome;
        },
        1, [&] { ++releases; });
    int64_t id = 0;
    for (size_t i = 0; i < c.first; ++i) queue_->Enqueue({scope, ++id, "t", std::string(64, 'x')});
    hold.count_down();
    ASSERT_TRUE(queue_->WaitIdle(seconds(5)));
    ASSERT_TRUE(Eventually([&] { return releases.load() >= c.after_first; }));
    EXPECT_EQ(releases.load(), c.after_first);
    for (size_t i = 0; i < c.second; ++i) queue_->Enqueue({scope, ++id, "t", "x"});
    ASSERT_TRUE(queue_->WaitIdle(seconds(5)));
    ASSERT_TRUE(Eventually([&] { return releases.load() >= c.after_second; }));
    queue_.reset();  // joins the worker: no release is still on its way
    EXPECT_EQ(releases.load(), c.after_second);
  }
}

TEST_F(QueueTest, AnEnqueueWhileTheDocumentRunsIsRefused) {
  std::latch started(1), hold(1);
  MakeQueue([&](const DocMetaJob&) {
    started.count_down();
    hold.wait();
    return MetaOutcome::kDone;
  });
  VaultScope scope = VaultScope::Current();
  logging::Capture cap;
  queue_->Enqueue({scope, 5, "t", "x"});
  started.wait();
  queue_->Enqueue({scope, 5, "t", "y"});
  EXPECT_TRUE(cap.Contains("doc-meta queue: doc 5 already queued, skipping duplicate enqueue"));
  hold.count_down();
  ASSERT_TRUE(queue_->WaitIdle(seconds(5)));
  EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(QueueTest, StopCancelsTheRunningWorkAndJoinsTheWorkers) {
  std::atomic<int> started{0}, saw_cancel{0};
  queue_ = std::make_unique<DocMetaQueue>(
      DocMetaQueue::Options{.timers = timers_,
                            .run =
                                [&](const Context& ctx, const DocMetaJob& job) {
                                  if (job.doc_id == 4) return MetaOutcome::kDone;
                                  ++started;
                                  ctx.WaitFor(seconds(30));
                                  if (ctx.Done()) ++saw_cancel;
                                  return MetaOutcome::kFailed;
                                },
                            .workers = 5,
                            .failure_limit = 3});
  VaultScope scope = VaultScope::Current();
  queue_->Enqueue({scope, 1, "t", "x"});
  queue_->Enqueue({scope, 2, "t", "x"});
  queue_->ScheduleAfter(scope, 3, "t", "x", seconds(30));
  queue_->MarkDirty(3);
  ASSERT_TRUE(Eventually([&] { return started == 2; }));
  auto start = std::chrono::steady_clock::now();
  queue_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  EXPECT_EQ(saw_cancel, 2);
  EXPECT_EQ(queue_->QueuedCount(), 0u);
  EXPECT_EQ(queue_->PendingCount(), 0u);
  EXPECT_EQ(timers_->Armed(), 0u);
  EXPECT_TRUE(queue_->TakeDirty().empty());
  // The queue takes work again afterwards.
  queue_->Enqueue({scope, 4, "t", "x"});
  EXPECT_TRUE(queue_->WaitIdle(seconds(5)));
}

TEST_F(QueueTest, SweepsScheduleStaleDocumentsAtTheirDelays) {
  MakeQueue([](const DocMetaJob&) { return MetaOutcome::kDone; });
  int64_t stale = AddDoc("personal/post/a.md", "# A\nbody");
  int64_t current = AddDoc("personal/post/b.md", "# B\nbody");
  int64_t gone = AddDoc("personal/post/c.md", "# C\nbody");
  auto row = models::FindDocByID(models::CurrentDB(), current);
  ASSERT_TRUE(row);
  ASSERT_TRUE(models::UpdateDocMeta(models::CurrentDB(), current, "s", "t", row->content_hash));
  std::filesystem::remove(a_.Join("personal/post/c.md"));

  logging::Capture cap;
  queue_->ScheduleStale(VaultScope::Current(), seconds(30));
  EXPECT_TRUE(cap.Contains("stale doc-meta sweep: 2 document(s) scheduled"));
  EXPECT_EQ(queue_->PendingCount(), 2u);
  // The files are read when the jobs are due: an edit meanwhile is what the job gets, and the
  // file that is gone is found out then.
  testing::WriteFile(a_.Join("personal/post/a.md"), "# A\nedited");
  timers_->Advance(seconds(29));
  EXPECT_TRUE(Runs().empty());
  EXPECT_FALSE(cap.Contains("stale doc-meta sweep: read"));
  timers_->Advance(seconds(1));
  ASSERT_TRUE(queue_->WaitIdle(seconds(5)));
  EXPECT_TRUE(cap.Contains("stale doc-meta sweep: read " + base::PathKey("personal/post/c.md")));
  EXPECT_EQ(Runs(), (std::vector<std::pair<int64_t, std::string>>{{stale, "# A\nedited"}}));
  EXPECT_EQ(queue_->PendingCount(), 0u);

  // The documents of one sweep wait on one timer: a save of one of them re-arms that one
  // alone, and a cancel of another leaves the rest due.
  int64_t third = AddDoc("personal/post/d.md", "# D\nbody");
  {
    std::lock_guard lock(mu_);
    runs_.clear();
  }
  queue_->ScheduleStale(VaultScope::Current(), seconds(30));
  EXPECT_EQ(queue_->PendingCount(), 3u);
  EXPECT_EQ(timers_->Armed(), 1u);
  queue_->ScheduleAfter(VaultScope::Current(), stale, "A", "# A\nsaved", seconds(60));
  queue_->Cancel(gone);
  EXPECT_EQ(timers_->Armed(), 2u);
  timers_->Advance(seconds(30));
  ASSERT_TRUE(queue_->WaitIdle(seconds(5)));
  EXPECT_EQ(Runs(), (std::vector<std::pair<int64_t, std::string>>{{third, "# D\nbody"}}));
  timers_->Advance(seconds(30));
  ASSERT_TRUE(queue_->WaitIdle(seconds(5)));
  EXPECT_EQ(Runs().back(), (std::pair<int64_t, std::string>{stale, "# A\nsaved"}));
  EXPECT_EQ(queue_->PendingCount(), 0u);
  // A sweep's own document that is no longer stale when due has nothing to run.
  queue_->ScheduleStale(VaultScope::Current(), seconds(1));
  row = models::FindDocByID(models::CurrentDB(), third);
  ASSERT_TRUE(row);
  ASSERT_TRUE(models::UpdateDocMeta(models::CurrentDB(), third, "s", "t", row->content_hash));
  const size_t before = Runs().size();
  timers_->Advance(seconds(1));
  ASSERT_TRUE(queue_->WaitIdle(seconds(5)));
  for (size_t i = before; i < Runs().size(); ++i) EXPECT_NE(Runs()[i].first, third);
  std::filesystem::remove(a_.Join("personal/post/d.md"));
  ASSERT_TRUE(models::DeleteDocByPath(models::CurrentDB(), "personal/post/d.md"));

  // The hourly tick: the first falls on the next whole hour, sweeps with 1 s, and re-arms.
  {
    std::lock_guard lock(mu_);
    runs_.clear();
  }
  timers_->Advance(minutes(58) + seconds(28));  // 10:59:59
  queue_->MarkDirty(stale);
  queue_->StartHourly();
  queue_->StartHourly();  // once per queue
  EXPECT_TRUE(cap.Contains("doc-meta hourly: scheduler started, first tick in 1s"));
  timers_->Advance(seconds(1));
  EXPECT_TRUE(cap.Contains("doc-meta hourly: 1 document(s) dirtied this hour"));
  EXPECT_EQ(queue_->PendingCount(), 2u);  // the gone file's job drops when due
  timers_->Advance(seconds(1));
  ASSERT_TRUE(queue_->WaitIdle(seconds(5)));
  EXPECT_EQ(Runs().size(), 1u);
  timers_->Advance(hours(1));
  EXPECT_TRUE(cap.Contains("doc-meta hourly: tick, no documents dirtied this hour"));

  // A sweep of a vault that is no longer open schedules nothing.
  VaultScope old = VaultScope::Current();
  vault::SetupVault(b_.path());
  queue_->Stop();
  queue_->ScheduleStale(old, seconds(1));
  EXPECT_EQ(queue_->PendingCount(), 0u);
}

}  // namespace
}  // namespace tolv::service

namespace tolv::service {
namespace {

// The process's queue behind the vault store's hooks and the vault close.
TEST_F(QueueTest, TheInstalledQueueIsFedByTheHooksAndStoppedByTheClose) {
  base::SeamOverride<DocMetaHooks> meta(DocMetaSeam());
  base::SeamOverride<LifecyclePorts> ports(Ports());
  base::SeamOverride<BootSteps> boot(BootHooks());
  InstallDocMetaPipeline();
  ScheduleDocMetaIn(VaultScope::Current(), 41, "t", "x", std::chrono::minutes(10));
  ScheduleDocMetaAfter(42, "t", "x", std::chrono::minutes(10));
  MarkDocMetaDirty(42);
  EXPECT_EQ(MetaQueue().PendingCount(), 2u);
  CancelDocMeta(41);
  EXPECT_EQ(MetaQueue().PendingCount(), 1u);
  Ports()->stop_doc_meta_work();
  EXPECT_EQ(MetaQueue().PendingCount(), 0u);
  EXPECT_TRUE(MetaQueue().TakeDirty().empty());
}

}  // namespace
}  // namespace tolv::service
