/*
 * Runs the profile lease and the cache cleanup on real folders in a test configuration home. Each
 * test starts with a vault and a filled profile: one entry in each cache folder and one local
 * storage file that has to survive. The tests queue a receipt, change one condition such as a
 * lock, a lease, a link or the receipt's content, and then check whether caches and receipt are
 * gone or kept.
 */
#include "vault/webview_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/path_util.h"
#include "tests/support/child_process.h"
#include "tests/support/config_home.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_lock.h"

namespace tolv::vault {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::ReadFile;
using testing::WriteFile;

// The profile path is computed in SetUp from vault_, and the receipt path is derived from the
// profile's folder name, since both carry the same key.
class WebviewProfileTest : public testing::ConfigHomeTest<> {
 protected:
  void SetUp() override {
    fs::create_directories(vault_ + "/.tolv");
    profile_ = WebviewProfilePath(vault_);
    for (std::string_view cache : WebviewCacheFolders())
      WriteFile(profile_ + "/" + std::string(cache) + "/entry", "cached");
    WriteFile(profile_ + "/localstorage/page.sqlite", "kept");
  }
  // Also drops the vault lock when an assertion ends a test early, so it does not leak into the
  // next one.
  void TearDown() override { UnlockVault(); }

  std::string Receipt() const {
    return GlobalPath("webview-cache-cleanup/" + base::BaseName(profile_) + ".json");
  }
  // True only if every cache folder is gone; a false result shows that at least one is left, not
  // that all are.
  bool CachesGone() const {
    for (std::string_view cache : WebviewCacheFolders())
      if (fs::exists(profile_ + "/" + std::string(cache))) return false;
    return true;
  }

