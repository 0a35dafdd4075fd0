/*
 * Exercises opening, closing and switching the one vault of the process against folders, databases
 * and locks on disk, together with the background boot pipeline that an open starts. Tests swap
 * single steps through the ports_ and boot_ overrides and judge the outcome by captured log lines,
 * the vault generation, the lock state and the current database. The pipeline can still be running
 * when an open returns, so tests that depend on its results poll with Eventually first. Gates and
 * shared flags hold a step at a known point while the vault is closed or switched underneath it.
 */
#include "service/vault_lifecycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/text_format.h"
#include "models/conversations.h"
#include "models/documents.h"
#include "segment/keyword_seg.h"
#include "segment/keywords.h"
#include "service/lifecycle_test_fixture.h"
#include "tests/support/child_process.h"
#include "vault/recent_vaults.h"
#include "vault/vault_location.h"
#include "vault/vault_lock.h"

namespace tolv::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// lstat does not follow links, so a symbolic link to a folder gives false here, as does a missing
// path.
bool IsDir(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A gate that a boot step waits at until the test opens it.
class Gate {
 public:
  // The gate never shuts again: a Wait that comes after Open returns at once.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    // The predicate is tested under mu_ before sleeping, so an earlier Open is not lost and a
    // spurious wake-up goes back to waiting.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

using VaultOpenTest = LifecycleTest;

TEST_F(VaultOpenTest, NewFolderGetsItsFoldersAndRunsTheTenStepsInOrder) {
  const std::string p = VaultDir("fresh");
  ASSERT_TRUE(OpenVaultAt(p)) << "open";
  EXPECT_TRUE(IsDir(p + "/.tolv"));
  EXPECT_TRUE(IsDir(p + "/personal"));
  EXPECT_TRUE(IsDir(p + "/system"));
  EXPECT_EQ(vault::VaultRoot(), p);
  EXPECT_TRUE(models::VaultDBOpen());
  EXPECT_TRUE(log_.Contains(
      fmt::format("[vault] opened {} (generation {})", base::QuoteText(p), vault::VaultGen())));
  EXPECT_TRUE(log_.Contains("database initialized"));

  // OpenVaultAt returns while boot steps may still be running; the step lines are complete only
  // after this wait.
  ASSERT_TRUE(Eventually([&] { return PipelineDone(); }));
  // Comparing whole lists checks the order too, and fails on a missing or repeated step.
  EXPECT_EQ(LoggedSteps("start"), kBootStepNames);
  EXPECT_EQ(LoggedSteps("done in"), kBootStepNames);
  EXPECT_TRUE(LoggedSteps("skipped (vault switched)").empty());

  // A close right after the pipeline ended waits no time and says nothing about it.
  CloseVault();
  EXPECT_EQ(LineIndex("stop waited"), -1);
  EXPECT_EQ(LineIndex("still inside a step"), -1);
  // VaultGen is read after the close, so the number in the "closed" line has to equal the
  // generation that is still current once the vault is gone.
  EXPECT_GE(LineIndex(fmt::format("[vault] closed {} (generation {})", base::QuoteText(p),
                                  vault::VaultGen())),
            0);
  EXPECT_EQ(vault::VaultRoot(), "");
  EXPECT_FALSE(models::VaultDBOpen());
  EXPECT_FALSE(vault::VaultLocked(p)) << "close releases the vault lock";

  // A second close has nothing to report.
  size_t before = log_.Lines().size();
  CloseVault();
  // Only lines added since `before` are searched, because the first close has already logged this
  // text.
  for (size_t i = before; i < log_.Lines().size(); ++i) {
    EXPECT_EQ(log_.Lines()[i].message.find("[vault] closed"), std::string::npos);
  }
}

TEST_F(VaultOpenTest, OpenRulesWhileAVaultIsOpen) {
  const std::string a = VaultDir("a"), b = VaultDir("b");
  ASSERT_TRUE(OpenVaultAt(a));
  auto recent = vault::RecentVaults();
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 1u);
  EXPECT_EQ((*recent)[0].path, a);

  size_t lines = log_.Lines().size();
  int64_t gen = vault::VaultGen();
  EXPECT_TRUE(OpenVaultAt(a)) << "the open vault itself";
  // A real open bumps the generation, so an unchanged one shows that the call returned without
  // opening again.
  EXPECT_EQ(vault::VaultGen(), gen);
  auto again = vault::RecentVaults();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0].last_opened, (*recent)[0].last_opened) << "recent vaults untouched";
  for (size_t i = lines; i < log_.Lines().size(); ++i) {
    EXPECT_EQ(log_.Lines()[i].message.find("[vault] opened"), std::string::npos);
  }

  auto other = OpenVaultAt(b);
  ASSERT_FALSE(other);
  EXPECT_TRUE(Is(other.error(), kErrAnotherVaultOpen));
  EXPECT_EQ(other.error().message(), "another vault is already open in this process");
  EXPECT_EQ(vault::VaultRoot(), a);
  // VaultDir only names the path, so a missing folder shows that the refusal came before anything
  // was created on disk.
  EXPECT_FALSE(fs::exists(b));

  EXPECT_TRUE(SwitchVault(a)) << "switching to the current vault changes nothing";
  EXPECT_EQ(vault::VaultGen(), gen);
}

