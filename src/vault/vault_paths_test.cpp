/*
 * Checks the published vault state through its getters, then the global configuration folder and
 * the path helpers that the layouts are built on. The vault state is shared by the whole process,
 * so the first test compares generations with a starting value and clears the vault during its
 * run.
 */
#include "vault/vault_paths.h"

#include <gtest/gtest.h>

#include "base/path_util.h"
#include "base/user_dirs.h"
#include "tests/support/temp_dir.h"

namespace tolv::vault {
namespace {

TEST(VaultPaths, SetupPublishesLayoutTokenAndGeneration) {
  int64_t g0 = VaultGen();
  // The trailing slash stays in the root and in the token's input but vanishes from joined paths.
  SetupVault("/a/vault/");
  EXPECT_EQ(VaultGen(), g0 + 1);
  EXPECT_EQ(VaultRoot(), "/a/vault/");
  EXPECT_EQ(DocumentDir(), "/a/vault/");
  EXPECT_EQ(PostDir(), "/a/vault/personal/post");
  EXPECT_EQ(AttachmentFilesDir(), "/a/vault/personal/attachments/files");
  EXPECT_EQ(DatabaseDir(), "/a/vault/.tolv");
  EXPECT_EQ(VaultToken().size(), 16u);
  EXPECT_NE(VaultToken(), VaultTokenFor("/a/vault"));
  ClearVault();
  EXPECT_EQ(VaultGen(), g0 + 2);
  EXPECT_EQ(VaultRoot(), "");
  EXPECT_EQ(VaultToken(), "");
  EXPECT_EQ(PostDir(), "");
  EXPECT_EQ(VaultUIConfigPath(), "ui_config.yml");
}

TEST(VaultPaths, GlobalConfigDirHonoursAbsoluteOverrideOnly) {
  testing::ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg");
  {
    testing::ScopedEnv env("TOLV_CONFIG_HOME", "/x");
    EXPECT_EQ(base::GlobalConfigDir(), "/x/tolv");
    EXPECT_EQ(base::UIConfigPath(), "/x/tolv/ui_config.yml");
  }
  // The inner override has ended; a relative value is ignored, so XDG_CONFIG_HOME decides.
  testing::ScopedEnv env("TOLV_CONFIG_HOME", "cfg");
  EXPECT_EQ(base::GlobalConfigDir(), "/xdg/tolv");
}

TEST(PathUtil, CleanJoinBase) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."}, {"a//b/./c/", "a/b/c"}, {"/../a", "/a"}, {"a/../../b", "../b"}, {"/", "/"}};
  for (auto& c : cases) EXPECT_EQ(base::CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(base::JoinPath("", "ui_config.yml"), "ui_config.yml");
  EXPECT_EQ(base::BaseName("/x/src/"), "src");
  EXPECT_EQ(base::DirName("/x/src"), "/x");
  // Splitting drops empty and "." parts but does not resolve "..".
  EXPECT_EQ(base::PathElements("/a//./b/../"), (std::vector<std::string_view>{"a", "b", ".."}));
  EXPECT_TRUE(base::PathElements("./").empty());
}

}  // namespace
}  // namespace tolv::vault