  std::string vault_ = tmp.Join("vault");
  std::string profile_;
};

TEST_F(WebviewProfileTest, TheProfileIsNamedByTheCleanedRoot) {
  EXPECT_EQ(WebviewProfilePath(vault_ + "/"), profile_);
  EXPECT_EQ(WebviewProfilePath(tmp.Join("x/../vault")), profile_);
  EXPECT_NE(WebviewProfilePath(tmp.Join("other")), profile_);
  EXPECT_EQ(base::BaseName(profile_).size(), 16u);
  EXPECT_EQ(base::DirName(profile_), GlobalPath("webview2-profiles"));
}

TEST_F(WebviewProfileTest, AProfileIsLeasedToOneHolderAtATime) {
  // SetUp has already created this folder through WriteFile; removing it makes HoldWebviewProfile
  // create it, so that the 0700 check tests its work.
  fs::remove_all(GlobalPath("webview2-profiles"));
  auto lease = HoldWebviewProfile(vault_);
  ASSERT_TRUE(lease) << lease.error().message();
  struct stat st{};
  ASSERT_EQ(stat((profile_ + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(GlobalPath("webview2-profiles").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The same process asks again and is still refused, because each call opens the lock file for
  // itself.
  auto second = HoldWebviewProfile(vault_);
  ASSERT_FALSE(second);
  EXPECT_TRUE(Is(second.error(), base::kErrWouldBlock));
  EXPECT_TRUE(HoldWebviewProfile(tmp.Join("other")));  // another vault's profile is free
  (*lease)();
  EXPECT_TRUE(HoldWebviewProfile(vault_));
}

// The two calls spell the root differently, with and without a trailing slash, yet write the same
// receipt with the cleaned path.
TEST_F(WebviewProfileTest, QueuedCachesAreReclaimedAndTheRestOfTheProfileStays) {
  ASSERT_TRUE(QueueWebviewCacheCleanup(vault_ + "/"));
  ASSERT_TRUE(QueueWebviewCacheCleanup(vault_));
  int receipts = 0;
  for (const auto& e : fs::directory_iterator(GlobalPath("webview-cache-cleanup")))
    receipts += e.path().extension() == ".json";
  EXPECT_EQ(receipts, 1);
  EXPECT_EQ(ReadFile(Receipt()), "\"" + vault_ + "\"");

  ReclaimRemovedWebviewCaches();
  EXPECT_TRUE(CachesGone());
  EXPECT_EQ(ReadFile(profile_ + "/localstorage/page.sqlite"), "kept");
  EXPECT_FALSE(fs::exists(Receipt()));
  ReclaimRemovedWebviewCaches();  // nothing left to do
}

// Covers the two reasons to wait one after the other: first the vault lock, then a lease held by
// another process. With both gone, the same receipt is finally worked off.
TEST_F(WebviewProfileTest, AReceiptIsKeptWhileTheProfileIsInUse) {
  ASSERT_TRUE(QueueWebviewCacheCleanup(vault_));
  ASSERT_TRUE(LockVault(vault_));
  ReclaimRemovedWebviewCaches();
  EXPECT_TRUE(fs::exists(Receipt()));
  EXPECT_FALSE(CachesGone());
  UnlockVault();

  Child web_view([&] {
    auto lease = HoldWebviewProfile(vault_);
    // Signals only after trying for the lease, so the parent's cleanup cannot run ahead of it. The
    // exit code 0 later confirms that the lease was obtained.
    Child::SignalReady();
    Child::WaitForRelease();
    return lease ? 0 : 1;
  });
  web_view.WaitReady();
  ReclaimRemovedWebviewCaches();
  EXPECT_TRUE(fs::exists(Receipt()));
  EXPECT_FALSE(CachesGone());
  web_view.Release();
  EXPECT_EQ(web_view.Wait(), 0);

  ReclaimRemovedWebviewCaches();
  EXPECT_TRUE(CachesGone());
  EXPECT_FALSE(fs::exists(Receipt()));
}

// Each content fails a different check: a path whose key differs from the file name, a relative
// path, an empty path, JSON that is not a string, and text that is not JSON.
TEST_F(WebviewProfileTest, ReceiptsThatDoNotMatchTheirNameAreNeverActedOn) {
  fs::create_directories(GlobalPath("webview-cache-cleanup"));
  for (const std::string& content :
       {"\"" + tmp.Join("other") + "\"", std::string("\"relative/vault\""), std::string("\"\""),
        std::string("{\"root\": 1}"), std::string("not json")}) {
    WriteFile(Receipt(), content);
    ReclaimRemovedWebviewCaches();
    EXPECT_EQ(ReadFile(Receipt()), content);
    EXPECT_FALSE(CachesGone()) << content;
  }
}

TEST_F(WebviewProfileTest, LinksInTheProfileAreNotFollowed) {
  std::string outside = tmp.Join("outside");
  WriteFile(outside + "/precious", "data");
  ASSERT_TRUE(QueueWebviewCacheCleanup(vault_));

  // A cache folder that is a link: refused, and the folder it points at survives.
  std::string cache = profile_ + "/" + std::string(WebviewCacheFolders()[0]);
  // The real folder from SetUp has to go before a link can take its name.
  fs::remove_all(cache);
  fs::create_directory_symlink(outside, cache);
  // The first cache folder is the link, so the run stops there and leaves the other caches in
  // place for the check at the end.
  ReclaimRemovedWebviewCaches();
  EXPECT_TRUE(fs::exists(Receipt()));
  EXPECT_EQ(ReadFile(outside + "/precious"), "data");

  // The profile folder itself a link: refused as a whole.
  fs::remove(cache);
  fs::rename(profile_, tmp.Join("real-profile"));
  fs::create_directory_symlink(tmp.Join("real-profile"), profile_);
  ReclaimRemovedWebviewCaches();
  EXPECT_TRUE(fs::exists(Receipt()));
  // Looks at the second cache folder because the first was removed above.
  EXPECT_TRUE(fs::exists(tmp.Join("real-profile/") + std::string(WebviewCacheFolders()[1])));
}

// No profile folder was ever made for this root. That counts as already reclaimed, so the receipt
// does not linger.
TEST_F(WebviewProfileTest, AMissingProfileIsReclaimedAtOnce) {
  std::string never_shown = tmp.Join("never-shown");
  ASSERT_TRUE(QueueWebviewCacheCleanup(never_shown));
  std::string receipt = GlobalPath("webview-cache-cleanup/" +
                                   base::BaseName(WebviewProfilePath(never_shown)) + ".json");
  ASSERT_TRUE(fs::exists(receipt));
  ReclaimRemovedWebviewCaches();
  EXPECT_FALSE(fs::exists(receipt));
}

}  // namespace
}  // namespace tolv::vault