TEST_F(VaultOpenTest, ASecondProcessCannotOpenTheSameVault) {
  const std::string p = VaultDir("shared");
  const std::string mine = VaultDir("mine");
  // The child keeps the vault open from SignalReady until Release, so the attempts below meet a
  // lock held by another process. If its own open fails it returns 2, which the last check tells
  // apart from a clean 0.
  testing::Child holder([&] {
    if (!OpenVaultAt(p)) return 2;
    testing::Child::SignalReady();
    testing::Child::WaitForRelease();
    CloseVault();
    return 0;
  });
  holder.WaitReady();

  auto st = OpenVaultAt(p);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("lock vault: ")) << st.error().message();
  EXPECT_TRUE(Is(st.error(), vault::kErrVaultAlreadyOpen));
  EXPECT_EQ(vault::VaultRoot(), "") << "a failed open leaves no vault open";
  EXPECT_FALSE(models::VaultDBOpen());

  // A switch to the held vault is refused before anything is closed.
  ASSERT_TRUE(OpenVaultAt(mine));
  // The message has neither the "open vault <path>: " nor the "lock vault: " prefix, which sets
  // this early refusal apart from a switch that closed the old vault, failed and went back.
  auto sw = SwitchVault(p);
  ASSERT_FALSE(sw);
  EXPECT_EQ(sw.error().message(), "vault already open in another process");
  EXPECT_EQ(vault::VaultRoot(), mine);
  EXPECT_TRUE(models::VaultDBOpen());

  holder.Release();
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(VaultOpenTest, FailedMigrationsDoNotFailTheOpen) {
  // Both migrations return errors; the open logs each one with its text in quotes and still
  // succeeds.
  ports_.Set(&LifecyclePorts::migrate_favorites_to_file,
             [] { return Status(Fail(Error("favorites broken"))); });
  ports_.Set(&LifecyclePorts::migrate_doc_tags_to_files,
             [] { return Status(Fail(Error("tags broken"))); });
  ASSERT_TRUE(OpenVaultAt(VaultDir("m")));
  EXPECT_TRUE(log_.Contains("favorites migrate: \"favorites broken\""));
  EXPECT_TRUE(log_.Contains("doc tags migrate: \"tags broken\""));
}

TEST_F(VaultOpenTest, OpenStepsFailWithTheirContext) {
  const std::string p = VaultDir("bad");
  // "system" exists as a file, so the folder cannot be made.
  testing::WriteFile(p + "/system", "x");
  auto st = OpenVaultAt(p);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("create directory " + p + "/system: "))
      << st.error().message();
  // A failed open has to give back both the current root and the lock, or a later attempt would
  // meet its remains.
  EXPECT_EQ(vault::VaultRoot(), "");
  EXPECT_FALSE(vault::VaultLocked(p));
}

TEST_F(VaultOpenTest, DamagedIndexIsKeptAsideAndRebuiltFromTheFiles) {
  const std::string p = VaultDir("damaged");
  testing::WriteFile(p + "/personal/post/a.md", "alpha");
  testing::WriteFile(p + "/personal/post/sub/b.md", "beta");
  // A SQLite file begins with a fixed header text; 8192 bytes of 'z' do not, so this is no
  // database from its first page on.
  testing::WriteFile(p + "/.tolv/tolv.db", std::string(8192, 'z'));
  ASSERT_TRUE(OpenVaultAt(p));
  ASSERT_TRUE(Eventually([&] { return PipelineDone(); }));
  EXPECT_TRUE(models::FindDocByPath(models::CurrentDB(), "personal/post/a.md"));
  EXPECT_TRUE(models::FindDocByPath(models::CurrentDB(), "personal/post/sub/b.md"));
  int kept = 0;
  // starts_with yields a bool that adds 0 or 1, so `kept` counts the files set aside.
  for (const auto& e : fs::directory_iterator(p + "/.tolv"))
    kept += e.path().filename().string().starts_with("tolv.db.corrupt-");
  EXPECT_EQ(kept, 1);
  EXPECT_TRUE(log_.Contains("tolv.db.corrupt-"));
}

