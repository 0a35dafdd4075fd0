// A process killed at any moment of a capture (staging, copying, trimming, committing) leaves
// the store with complete entries only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "history/errors.h"
#include "history/history_test_fixture.h"

namespace tolv::history {
namespace {

using HistoryKillTest = HistoryTest;

TEST_F(HistoryKillTest, KilledCapturesLeaveNoHalfEntry) {
  // Small quota and limit, so that the child's captures also trim (delete) entries.
  SetPolicy({1 << 30, 30, 3});
  Write("personal/attachments/a.bin", std::string(256 * 1024, 'a'));
  Write("personal/attachments/b.bin", std::string(128 * 1024, 'b'));
  const std::vector<std::string> assets = {"personal/attachments/a.bin",
                                           "personal/attachments/b.bin"};
  // Kill moments spread over a few captures' time, measured here (disks differ a lot).
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(Capture(root(), "c.md", "first", kReasonEdit, assets));
  const auto one =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  std::mt19937 rng(20261231);
  std::uniform_int_distribution<int64_t> delay_us(0, 6 * one.count() + 2000);
  std::set<std::string> seen;
  for (int round = 0; round < 25; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) {
        std::string name = i % 3 == 0 ? "b.md" : "a.md";
        std::string_view reason = i % 5 == 4 ? kReasonConflictCopy : kReasonEdit;
        (void)Capture(root(), name, std::string(1000 + i, 'x'), reason, assets);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Whatever the moment, every listed entry is whole: manifest, body and asset copies.
    auto listing = List(root());
    ASSERT_TRUE(listing) << "round " << round << ": " << listing.error().message();
    for (const Entry& e : listing->entries) {
      seen.insert(e.id);
      auto r = Read(root(), e.id);
      ASSERT_TRUE(r) << "round " << round << ": " << r.error().message();
      for (const Asset& a : e.assets) {
        auto bytes = AssetBytes(root(), e.id, a.path);
        ASSERT_TRUE(bytes) << "round " << round << ": " << bytes.error().message();
      }
    }
  }
  EXPECT_GT(seen.size(), 4u);  // the children did get to commit, and so to trim
  // What the children left behind does not stand in the way of the next capture.
  EXPECT_TRUE(Capture(root(), "a.md", "after", kReasonEdit, assets));
}

}  // namespace
}  // namespace tolv::history
