#include "secrets/device_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "logging/log.h"
#include "tests/support/temp_dir.h"

namespace tolv::secrets {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Counts machine-identifier queries; restores the platform reader afterwards.
class DeviceIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMachineIdQuery([this]() -> Result<std::string> {
      ++queries_;
      if (fail_) return Failf("no machine id here");
      return std::string("test-machine-0001");
    });
  }
  void TearDown() override { SetMachineIdQuery(nullptr); }
  int queries_ = 0;
  bool fail_ = false;
};

TEST_F(DeviceIdTest, ProtectedIdentityIsStableHmacAndCached) {
  // Fixed answers: sealed data and sync state depend on these never changing.
  EXPECT_EQ(*ProtectedDeviceId(kLocalSecretsDeviceLabel),
            "a9d4aa1854367ce14a290980db4aa7e9560f597e3a07acb21674b98813f52162");
  EXPECT_EQ(*ProtectedDeviceId(kLocalStateDeviceLabel),
            "d9fe6f46f062f2202fff1cec48b3b61424da0fda36ce9a2b1cf7ffe29a635040");
  EXPECT_EQ(queries_, 2);
  EXPECT_TRUE(ProtectedDeviceId(kLocalSecretsDeviceLabel));
  EXPECT_EQ(queries_, 2);

  // Eight labels fit in the cache; a ninth is asked every time.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(ProtectedDeviceId("label-" + std::to_string(i)));
  EXPECT_EQ(queries_, 8);
  ASSERT_TRUE(ProtectedDeviceId("label-9"));
  ASSERT_TRUE(ProtectedDeviceId("label-9"));
  EXPECT_EQ(queries_, 10);
  ASSERT_TRUE(ProtectedDeviceId("label-0"));
  EXPECT_EQ(queries_, 10);
}

TEST_F(DeviceIdTest, FailureIsReturnedAndAskedAgain) {
  fail_ = true;
  auto r = LocalStateDeviceID();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no machine id here");
  EXPECT_FALSE(ProtectedDeviceId(kLocalStateDeviceLabel));
  EXPECT_EQ(queries_, 2);
  fail_ = false;
  EXPECT_TRUE(LocalStateDeviceID());
  EXPECT_EQ(queries_, 3);
}

TEST_F(DeviceIdTest, LocalStateIdentityFollowsConfigDirectory) {
  TempDir a, b;
  std::string protected_id = *ProtectedDeviceId(kLocalStateDeviceLabel);
  std::string id_a, id_b;
  {
    ScopedEnv env("TOLV_CONFIG_HOME", a.path().c_str());
    id_a = *LocalStateDeviceID();
    EXPECT_EQ(id_a, *LocalStateDeviceID());
  }
  {
    ScopedEnv env("TOLV_CONFIG_HOME", b.path().c_str());
    id_b = *LocalStateDeviceID();
  }
  EXPECT_EQ(id_a.size(), 64u);
  EXPECT_NE(id_a, id_b);
  EXPECT_NE(id_a, protected_id);
  EXPECT_EQ(*ProtectedDeviceId(kLocalStateDeviceLabel), protected_id);
}

TEST(DirectoryIdentity, NamesRealFoldersOnly) {
  TempDir dir;
  std::string d = dir.Join("vault");
  std::filesystem::create_directories(d);
  testing::WriteFile(dir.Join("file"), "x");
  std::filesystem::create_directory_symlink(d, dir.Join("link"));
  std::filesystem::create_directory_symlink(dir.path(), dir.Join("parent-link"));

  struct stat st;
  ASSERT_EQ(stat(d.c_str(), &st), 0);
  std::string want = "unix:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  for (const std::string& p : {d, d + "/", dir.Join("parent-link/vault"), d + "/./"})
    EXPECT_EQ(DirectoryIdentity(p).value_or("error"), want) << p;

  for (const std::string& p : {dir.Join("link"), dir.Join("file")}) {
    auto r = DirectoryIdentity(p);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(Is(r.error(), base::kErrPermission)) << r.error().message();
  }
  auto missing = DirectoryIdentity(dir.Join("nope"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), base::kErrNotExist));
}

TEST(SystemQueryStats, SummarisesOnceAWindowHasRunOut) {
  using namespace std::chrono;
  logging::Capture cap;
  SystemQueryStats stats;
  auto t0 = SystemQueryStats::Clock::now();
  stats.Record("identity", milliseconds(3), false, t0);
  stats.Record("keyring", milliseconds(40), true, t0 + seconds(4));
  stats.Record("keyring", milliseconds(7), false, t0 + seconds(10));
  EXPECT_EQ(cap.Lines().size(), 0u);
  stats.Record("identity", milliseconds(1), false, t0 + seconds(31));
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, logging::Level::kInfo);
  EXPECT_EQ(lines[0].message,
            "[credentials] system query summary (window_ms=31000, identity_queries=2, "
            "keyring_queries=2, failures=1, total_ms=51, max_ms=40)");
  // The counts start again with a new window.
  stats.Record("identity", milliseconds(1), false, t0 + seconds(40));
  stats.Record("identity", milliseconds(2), false, t0 + seconds(62));
  lines = cap.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].message,
            "[credentials] system query summary (window_ms=31000, identity_queries=2, "
            "keyring_queries=0, failures=0, total_ms=3, max_ms=2)");
}

}  // namespace
}  // namespace tolv::secrets