// Overwrites with 0xFF every leaf page of `table` and of its indexes except the leftmost leaf
// of each, so the file still opens and answers a first-row read while a full scan
// fails with SQLITE_CORRUPT. Returns the number of pages damaged.
int DamageTablePages(const std::string& db_path, const std::string& table) {
  std::vector<int64_t> pages;
  int64_t page_size = 0;
  {
    auto db = models::Database::Open(db_path, nullptr);
    if (!db) return 0;
    auto s = (*db)->Acquire(Error("closed"));
    if (!s) return 0;
    // Moves the write-ahead log into the main file and empties it. Otherwise newer page copies in
    // the log could be read in place of the bytes overwritten below.
    if (!s->ExecScript("PRAGMA wal_checkpoint(TRUNCATE)")) return 0;
    auto size = s->QueryRows("SELECT page_size FROM pragma_page_size");
    // dbstat has a row per page with its path inside the b-tree, and the smallest leaf path of a
    // b-tree marks its leftmost leaf. Filtering on tbl_name takes in the table together with its
    // indexes.
    auto rows = s->QueryRows(
        "SELECT d.pageno, d.path = (SELECT MIN(x.path) FROM dbstat x WHERE x.name = d.name "
        "AND x.pagetype = 'leaf') AS spared FROM dbstat d JOIN sqlite_master m ON m.name = d.name "
        "WHERE m.tbl_name = ? AND d.pagetype = 'leaf'",
        {table});
    if (!size || !rows) return 0;
    page_size = size->at(0).Int("page_size");
    // A b-tree with a single leaf adds nothing, since that leaf is the spared one. A small table
    // can therefore give 0, the same value as a failure, so the caller asserts a count above 0.
    for (const auto& r : *rows)
      if (r.Int("spared") == 0) pages.push_back(r.Int("pageno"));
  }
  // The session and database handle went out of scope with the block above, so the raw writes do
  // not run beside them. "r+b" keeps the existing contents, where "wb" would empty the file.
  std::FILE* f = std::fopen(db_path.c_str(), "r+b");
  if (f == nullptr) return 0;
  const std::string junk(static_cast<size_t>(page_size), '\xff');
  for (int64_t page : pages) {
    // SQLite numbers pages from 1: with 4096-byte pages, page 3 starts at (3 - 1) * 4096 = 8192.
    std::fseek(f, static_cast<long>((page - 1) * page_size), SEEK_SET);
    std::fwrite(junk.data(), 1, junk.size(), f);
  }
  std::fclose(f);
  return static_cast<int>(pages.size());
}

// Returns the first column of the first row, or -1 when no session is available or the query
// fails. The query must yield at least one row, as a plain COUNT(*) does.
int64_t CountRows(const std::string& sql) {
  auto s = models::CurrentDB().Acquire();
  if (!s) return -1;
  auto rows = s->QueryRows(sql);
  return rows ? rows->at(0).values().at(0).AsInt() : -1;
}

TEST_F(VaultOpenTest, DamageFoundByABootStepIsKeptAsideAndTheStepsRunAgainFromTheFiles) {
  const std::string p = VaultDir("late-damage");
  constexpr int kDocs = 300;
  // Enough documents to spread the table over several leaves, so that some are left to damage
  // beside the spared one.
  for (int i = 0; i < kDocs; ++i) {
    testing::WriteFile(fmt::format("{}/personal/post/d{:03}.md", p, i),
                       fmt::format("# note {}\n\n{}", i, std::string(200, 'a' + i % 26)));
  }
  // The first open builds a complete index from the files, so the second one meets a database
  // whose only fault is the damage done in between.
  ASSERT_TRUE(OpenVaultAt(p));
  ASSERT_TRUE(Eventually([&] { return PipelineDone(); }));
  ASSERT_EQ(CountRows("SELECT COUNT(*) FROM documents"), kDocs);
  CloseVault();
  ASSERT_GT(DamageTablePages(p + "/.tolv/tolv.db", "documents"), 0);

  // A capture of its own, because the first open has already logged the same step lines.
  logging::Capture log;
  ForgetMetaLoopsStarted();
  ASSERT_TRUE(OpenVaultAt(p)) << "the damage is past the pages an open reads";
  // The first run stops after ReconcileIndex and never reaches WarmGraphCache, so this line can
  // only come from the run that follows the rebuild. Waiting for just any end of a pipeline could
  // return too early.
  ASSERT_TRUE(Eventually([&] { return log.Contains("[boot] pipeline: WarmGraphCache: done"); }));
  EXPECT_TRUE(log.Contains("stopped after ReconcileIndex")) << "the first run ends at the damage";
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM documents"), kDocs);
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM documents_fts"), kDocs);
  EXPECT_TRUE(models::FindDocByPath(models::CurrentDB(), "personal/post/d123.md"));
  EXPECT_EQ(CountRows("SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check <> 'ok'"),
            0);

  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(p + "/.tolv")) {
    std::string name = e.path().filename().string();
    if (name.starts_with("tolv.db.corrupt-")) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u) << "the damaged file is kept, once";
  size_t warns = 0;
  for (const auto& l : log.Lines()) {
    // The WARN line has to name the very file found in the folder, and there may be one such line,
    // matching the single kept file.
    if (l.level == logging::Level::kWarn && l.message.find("kept it as") != std::string::npos) {
      ++warns;
      EXPECT_NE(l.message.find(kept[0]), std::string::npos) << l.message;
    }
  }
  EXPECT_EQ(warns, 1u);
}

