// Side jobs: their status reaches the caller, they run while the caller goes on, a burst
// beyond the side threads runs on the callers' own threads (or is refused when it must not),
// and a dropped handle still waits. Handoffs pass one status between two threads.
#include "base/side_job.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace tolv::base {
namespace {

using namespace std::chrono_literals;

TEST(SideJobTest, WaitReturnsTheJobsStatusEveryTime) {
  SideJob ok = RunBeside([] { return Ok(); });
  SideJob bad = RunBeside([]() -> Status { return Fail(Error("disk full")); });
  EXPECT_TRUE(ok.Wait());
  auto st = bad.Wait();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "disk full");
  EXPECT_FALSE(bad.Wait());  // the same outcome again, not a second run
}

TEST(SideJobTest, RunsWhileTheCallerGoesOn) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::thread::id ran_on;
  SideJob job = RunBeside([&] {
    ran_on = std::this_thread::get_id();
    // Ends only once the caller, still running, lets it: the job cannot be running inline.
    released.wait();
    return Ok();
  });
  ASSERT_FALSE(job.RanInline());
  EXPECT_FALSE(job.WaitFor(10ms).has_value());  // still running
  go.set_value();
  auto ended = job.WaitFor(10s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(*ended);
  EXPECT_TRUE(job.Wait());
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(SideJobTest, ABurstBeyondTheThreadsRunsOnTheCaller) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::latch started(kSideJobThreads);
  std::vector<SideJob> busy;
  for (int i = 0; i < kSideJobThreads; ++i) {
    busy.push_back(RunBeside([&] {
      started.count_down();
      released.wait();
      return Ok();
    }));
  }
  started.wait();  // every side thread is taken
  std::thread::id ran_on;
  SideJob extra = RunBeside([&] {
    ran_on = std::this_thread::get_id();
    return Ok();
  });
  EXPECT_TRUE(extra.RanInline());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(extra.Wait());
  // A job that must not run here is refused instead, and never runs.
  bool ran = false;
  EXPECT_FALSE(TryRunBeside([&] {
                 ran = true;
                 return Ok();
               }).has_value());
  EXPECT_FALSE(ran);
  go.set_value();
  for (auto& b : busy) EXPECT_TRUE(b.Wait());

  // The threads are free again and take new jobs.
  SideJob again = RunBeside([] { return Ok(); });
  EXPECT_FALSE(again.RanInline());
  EXPECT_TRUE(again.Wait());
  auto tried = TryRunBeside([] { return Ok(); });
  ASSERT_TRUE(tried.has_value());
  EXPECT_TRUE(tried->Wait());
}

TEST(SideJobTest, ADroppedHandleWaitsForItsJob) {
  std::atomic<bool> done{false};
  {
    SideJob job = RunBeside([&] {
      std::this_thread::sleep_for(20ms);
      done = true;
      return Ok();
    });
  }
  EXPECT_TRUE(done);
}

TEST(SideJobTest, AChildOfForkRunsItsOwnJobs) {
  ASSERT_TRUE(RunBeside([] { return Ok(); }).Wait());  // the parent's threads exist
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    SideJob job = RunBeside([] { return Ok(); });
    _exit(job.Wait() ? 0 : 1);
  }
  int status = 0;
  bool ended = false;
  // A child waiting on its parent's threads would never end.
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the child's job never ran";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HandoffTest, TheFirstStatusReachesWaitersThatCameBeforeOrAfter) {
  Handoff h;
  EXPECT_FALSE(h.WaitFor(5ms).has_value());
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);  // past the spin: the waiter is asleep by then
    h.Set(Fail(Error("disk full")));
    h.Set(Ok());  // too late: the first one stands
  });
  auto st = h.WaitFor(10s);
  setter.join();
  ASSERT_TRUE(st.has_value());
  ASSERT_FALSE(*st);
  EXPECT_EQ(st->error().message(), "disk full");
  EXPECT_FALSE(h.Wait());
}

}  // namespace
}  // namespace tolv::base
