#include "models/wal_checkpointer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "models/sqlite.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace tolv::models {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::TempDir;

constexpr int64_t kPage = 4096;
// A policy that never checkpoints on its own within a test.
constexpr CheckpointPolicy kNever{.wal_frames = std::numeric_limits<int64_t>::max(),
                                  .wal_limit = std::numeric_limits<int64_t>::max(),
                                  .idle = std::chrono::hours(1)};

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A WAL database in a scratch folder with one table of blobs.
class WalDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Database::Open(path_, nullptr);
    ASSERT_TRUE(db) << db.error().message();
    db_ = *db;
    auto s = db_->Acquire(Error("closed"));
    ASSERT_TRUE(s);
    // The settings of the vault database's request connection.
    ASSERT_TRUE(
        s->ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                      "PRAGMA busy_timeout=5000; CREATE TABLE t(x BLOB)"));
  }
  void TearDown() override {
    if (db_) (void)db_->Close();
  }
  // Commits `n` transactions of about `pages` pages each.
  void Write(int n, int pages) {
    auto s = db_->Acquire(Error("closed"));
    ASSERT_TRUE(s);
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(s->Exec("INSERT INTO t VALUES(randomblob(?))", {pages * kPage}));
  }
  int64_t Rows() {
    // A connection of its own, as a later process would read the file.
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM t", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(raw);
    return n;
  }
  int64_t WalSize() const { return SizeOf(path_ + "-wal"); }
  int64_t FileSize() const { return SizeOf(path_); }

  TempDir tmp_;
  std::string path_ = tmp_.Join("t.db");
  std::shared_ptr<Database> db_;
};

TEST_F(WalDb, CommitsCheckpointThemselvesOnlyWithoutABackgroundCheckpointer) {
  struct Case {
    const char* name;
    bool background;
    bool file_gets_pages;
  };
  for (const Case& c : {Case{"automatic", false, true}, Case{"background", true, false}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    std::remove(path_.c_str());
    std::remove((path_ + "-wal").c_str());
    std::remove((path_ + "-shm").c_str());
    SetUp();
    if (c.background) {
      ASSERT_TRUE(db_->CheckpointInBackground(kNever));
    }
    int64_t before = FileSize();
    Write(12, 100);  // past the 1000 frames at which SQLite would checkpoint on its own
    EXPECT_EQ(FileSize() > before + 900 * kPage, c.file_gets_pages);
    EXPECT_GT(WalSize(), 1000 * kPage);
  }
}

TEST_F(WalDb, CheckpointsKeepTheLogBoundedUnderSteadyCommits) {
  // Commits a few pages at a time with short gaps, as saves between their file writes do,
  // and never waits for the checkpointer.
  ASSERT_TRUE(db_->CheckpointInBackground({.wal_frames = 50, .wal_limit = 200, .idle = 1h}));
  constexpr int kCommits = 5000;
  int64_t largest = 0;
  for (int i = 0; i < kCommits; ++i) {
    Write(1, 2);
    largest = std::max(largest, WalSize());
    std::this_thread::sleep_for(100us);
  }
  // Each commit adds three to four frames, and a log never started over holds them all. This
  // one stays far below that: its limit plus what commits add while a pass syncs, which a
  // loaded machine stretches to a few thousand frames (the bound is half an unbounded log).
  EXPECT_LT(largest, 2 * kCommits * kPage);
  // Most of the data reached the database file (two pages per row); the last pass may lag.
  EXPECT_GT(FileSize(), kCommits * kPage);
  CheckpointStats st = db_->checkpoint_stats();
  EXPECT_GT(st.passive, 0u);
  EXPECT_GT(st.held, 0u);  // commits this close together keep the PASSIVE passes from it
  EXPECT_EQ(st.truncate, 0u);
  EXPECT_EQ(Rows(), kCommits);
}

TEST_F(WalDb, IdleTimeEmptiesTheLogAgainAfterEachQuietSpell) {
  CheckpointPolicy policy = kNever;
  policy.idle = 50ms;
  ASSERT_TRUE(db_->CheckpointInBackground(policy));
  for (uint64_t round = 1; round <= 2; ++round) {
    Write(5, 10);
    ASSERT_TRUE(Eventually([&] { return db_->checkpoint_stats().truncate >= round; }));
    EXPECT_EQ(WalSize(), 0);
    EXPECT_EQ(Rows(), static_cast<int64_t>(5 * round));
  }
  // Quiet, nothing new: no further checkpoint runs.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(db_->checkpoint_stats().truncate, 2u);
}

TEST_F(WalDb, IdleTimeMergesTheNamedFullTextTablesSegments) {
  struct Case {
    const char* name;
    bool merge;
  };
  for (const Case& c : {Case{"named", true}, Case{"not named", false}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path_ + suffix).c_str());
    SetUp();
    auto s = db_->Acquire(Error("closed"));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->ExecScript(
        "CREATE VIRTUAL TABLE f USING fts5(a); INSERT INTO f(f, rank) VALUES('automerge', 0)"));
    // Each commit leaves a segment of its own; fewer than the 16 that force a merge.
    for (int i = 0; i < 12; ++i)
      ASSERT_TRUE(s->Exec("INSERT INTO f(a) VALUES(?)", {"river stone " + std::to_string(i)}));
    auto count = [&](const char* sql) {
      auto rows = s->QueryRows(sql);
      return rows && !rows->empty() ? rows->at(0).values().at(0).AsInt() : -1;
    };
    const int64_t blocks = count("SELECT count(*) FROM f_data");
    ASSERT_GE(blocks, 12);
    CheckpointPolicy policy = kNever;
    policy.idle = 50ms;
    IdleMerge merge;
    merge.quiet = 20ms;  // before the idle checkpoints, as by default
    if (c.merge) merge.fts_table = "f";
    s = Fail(Error("released"));  // the checkpointer is attached under the connection's lock
    ASSERT_TRUE(db_->CheckpointInBackground(policy, merge));
    Write(1, 1);  // a commit starts the idle wait
    ASSERT_TRUE(Eventually([&] { return db_->checkpoint_stats().truncate >= 1; }));
    EXPECT_EQ(db_->checkpoint_stats().merges > 0, c.merge);
    s = db_->Acquire(Error("closed"));
    ASSERT_TRUE(s);
    if (c.merge) {
      EXPECT_LT(count("SELECT count(*) FROM f_data"), blocks / 2);
    } else {
      EXPECT_EQ(count("SELECT count(*) FROM f_data"), blocks);
    }
    EXPECT_EQ(count("SELECT count(*) FROM f WHERE f MATCH 'stone'"), 12);
    EXPECT_EQ(count("SELECT rowid FROM f WHERE f MATCH '7'"), 8);
    EXPECT_EQ(WalSize(), 0);  // the merge's own frames were copied back before the truncate
  }
}