TEST_F(VaultOpenTest, LinkedMetadataFolderIsRefusedAndNothingLandsOutside) {
  const std::string p = VaultDir("linked");
  const std::string outside = VaultDir("outside");
  fs::create_directories(outside);
  testing::WriteFile(p + "/personal/post/a.md", "alpha");
  // Following this link would place the database outside the vault, so the open has to refuse
  // before it creates anything in .tolv.
  fs::create_directory_symlink(outside, p + "/.tolv");
  auto st = OpenVaultAt(p);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), vault::kErrVaultMetadataLink)) << st.error().message();
  EXPECT_EQ(vault::VaultRoot(), "");
  EXPECT_TRUE(fs::is_empty(outside));
}

using BootPipelineTest = LifecycleTest;

TEST_F(BootPipelineTest, SwitchDuringASlowStepSkipsTheRestAndNeverWritesIntoTheNewVault) {
  const std::string a = VaultDir("a"), b = VaultDir("b");
  boot_.Set(&BootSteps::stop_wait, 300ms);  // the slow step outlasts the close's wait
  std::atomic<int> meta_starts{0};
  boot_.Set(&BootSteps::start_doc_meta_hourly, [&] { meta_starts++; });
  boot_.Set(&BootSteps::start_monthly_report, [&] { meta_starts++; });

  // The step copies these pointers, so the gate and flags live as long as the step function does,
  // even if a failed assertion ends the test body early.
  auto gate = std::make_shared<Gate>();
  auto step3_entered = std::make_shared<std::atomic<bool>>(false);
  auto late_write = std::make_shared<std::optional<Status>>();
  auto late_write_done = std::make_shared<std::atomic<bool>>(false);
  int64_t gen_a = 0;
  // Both vaults' pipelines run this same override. The generation in `env` tells them apart, so
  // the new vault's pipeline passes straight through instead of blocking at the gate.
  boot_.Set(&BootSteps::reconcile_doc_tags, [=, &gen_a](const BootEnv& env) {
    if (env.gen != gen_a) return;  // only the first vault's pipeline is slow
    *step3_entered = true;
    gate->Wait();
    // The old vault's work arrives late and tries to index a document.
    models::Document doc;
    doc.title = "from the old vault";
    doc.rel_path = "personal/post/old.md";
    // Uses the handle the step was given, not CurrentDB(). By now another database is current, and
    // the old handle must not be redirected to it.
    auto r = models::UpsertDoc(env.db, doc);
    *late_write = r ? Status(Ok()) : Status(Fail(r.error()));
    *late_write_done = true;
  });

  // Worked out before the open, because the pipeline may reach the step before OpenVaultAt
  // returns.
  gen_a = vault::VaultGen() + 1;  // the open bumps the generation once
  ASSERT_TRUE(OpenVaultAt(a));
  ASSERT_EQ(vault::VaultGen(), gen_a);
  // The switch must find the step already entered; a step that had not begun would be skipped and
  // there would be nothing to wait for.
  ASSERT_TRUE(Eventually([&] { return step3_entered->load(); }));

  ASSERT_TRUE(SwitchVault(b));
  EXPECT_EQ(vault::VaultRoot(), b);
  EXPECT_GE(LineIndex("[boot] pipeline: still inside a step after 300ms; closing the index anyway"),
            0);
  gate->Open();
  ASSERT_TRUE(Eventually([&] { return late_write_done->load(); }));
  ASSERT_TRUE(late_write->has_value());
  EXPECT_FALSE(**late_write) << "the superseded handle must refuse the write";
  EXPECT_TRUE(Is((*late_write)->error(), models::kErrVaultNotOpen));

  // Two pipelines have to end: the old vault's, which skips what is left, and the new vault's.
  ASSERT_TRUE(Eventually([&] { return PipelineDone(2); }));
  // The gate holds the third step, which still runs to its end, so the skipped ones begin at index
  // 3.
  std::vector<std::string> rest(kBootStepNames.begin() + 3, kBootStepNames.end());
  EXPECT_EQ(LoggedSteps("skipped (vault switched)"), rest);
  // Two loops with one start each make 2; starting them again for the second vault would make 4.
  EXPECT_EQ(meta_starts.load(), 2) << "hourly tick and monthly loop started once in the process";

  auto row = models::FindDocByPath(models::CurrentDB(), "personal/post/old.md");
  ASSERT_FALSE(row);
  EXPECT_TRUE(Is(row.error(), base::kErrNotFound));
  auto session = models::CurrentDB().Acquire();
  ASSERT_TRUE(session);
  auto rows = session->QueryRows("SELECT COUNT(*) AS n FROM documents");
  ASSERT_TRUE(rows);
  // The new vault has no files to index, so even one row would have come from the old vault's
  // step.
  EXPECT_EQ((*rows)[0].Int("n"), 0);
}

