#include "service/background_tasks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "tests/support/child_process.h"

namespace tolv::service {
namespace {

// Exits the process the ordinary way (static objects destroyed) while a thread that is never
// joined keeps calling `use`, as the leaked timer queues do at shutdown. The
// child must end with status 0, not a crash or a hang (the alarm bounds it).
int ExitWhileThreadRuns(void (*use)()) {
  alarm(20);
  std::atomic<bool> running{false};
  std::thread([&running, use] {
    for (;;) {
      use();
      running.store(true);
    }
  }).detach();
  while (!running.load()) std::this_thread::yield();
  std::exit(0);
}

TEST(BackgroundTasks, ATaskStartedWhileTheProcessExitsEndsItCleanly) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own exit work (its leak check among it) contends with a thread left running
  // on purpose; the plain build runs this test.
  GTEST_SKIP() << "not under the address sanitizer";
#endif
  // The window is short: a few exits give the thread the chance to hit it.
  for (int i = 0; i < 10; ++i) {
    StartBackgroundTask([] {});  // the list exists before the child's exit destroys it
    EXPECT_EQ(
        testing::RunInChild([] { return ExitWhileThreadRuns([] { StartBackgroundTask([] {}); }); }),
        0);
  }
}

}  // namespace
}  // namespace tolv::service
