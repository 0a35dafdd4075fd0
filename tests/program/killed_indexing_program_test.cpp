// `tolv server` killed with SIGKILL while it indexes a new vault for the first time: the next
// start must finish the index with every file once and no row without its full-text row.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/program/sqlite_probe.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr int kDocs = 2000;
constexpr int kRounds = 20;
constexpr char kIndexStart[] = "[boot] pipeline: ReconcileIndex: start";
// Logged whether or not the step found anything to index.
constexpr char kIndexDone[] = "[boot] pipeline: ReconcileIndex: done in";

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class KilledIndexingProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < kDocs; ++i) {
      WriteFile(
          vault_ + "/personal/post/g" + std::to_string(i % 20) + "/n" + std::to_string(i) + ".md",
          "# Note " + std::to_string(i) + "\n\nword" + std::to_string(i) + " links to [[n" +
              std::to_string((i + 1) % kDocs) + "]]\n");
    }
  }

  std::unique_ptr<ProgramUnderTest> Start() {
    fs::create_directories(dir_.Join("work"));
    return std::make_unique<ProgramUnderTest>(
        TolvBinary(), std::vector<std::string>{"server", "--vault", vault_, "--port", "0"},
        std::map<std::string, std::string>{{"TOLV_CONFIG_HOME", dir_.Join("cfg")},
                                           {"HOME", dir_.Join("home")},
                                           {"XDG_CONFIG_HOME", dir_.Join("home/.config")},
                                           {"XDG_CACHE_HOME", dir_.Join("home/.cache")},
                                           {"LANG", "C.UTF-8"},
                                           {"TOLV_VAULT", ""}},
        dir_.Join("work"));
  }
  std::string Log() const { return ReadFile(dir_.Join("cfg/tolv/logs/tolv.log")); }
  // Polls the log until `needle` occurs more than `seen` times; false after `timeout`.
  bool WaitForLog(const std::string& needle, size_t seen, milliseconds timeout) const {
    auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      if (CountOf(Log(), needle) > seen) return true;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
  }
  void RemoveDatabase() const {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_ + suffix);
  }

  TempDir dir_;
  std::string vault_ = dir_.Join("vault");
  std::string db_ = vault_ + "/.tolv/tolv.db";
};

TEST_F(KilledIndexingProgram, TwentyKillsDuringTheFirstIndexEndWithEveryFileIndexedOnce) {
  // Each kill is aimed at a random number of indexed rows, read from the database while the
  // index runs, so it lands inside the index however fast or loaded the machine is.
  std::mt19937 rng(20261231);
  std::uniform_int_distribution<int64_t> rows_at_kill(1, kDocs - 1);
  size_t done_seen = 0;
  int mid_index = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RemoveDatabase();
    size_t start_seen = CountOf(Log(), kIndexStart);
    {
      auto victim = Start();
      ASSERT_TRUE(WaitForLog(kIndexStart, start_seen, seconds(30))) << victim->Stderr();
      const int64_t target = rows_at_kill(rng);
      auto until = Clock::now() + seconds(30);
      while (Clock::now() < until && QueryInt(db_, "SELECT COUNT(*) FROM documents") < target)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      victim->Signal(SIGKILL);
      ASSERT_EQ(victim->Wait(seconds(10)), 128 + SIGKILL);
    }
    std::string log = Log();
    if (CountOf(log, kIndexDone) == done_seen) ++mid_index;
    done_seen = CountOf(log, kIndexDone);

    auto server = Start();
    ASSERT_TRUE(WaitForLog(kIndexDone, done_seen, seconds(60))) << server->Stderr();
    ++done_seen;
    server->Signal(SIGTERM);
    ASSERT_EQ(server->Wait(seconds(10)), 0) << server->Stderr();
    // The restart would mend a row left without its full text; it must have found none.
    EXPECT_EQ(CountOf(Log(), "[reconcile] restored the full text"), 0u);

    EXPECT_EQ(QueryInt(db_, "SELECT COUNT(*) FROM documents"), kDocs);
    EXPECT_EQ(QueryInt(db_,
                       "SELECT COUNT(DISTINCT rel_path) FROM documents "
                       "WHERE rel_path GLOB 'personal/post/g*/n*.md'"),
              kDocs);
    EXPECT_EQ(QueryInt(db_, "SELECT COUNT(*) FROM documents_fts"), kDocs);
    EXPECT_EQ(QueryInt(db_,
                       "SELECT COUNT(*) FROM documents d JOIN documents_fts f "
                       "ON f.rowid = d.id"),
              kDocs);
    EXPECT_EQ(QueryInt(db_,
                       "SELECT COUNT(*) FROM pragma_integrity_check "
                       "WHERE integrity_check = 'ok'"),
              1);
  }
  // Kills that came after the index had finished prove nothing; most must land inside it.
  EXPECT_GE(mid_index, kRounds / 2);
}

}  // namespace
}  // namespace tolv::testing