TEST_F(BootPipelineTest, CloseWaitsFiveSecondsForALongStepThenClosesInOrder) {
  const std::string p = VaultDir("slow");
  auto gate = std::make_shared<Gate>();
  auto entered = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  boot_.Set(&BootSteps::sweep_synonym_map, [=](const BootEnv&) {
    *entered = true;
    gate->Wait();  // ignores its context, like a stuck AI call
    *finished = true;
  });
  std::vector<std::string> order;
  std::mutex order_mu;
  auto note = [&](const char* what) {
    std::lock_guard lock(order_mu);
    order.push_back(what);
  };
  // These replacements only record their call. close_db and unlock_vault below record it and still
  // do the real work, which the lock check near the end depends on.
  ports_.Set(&LifecyclePorts::stop_doc_meta_work, [&] { note("stopDocMetaWork"); });
  ports_.Set(&LifecyclePorts::stop_conv_meta_work, [&] { note("stopConvMetaWork"); });
  ports_.Set(&LifecyclePorts::reset_recent_cache, [&] { note("resetRecentCache"); });
  ports_.Set(&LifecyclePorts::reset_graph_caches, [&] { note("resetGraphCaches"); });
  ports_.Set(&LifecyclePorts::reset_sticky_cache, [&] { note("resetStickyCache"); });
  ports_.Set(&LifecyclePorts::reset_version_locks, [&] { note("resetVersionLocks"); });
  ports_.Set(&LifecyclePorts::reset_doc_lookup, [&] { note("resetDocLookup"); });
  ports_.Set(&LifecyclePorts::close_db, [&] {
    note("CloseDB");
    models::CloseDB();
  });
  ports_.Set(&LifecyclePorts::unlock_vault, [&] {
    note("UnlockVault");
    vault::UnlockVault();
  });

  ASSERT_TRUE(OpenVaultAt(p));
  // A close before the step is entered would skip it, leaving no wait to measure.
  ASSERT_TRUE(Eventually([&] { return entered->load(); }));
  auto start = std::chrono::steady_clock::now();
  CloseVault();
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the full wait was spent, while the upper one leaves 2 s for the
  // rest of the close and shows that it does not wait for the gate.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 7s);

  int still = LineIndex("[boot] pipeline: still inside a step after 5s; closing the index anyway");
  // Only the leading digit is matched, because the measured wait can run slightly past 5 s.
  int waited = LineIndex("[boot] pipeline: stop waited 5");
  int closed = LineIndex("[vault] closed " + base::QuoteText(p));
  ASSERT_GE(still, 0);
  // A larger index is a later line: first the wait gives up, then its length is reported, and last
  // the vault counts as closed.
  EXPECT_GT(waited, still);
  EXPECT_GT(closed, waited);
  EXPECT_FALSE(finished->load()) << "the step keeps running in the background";
  EXPECT_EQ(order,
            (std::vector<std::string>{"stopDocMetaWork", "stopConvMetaWork", "resetRecentCache",
                                      "resetGraphCaches", "resetStickyCache", "resetVersionLocks",
                                      "resetDocLookup", "CloseDB", "UnlockVault"}));
  EXPECT_FALSE(vault::VaultLocked(p));

  // Opened only after the checks, so that the stuck step was still running during them. The
  // pipeline then finds its vault gone and skips the one step that is left.
  gate->Open();
  ASSERT_TRUE(Eventually([&] { return PipelineDone(); }));
  EXPECT_EQ(LoggedSteps("skipped (vault switched)"), std::vector<std::string>{"WarmGraphCache"});
}

TEST_F(BootPipelineTest, TopicTokenTimerRunsOnlyWhileTheVaultIsTheSame) {
  std::atomic<int> sweeps{0};
  boot_.Set(&BootSteps::topic_token_delay, 50ms);
  boot_.Set(&BootSteps::sweep_missing_topic_tokens, [&](const BootEnv&) { sweeps++; });
  ASSERT_TRUE(OpenVaultAt(VaultDir("t1")));
  ASSERT_TRUE(Eventually([&] { return sweeps.load() == 1; }));

  // Closed before it fires: nothing runs.
  boot_.Set(&BootSteps::topic_token_delay, 300ms);
  // The first vault's timer has already fired, so the new 300 ms delay concerns only the vault
  // opened next.
  CloseVault();
  ASSERT_TRUE(OpenVaultAt(VaultDir("t2")));
  ASSERT_TRUE(Eventually([&] { return PipelineDone(2); }));
  CloseVault();
  // 500 ms outlasts the 300 ms delay, so a timer that survived the close would have fired by now
  // and raised the count to 2.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sweeps.load(), 1);
}