TEST_F(WalDb, ChangedPagesWrittenAheadStayUnseenUntilTheCommit) {
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    auto s = db_->Acquire(Error("closed"));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->ExecScript("BEGIN"));
    ASSERT_TRUE(s->Exec("INSERT INTO t VALUES(randomblob(?))", {50 * kPage}));
    const int64_t before = std::max<int64_t>(WalSize(), 0);
    ASSERT_TRUE(s->WriteChangedPages());
    EXPECT_GT(WalSize(), before + 40 * kPage);  // in the log already
    EXPECT_EQ(Rows(),
              1 - static_cast<int>(commit));  // another connection sees the last commit only
    ASSERT_TRUE(s->ExecScript(commit ? "COMMIT" : "ROLLBACK"));
    EXPECT_EQ(Rows(), 1);
  }
}

TEST_F(WalDb, CloseStopsTheCheckpointerAndStillCopiesAndRemovesTheLog) {
  ASSERT_TRUE(db_->CheckpointInBackground(kNever));
  Write(4, 100);
  ASSERT_GT(WalSize(), 0);
  ASSERT_TRUE(db_->Close());
  EXPECT_EQ(WalSize(), -1);
  EXPECT_EQ(Rows(), 4);
  EXPECT_FALSE(db_->CheckpointInBackground(kNever));
}

TEST_F(WalDb, CommitsCountsTransactionsThatReachedTheLog) {
  auto s = db_->Acquire(Error("closed"));
  ASSERT_TRUE(s);
  struct Case {
    const char* sql;
    uint64_t commits;
  };
  for (const Case& c : {
           Case{"INSERT INTO t VALUES(1)", 1},
           Case{"BEGIN; INSERT INTO t VALUES(1); INSERT INTO t VALUES(2); COMMIT", 1},
           Case{"INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)", 2},
           Case{"BEGIN; INSERT INTO t VALUES(1); ROLLBACK", 0},
           Case{"SELECT count(*) FROM t", 0},
       }) {
    uint64_t before = db_->commits();
    ASSERT_TRUE(s->ExecScript(c.sql));
    EXPECT_EQ(db_->commits() - before, c.commits) << c.sql;
  }
}

TEST_F(WalDb, AForkedChildClosesWithoutJoiningTheParentsThread) {
#if defined(__SANITIZE_ADDRESS__)
  // A thread started in the child can block on an allocator lock the parent's threads held at
  // the fork: the sanitizer's allocator is not fork-safe there.
  GTEST_SKIP() << "threads in a forked child under the address sanitizer";
#endif
  ASSERT_TRUE(db_->CheckpointInBackground(kNever));
  int status = testing::RunInChild([&] {
    alarm(10);  // a join of the wrong thread hangs: end by the signal instead
    // The child's first thread may take over the stack, and so the handle, of the parent's
    // checkpointer thread.
    std::atomic<bool> closed{false};
    std::jthread other([&] {
      while (!closed) std::this_thread::sleep_for(1ms);
    });
    (void)db_->Close();
    closed = true;
    return 0;
  });
  EXPECT_EQ(status, 0);
  Write(1, 1);  // the parent's connection and checkpointer are untouched
  EXPECT_EQ(Rows(), 1);
}

TEST(WalCheckpointer, StartFailsForAFileThatIsNotThere) {
  TempDir tmp;
  std::mutex requests;
  auto c = WalCheckpointer::Start(tmp.Join("missing.db"), CheckpointPolicy{}, requests);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().message().find("checkpoint connection"), std::string::npos);
}

}  // namespace
}  // namespace tolv::models
