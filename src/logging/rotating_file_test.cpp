#include "logging/rotating_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace tolv::logging {
namespace {

namespace fs = std::filesystem;
using tolv::testing::ReadFile;
using tolv::testing::TempDir;
using tolv::testing::WriteFile;

std::vector<std::string> Backups(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string() != "tolv.log") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = pclose(p);
  return rc == 0 ? out : "<failed>";
}

std::string OldStamp(int days_ago) {
  time_t t = time(nullptr) - days_ago * 86400;
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%S.000000", &tm);
  return buf;
}

TEST(RotatingFile, RotatesIntoGzipBackupsThatKeepEveryLine) {
  TempDir dir;
  std::string path = dir.Join("tolv.log");
  std::string all;
  {
    RotatingFile f(path, {.max_bytes = 100, .max_backups = 100, .max_age_days = 30});
    for (int i = 0; i < 12; ++i) {
      std::string line = fmt::format("line {:02} {}\n", i, std::string(20, 'x'));
      ASSERT_EQ(f.WriteData(line), "");
      all += line;
    }
    f.WaitIdle();
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_LE(st.st_size, 100);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto backups = Backups(dir.path());
  ASSERT_GE(backups.size(), 3u);
  std::string joined;
  for (auto& b : backups) {
    EXPECT_TRUE(b.starts_with("tolv-") && b.ends_with(".log.gz")) << b;
    std::string full = dir.Join(b);
    EXPECT_EQ(Shell("gzip -t '" + full + "' && echo ok"), "ok\n") << b;
    joined += Shell("gzip -dc '" + full + "'");
  }
  EXPECT_EQ(joined + ReadFile(path), all);  // stamps sort in rotation order
}

TEST(RotatingFile, KeepsNewestBackupsAndDropsOldOnes) {
  TempDir dir;
  std::string path = dir.Join("tolv.log");
  // A backup 40 days old goes; a plain backup left by an earlier run is compressed.
  // Stamps are taken once: two calls may fall on either side of a second.
  const std::string yesterday = OldStamp(1);
  WriteFile(dir.Join("tolv-" + OldStamp(40) + ".log.gz"), "old");
  WriteFile(dir.Join("tolv-" + yesterday + ".log"), "left over\n");
  WriteFile(dir.Join("tolv-notastamp.log"), "ignored");
  {
    RotatingFile f(path, {.max_bytes = 10, .max_backups = 3, .max_age_days = 30});
    f.WaitIdle();
    auto first = Backups(dir.path());
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(Shell("gzip -dc '" + dir.Join("tolv-" + yesterday + ".log.gz") + "'"), "left over\n");
    for (int i = 0; i < 6; ++i) ASSERT_EQ(f.WriteData(fmt::format("entry {}\n", i)), "");
    f.WaitIdle();
  }
  auto backups = Backups(dir.path());
  // Three kept archives plus the file that is not a backup.
  ASSERT_EQ(backups.size(), 4u);
  EXPECT_EQ(backups.back(), "tolv-notastamp.log");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(backups[i].ends_with(".log.gz")) << backups[i];
  EXPECT_EQ(Shell("gzip -dc '" + dir.Join(backups[2]) + "'"), "entry 4\n");
  EXPECT_EQ(ReadFile(path), "entry 5\n");
}

TEST(RotatingFile, LineLongerThanLimitStillWritten) {
  TempDir dir;
  std::string path = dir.Join("tolv.log");
  RotatingFile f(path, {.max_bytes = 4});
  EXPECT_EQ(f.WriteData("much longer than four\n"), "");
  EXPECT_EQ(ReadFile(path), "much longer than four\n");
}

TEST(RotatingFile, AppendsToExistingFile) {
  TempDir dir;
  std::string path = dir.Join("tolv.log");
  WriteFile(path, "before\n");
  {
    RotatingFile f(path, {});
    f.Write("after\n");
  }
  EXPECT_EQ(ReadFile(path), "before\nafter\n");
}

// A process that opens its log file first and only then blocks its stop signals in the main
// thread (the server does) must still receive them there, never in the file's worker.
TEST(RotatingFile, WorkerNeverTakesTheProcessSignals) {
  TempDir dir;
  int status = testing::RunInChild([&] {
    RotatingFile file(dir.Join("app.log"), {});
    // A thread not yet scheduled is passed over for delivery; let the worker reach its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    kill(getpid(), SIGTERM);
    timespec wait{5, 0};
    return sigtimedwait(&term, nullptr, &wait) == SIGTERM ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tolv::logging