// The boot steps are bulk work: a segmenter only they used is gone once they are done, one
// that a search used meanwhile stays for its idle delay.
TEST_F(BootPipelineTest, SegmenterOnlyTheStepsUsedIsDroppedWhenTheyAreDone) {
  // Static, so the clock function can read it without a capture. Time moves only when the test
  // adds to it.
  static std::atomic<int64_t> minutes{1000000};
  base::SeamOverride<segment::SegmentClock> clock(segment::SegmentClockSeam());
  clock.Set(&segment::SegmentClock::now, [] {
    return std::chrono::steady_clock::time_point() + std::chrono::minutes(minutes.load());
  });
  for (bool search : {false, true}) {
    SCOPED_TRACE(search ? "a search during the steps" : "only the steps");
    // Moves the clock on by 100 minutes (1000000 to 1000100, then to 1000200) so that a segmenter
    // left from the previous round counts as idle and is unloaded. Each round must start with none
    // loaded.
    minutes += 100;
    segment::UnloadIdleKeywordSeg();
    ASSERT_FALSE(segment::SegmenterLoaded());
    boot_.Set(&BootSteps::sweep_doc_links, [search](const BootEnv&) {
      EXPECT_FALSE(segment::KeywordSeg()->CutForSearch("知识管理").empty());
      // Runs on a thread other than the step's, so it stands for a search from outside the bulk
      // work. The join ends it before the step returns.
      if (search) std::thread([] { (void)segment::ExtractKeywords("知识管理"); }).join();
    });
    ASSERT_TRUE(OpenVaultAt(VaultDir("seg")));
    // The count covers the whole test, so the second round has to wait for a second finished
    // pipeline.
    ASSERT_TRUE(Eventually([&] { return PipelineDone(search ? 2 : 1); }));
    WaitForBootPipeline();  // the pipeline counts as done once its bulk work ended
    // The clock stands still within a round, so the idle delay cannot run out: a segmenter that a
    // search used must still be loaded, and one used only by the step must be gone.
    EXPECT_EQ(segment::SegmenterLoaded(), search);
    CloseVault();
  }
}

TEST_F(BootPipelineTest, RepairStepLogsItsOutcome) {
  struct Case {
    Result<int64_t> outcome;
    const char* line;  // nullptr: no line
  };
  const std::vector<Case> cases = {
      {Fail(Error("disk gone")), "conv updated_at repair failed: \"disk gone\""},
      {int64_t{3}, "conv updated_at repair: corrected 3 inflated timestamp(s)"},
      {int64_t{0}, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so that a line logged for an earlier one cannot satisfy or
    // spoil the checks.
    logging::Capture capture;
    boot_.Set(&BootSteps::repair_inflated_conv_updated_at,
              [&](const BootEnv&) { return c.outcome; });
    ASSERT_TRUE(OpenVaultAt(VaultDir("r")));
    ASSERT_TRUE(Eventually([&] {
      // Looks in this round's capture for the last step's line; log_ may still hold the same line
      // from the round before.
      for (const auto& l : capture.Lines())
        if (l.message.find("WarmGraphCache: done") != std::string::npos) return true;
      return false;
    }));
    if (c.line) {
      EXPECT_TRUE(capture.Contains(c.line)) << c.line;
    } else {
      // With 0 corrected rows the step stays silent, so neither the success nor the failure
      // wording may appear.
      EXPECT_FALSE(capture.Contains("conv updated_at repair"));
    }
    CloseVault();
  }
}

TEST_F(BootPipelineTest, CancelledOrSupersededStepsAreSkipped) {
  int runs = 0;
  auto fn = [&](const BootEnv&) { runs++; };
  Context live = Context::WithCancel(Context::Background());
  // BootStep runs the function before it returns, so a plain int is enough for the count. The
  // current generation and a live context let this call through.
  BootStep(BootEnv{live, vault::VaultGen(), {}, {}}, "Live", fn);
  Context cancelled = Context::WithCancel(Context::Background());
  cancelled.Cancel();
  BootStep(BootEnv{cancelled, vault::VaultGen(), {}, {}}, "Cancelled", fn);
  // One below the current generation stands for a pipeline whose vault has been replaced. The
  // context is still live, so the generation alone causes the skip.
  BootStep(BootEnv{live, vault::VaultGen() - 1, {}, {}}, "Superseded", fn);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(log_.Contains("[boot] pipeline: Live: start"));
  EXPECT_TRUE(log_.Contains("[boot] pipeline: Live: done in 0s"));
  EXPECT_TRUE(log_.Contains("[boot] pipeline: Cancelled: skipped (vault switched)"));
  EXPECT_TRUE(log_.Contains("[boot] pipeline: Superseded: skipped (vault switched)"));
}

using SwitchTest = LifecycleTest;

TEST_F(SwitchTest, SwitchClosesTheOldVaultAndOpensTheNew) {
  const std::string a = VaultDir("a"), b = VaultDir("b");
  ASSERT_TRUE(OpenVaultAt(a));
  ASSERT_TRUE(SwitchVault(b));
  EXPECT_EQ(vault::VaultRoot(), b);
  EXPECT_FALSE(vault::VaultLocked(a));
  EXPECT_TRUE(log_.Contains(
      fmt::format("[vault] switching from {} to {}", base::QuoteText(a), base::QuoteText(b))));
  // The match stops at "close=" because the durations after it differ from run to run.
  EXPECT_TRUE(log_.Contains(fmt::format(
      "[vault] switched to {} (generation {}, close=", base::QuoteText(b), vault::VaultGen())));
  auto recent = vault::RecentVaults();
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 2u);
  // The list has the latest opened vault first.
  EXPECT_EQ((*recent)[0].path, b);
}

