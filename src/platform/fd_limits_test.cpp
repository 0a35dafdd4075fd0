#include "platform/fd_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace tolv::platform {
namespace {

// Lowers the soft limit for the test and puts the limit it found back afterwards.
class FdLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0); }
  void TearDown() override { ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0); }
  struct rlimit saved_{};
};

TEST_F(FdLimitsTest, RaisesALoweredSoftLimitToTheHardOne) {
  if (saved_.rlim_max != RLIM_INFINITY && saved_.rlim_max <= 64) GTEST_SKIP() << "hard limit";
  struct rlimit low = saved_;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  ASSERT_EQ(GetOpenFileLimit()->soft, 64u);

  auto raised = RaiseOpenFileLimit();
  ASSERT_TRUE(raised.has_value()) << raised.error();
  EXPECT_GT(raised->soft, 64u);
  if (saved_.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(raised->soft, saved_.rlim_max);
  }
  EXPECT_EQ(GetOpenFileLimit()->soft, raised->soft);
  // Already at the ceiling: a second call changes nothing.
  EXPECT_EQ(RaiseOpenFileLimit()->soft, raised->soft);
}

}  // namespace
}  // namespace tolv::platform
