/*
 * Checks the listing, the resolving of a requested vault and the tree scan against real folders in
 * a temporary home. SetUp lays out one vault for each outcome (open, ready, without a notes
 * folder, and one that a test can lock) and saves them as the recent list. The tests then go
 * through MoveTargetsFor and the two functions built on it, which read that saved list.
 */
#include "service/move_targets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_util.h"
#include "tests/support/config_home.h"
#include "tests/support/temp_dir.h"
#include "vault/recent_vaults.h"
#include "vault/vault_lock.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

namespace fs = std::filesystem;
using testing::WriteFile;

class MoveTargetsTest : public testing::ConfigHomeTest<> {
 protected:
  void SetUp() override {
    for (const std::string& v : {open_, ready_, busy_})
      fs::create_directories(v + "/personal/post");
    // Has no personal/post, which is what makes this vault unavailable.
    fs::create_directories(bare_ + "/.tolv");
    fs::create_directories(busy_ + "/.tolv");
    // The recent list names the open vault only through this link. Four saved entries plus the
    // open vault must still give four targets, not five, because the link reaches the same inode.
    fs::create_directory_symlink(open_, tmp.Join("open-alias"));
    vault::SetupVault(open_);
    std::vector<vault::RecentVault> list;
    for (const std::string& v : {ready_, tmp.Join("open-alias"), bare_, busy_})
      list.push_back({.path = v, .last_opened = "", .name = ""});
    // Only this entry has a stored name; the others are expected to show their folder's name.
    list[0].name = "Ready Notes";
    ASSERT_TRUE(vault::SaveRecentVaults(list));
  }
  void TearDown() override { vault::ClearVault(); }

  std::string open_ = tmp.Join("open"), ready_ = tmp.Join("ready"), bare_ = tmp.Join("bare"),
              busy_ = tmp.Join("busy");
};

TEST_F(MoveTargetsTest, TheOpenVaultComesFirstAndUnusableVaultsAreListedWithTheirReason) {
  // Kept in a variable so that the hold outlives the listing below.
  auto held = vault::HoldClosedVault(busy_);  // as another window would
  ASSERT_TRUE(held) << held.error().message();
  auto targets = MoveTargetsFor("personal/post");
  ASSERT_TRUE(targets) << targets.error().message();
  base::Json got = base::Json::array();
  for (const MoveVault& v : *targets) got.push_back(ToJson(v));
  base::Json want = base::Json::array({
      {{"path", open_}, {"name", "open"}, {"current", true}, {"available", true}},
      {{"path", ready_}, {"name", "Ready Notes"}, {"current", false}, {"available", true}},
      {{"path", bare_},
       {"name", "bare"},
       {"current", false},
       {"available", false},
       {"reason", "仓库目录不可用"}},
      {{"path", busy_},
       {"name", "busy"},
       {"current", false},
       {"available", false},
       {"reason", "仓库正在其他窗口中使用"}},
  });
  EXPECT_EQ(got, want) << got.dump(2);
}

TEST_F(MoveTargetsTest, ARequestedVaultResolvesToItsRegisteredRoot) {
  fs::create_directory_symlink(ready_, tmp.Join("ready-alias"));
  EXPECT_EQ(RegisteredMoveVaultFor(tmp.Join("ready-alias"), "personal/post").value_or(""), ready_);
  // The trailing slash is accepted in the request but absent from the result, which is the
  // target's own spelling.
  EXPECT_EQ(RegisteredMoveVaultFor(open_ + "/", "personal/post").value_or(""), open_);
  EXPECT_EQ(RegisteredMoveVaultFor(bare_, "personal/post").error().message(), "仓库目录不可用");
  // This folder is never created, so stat fails for it; the empty request below is turned down
  // before any stat. Both end as no match.
  EXPECT_EQ(RegisteredMoveVaultFor(tmp.Join("stranger"), "personal/post").error().message(),
            "请选择已登记的本地仓库");
  EXPECT_EQ(RegisteredMoveVaultFor("", "personal/post").error().message(),
            "请选择已登记的本地仓库");
}

TEST_F(MoveTargetsTest, TheTreeOfATargetIsItsNotesFolder) {
  // Written before the file in sub, yet expected after it: the tree puts folders first. The hidden
  // file and the one beside the notes folder must not appear.
  WriteFile(ready_ + "/personal/post/b.md", "b");
  WriteFile(ready_ + "/personal/post/sub/a.md", "a");
  WriteFile(ready_ + "/personal/post/.hidden.md", "h");
  WriteFile(ready_ + "/personal/other.md", "outside the notes folder");
  auto tree = MoveTargetTree(Context::Background(), ready_);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(ToJson(*tree), base::Json::parse(R"([
    {"name": "sub", "path": "personal/post/sub", "type": "dir",
     "children": [{"name": "a.md", "path": "personal/post/sub/a.md", "type": "file"}]},
    {"name": "b.md", "path": "personal/post/b.md", "type": "file"}])"))
      << ToJson(*tree).dump(2);
  // The reason from resolving the vault comes through unchanged, before any scan.
  EXPECT_EQ(MoveTargetTree(Context::Background(), bare_).error().message(), "仓库目录不可用");
}

TEST_F(MoveTargetsTest, AnUnreadableRecentListFailsTheListing) {
  // Replaces the list that SetUp saved with text that does not parse. The folder ready_ still
  // exists, so both failures come from the list alone.
  WriteFile(GlobalPath("vaults.json"), "{not a list");
  EXPECT_FALSE(MoveTargetsFor("personal/post"));
  EXPECT_FALSE(MoveTargetTree(Context::Background(), ready_));
}

}  // namespace
}  // namespace tolv::service