TEST_F(SwitchTest, FailedSwitchReopensTheOldVault) {
  const std::string a = VaultDir("a"), b = VaultDir("b");
  ASSERT_TRUE(fs::create_directories(b + "/.tolv/tolv.db"));  // the database cannot open
  ASSERT_TRUE(OpenVaultAt(a));
  // This document exists only in the old vault's database; finding it after the failed switch
  // shows that the same database was opened again.
  models::Document doc;
  doc.title = "kept";
  doc.rel_path = "personal/post/kept.md";
  ASSERT_TRUE(models::UpsertDoc(models::CurrentDB(), doc));

  auto st = SwitchVault(b);
  ASSERT_FALSE(st);
  // The open adds "init database: " to the cause, and the switch puts "open vault <path>: " in
  // front of that.
  EXPECT_TRUE(st.error().message().starts_with("open vault " + b + ": init database: "))
      << st.error().message();
  EXPECT_TRUE(
      log_.Contains("[vault] switch to " + base::QuoteText(b) + " failed: \"init database: "));
  EXPECT_EQ(vault::VaultRoot(), a);
  EXPECT_FALSE(vault::VaultLocked(b));
  EXPECT_TRUE(models::FindDocByPath(models::CurrentDB(), "personal/post/kept.md"));
  EXPECT_FALSE(log_.Contains("could not reopen"));
  auto recent = vault::RecentVaults();
  ASSERT_TRUE(recent);
  EXPECT_EQ(recent->size(), 1u) << "the failed vault is not recorded";
}

TEST_F(SwitchTest, FailedReopenLeavesNoVaultOpen) {
  const std::string a = VaultDir("a"), b = VaultDir("b");
  ASSERT_TRUE(OpenVaultAt(a));
  // From now on neither vault's database opens.
  ports_.Set(&LifecyclePorts::init_db, [](const std::string&) -> Result<models::VaultDB> {
    return Fail(Error("no database today"));
  });
  // The open of b and the return to a both hit the failing port. The caller gets b's error, while
  // a's appears only in the log.
  auto st = SwitchVault(b);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "open vault " + b + ": init database: no database today");
  EXPECT_TRUE(log_.Contains("[vault] could not reopen " + base::QuoteText(a) +
                            " after the failed switch: \"init database: no database today\""));
  EXPECT_EQ(vault::VaultRoot(), "");
  EXPECT_FALSE(vault::VaultLocked(a));
  EXPECT_FALSE(vault::VaultLocked(b));
}

}  // namespace
}  // namespace tolv::service

namespace tolv::service {
namespace {

// Several requests opening one vault or the other at once: each is decided under the switch
// lock, so none sees the brief empty state of another's switch and fails or misreports.
TEST_F(LifecycleTest, ConcurrentOpenOrSwitchRequestsAllSucceed) {
  const std::string a = VaultDir("a"), b = VaultDir("b");
  std::atomic<int> failures{0}, switches{0};
  {
    // jthread joins when destroyed, so leaving this block waits for the 12 requests before the
    // counters are read.
    std::vector<std::jthread> requests;
    for (int i = 0; i < 12; ++i) {
      requests.emplace_back([&, i] {
        // Odd numbers ask for a and even ones for b, six requests each.
        auto switched = OpenOrSwitchVault(i % 2 ? a : b);
        if (!switched)
          failures++;
        else if (*switched)
          switches++;
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  // Both vaults are requested, so whichever opens first, a later request for the other one has to
  // switch. The final vault depends on scheduling.
  EXPECT_GE(switches.load(), 1);
  std::string now = vault::VaultRoot();
  EXPECT_TRUE(now == a || now == b) << now;
  auto first = OpenOrSwitchVault(now);
  ASSERT_TRUE(first);
  EXPECT_FALSE(*first);  // the open vault again: no switch
}

}  // namespace
}  // namespace tolv::service

namespace tolv::service {
namespace {

using MovedVaultTest = LifecycleTest;

// Writes one document into the open vault's database, so a later database can be told apart.
void MarkDatabase() {
  models::Document doc;
  doc.title = "marked";
  doc.rel_path = "personal/post/marked.md";
  ASSERT_TRUE(models::UpsertDoc(models::CurrentDB(), doc));
}

size_t MovedWarnings(const logging::Capture& log) {
  size_t n = 0;
  for (const auto& l : log.Lines())
    n += l.level == logging::Level::kWarn &&
         l.message.find("no longer the folder that was opened") != std::string::npos;
  return n;
}

// Every way the open vault's folder can leave its path while the process runs: the vault
// counts as closed, and an open at the old path gets a database and lock of its own.
TEST_F(MovedVaultTest, VaultWhoseFolderLeftItsPathIsClosedAndTheOldPathOpensFresh) {
  struct Case {
    const char* name;
    // Takes the folder at `p` away; `moved` is a free sibling path it may use.
    std::function<void(const std::string& p, const std::string& moved)> take_away;
    bool laid_again;  // a folder is at `p` again afterwards
  };
  const std::vector<Case> cases = {
      {"renamed away", [](auto& p, auto& moved) { fs::rename(p, moved); }, false},
      {"deleted", [](auto& p, auto&) { fs::remove_all(p); }, false},
      {"replaced by another folder",
       [](auto& p, auto& moved) {
         fs::rename(p, moved);
         fs::create_directories(p + "/personal/post");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = VaultDir(std::string("v-") + c.name);
    const std::string moved = p + ".moved";
    ASSERT_TRUE(OpenVaultAt(p));
    MarkDatabase();
    const int64_t gen = vault::VaultGen();
    c.take_away(p, moved);
    // Confirms that the case really left the disk in the state its flag describes.
    EXPECT_EQ(fs::is_directory(p), c.laid_again);

    // The open at the old path is where the user sees it: it must not answer "already open".
    auto switched = OpenOrSwitchVault(p);
    ASSERT_TRUE(switched) << switched.error().message();
    // The moved vault is closed first, so nothing is open when p is opened, and that does not
    // count as a change from another vault.
    EXPECT_FALSE(*switched);
    EXPECT_EQ(vault::VaultRoot(), p);
    EXPECT_GT(vault::VaultGen(), gen);
    EXPECT_TRUE(log_.Contains("[vault] " + base::QuoteText(p) + " is no longer the folder"));
    EXPECT_TRUE(log_.Contains(fmt::format("[vault] closed {} (generation ", base::QuoteText(p))));
    EXPECT_TRUE(log_.Contains(
        fmt::format("[vault] opened {} (generation {})", base::QuoteText(p), vault::VaultGen())));
    EXPECT_FALSE(models::FindDocByPath(models::CurrentDB(), "personal/post/marked.md"))
        << "the old database is not the one in use";
    EXPECT_TRUE(fs::is_regular_file(p + "/.tolv/tolv.db"));
    EXPECT_TRUE(vault::VaultLocked(p)) << "the new folder is locked";
    EXPECT_TRUE(vault::LockedVaultMatches(p));
    // The deleted case leaves nothing at `moved`; the two that rename must find the old folder
    // unlocked there.
    if (fs::exists(moved)) {
      EXPECT_FALSE(vault::VaultLocked(moved)) << "the moved folder's lock is released";
      EXPECT_FALSE(vault::LockedVaultMatches(moved));
    }
    CloseVault();
  }
  // log_ spans the whole loop, so three cases must add up to three warnings.
  EXPECT_EQ(MovedWarnings(log_), cases.size()) << "one warning per closed vault";
}

TEST_F(MovedVaultTest, CurrentVaultRootClosesAMovedVaultAndKeepsAnUnchangedOne) {
  const std::string p = VaultDir("kept"), elsewhere = VaultDir("elsewhere");
  ASSERT_TRUE(OpenVaultAt(p));
  const int64_t gen = vault::VaultGen();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(CurrentVaultRoot(), p);
  // Moved with a link left in its place, the path still leads to the folder opened.
  fs::rename(p, elsewhere);
  // No vault function runs between the rename and this link, so the moment when the path leads
  // nowhere goes unnoticed.
  fs::create_directory_symlink(elsewhere, p);
  EXPECT_EQ(CurrentVaultRoot(), p);
  EXPECT_TRUE(OpenVaultAt(p));
  EXPECT_EQ(vault::VaultGen(), gen);
  EXPECT_TRUE(models::VaultDBOpen());
  EXPECT_EQ(MovedWarnings(log_), 0u);

  // Removes only the link; the folder itself stays at `elsewhere`, where its lock can still be
  // checked after the close.
  fs::remove(p);
  EXPECT_EQ(CurrentVaultRoot(), "");
  EXPECT_EQ(vault::VaultRoot(), "");
  EXPECT_FALSE(models::VaultDBOpen());
  EXPECT_FALSE(vault::VaultLocked(elsewhere));
  EXPECT_EQ(CurrentVaultRoot(), "") << "nothing left to close";
  EXPECT_EQ(MovedWarnings(log_), 1u);
  // Another vault opens now without "another vault is already open".
  EXPECT_TRUE(OpenVaultAt(VaultDir("next")));
}

}  // namespace
}  // namespace tolv::service
