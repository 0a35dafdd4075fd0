/*
 * Exercises aliases and sample names against real folders and a test configuration home, checking
 * both places an alias is kept: the recent list and the vault's .tolv/display.json. The cases
 * cover conflicts, list order and size, links, nested folders, translated sample names and a
 * repeated first run. A separate test checks that the catalog has the messages for nesting and
 * alias conflicts.
 */
#include "vault/vault_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text_format.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "tests/support/config_home.h"
#include "tests/support/sample_trees.h"
#include "tests/support/temp_dir.h"
#include "vault/recent_vaults.h"
#include "vault/sample_vault.h"
#include "vault/vault_location.h"

namespace tolv::vault {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

// Alpha and Beta exist as empty folders before each test, so both start without an alias and show
// their folder names. V only builds the path and creates nothing.
class VaultNamesTest : public testing::ConfigHomeTest<> {
 protected:
  void SetUp() override {
    for (const char* v : {"Alpha", "Beta"}) fs::create_directories(tmp.Join(v));
  }
  std::string V(const char* name) const { return tmp.Join(name); }
};

// Beta is recorded last and therefore stands first in the list. The steps depend on each other:
// each rename changes which names are free for the next one.
TEST_F(VaultNamesTest, AnAliasThatAnotherVaultShowsIsAConflict) {
  RecordVaultUse(V("Alpha"));
  RecordVaultUse(V("Beta"));
  // Alpha shows its folder name: Beta may not take it.
  Status st = SetVaultName(V("Beta"), "  Alpha ", "en-US");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), kErrVaultAliasConflict));
  EXPECT_EQ(st.error().message(), "vault_alias_conflict");
  // The refusal comes before the alias is saved, so not even the .tolv folder appears.
  EXPECT_FALSE(fs::exists(V("Beta") + "/.tolv"));
  ASSERT_TRUE(SetVaultName(V("Alpha"), "Work", "en-US"));
  EXPECT_TRUE(Is(SetVaultName(V("Beta"), "Work", "en-US").error(), kErrVaultAliasConflict));
  // Its own current alias, and clearing, are never conflicts.
  EXPECT_TRUE(SetVaultName(V("Alpha"), "Work", "en-US"));
  // Alpha now shows "Work", which frees its folder name for Beta.
  EXPECT_TRUE(SetVaultName(V("Beta"), "Alpha", "en-US"));
  ASSERT_TRUE(SetVaultName(V("Beta"), "", "en-US"));
  // Clearing keeps the file and stores an empty name in it.
  EXPECT_EQ(ReadFile(V("Beta") + "/.tolv/display.json"), R"({"name":""})");
  auto list = *RecentVaults();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, V("Beta"));  // renaming does not reorder
  EXPECT_EQ(list[0].name, "");
  EXPECT_EQ(list[1].name, "Work");
  EXPECT_EQ(VaultDisplayName(V("Alpha")), "Work");
}

// Ten entries plus the new one make eleven, and the list is cut back to ten. The new vault must
// survive that cut, which is why it is inserted in front and not appended.
TEST_F(VaultNamesTest, NamingAnUnlistedVaultAddsItInFront) {
  for (int i = 0; i < 10; ++i) RecordVaultUse("/listed" + std::to_string(i));
  ASSERT_TRUE(SetVaultName(V("Alpha"), "Fresh", "zh-CN"));
  auto list = *RecentVaults();
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list[0].path, V("Alpha"));
  EXPECT_EQ(list[0].name, "Fresh");
  EXPECT_EQ(ReadFile(V("Alpha") + "/.tolv/display.json"), R"({"name":"Fresh"})");
}

// The list holds the real path and the rename uses the link. A plain string comparison would miss
// the match and add a second entry.
TEST_F(VaultNamesTest, TheSameFolderThroughALinkIsOneVaultForAliases) {
  fs::create_directory_symlink(V("Alpha"), tmp.Join("alpha-link"));
  RecordVaultUse(V("Alpha"));
  ASSERT_TRUE(SetVaultName(tmp.Join("alpha-link"), "Linked", "en-US"));
  auto list = *RecentVaults();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Linked");
}

// The .tolv folder makes Alpha a vault, so a folder inside it fails the location check before any
// name is looked at.
TEST_F(VaultNamesTest, NamingANestedFolderFails) {
  fs::create_directories(V("Alpha") + "/.tolv");
  fs::create_directories(V("Alpha") + "/inner");
  EXPECT_FALSE(SetVaultName(V("Alpha") + "/inner", "x", "en-US"));
}

// The sample folders are left empty, so their location is enough to be recognised as samples.
// Alpha at the end shows that an ordinary vault keeps its folder name.
TEST_F(VaultNamesTest, SampleNamesFollowTheLanguageUnlessTheUserNamedThem) {
  std::string zh = SampleVaultRootForLocale("zh-CN");
  std::string en = SampleVaultRootForLocale("en-US");
  fs::create_directories(zh);
  fs::create_directories(en);
  EXPECT_EQ(VaultLocalizedDisplayName(zh, "zh-CN"), "中文示例");
  EXPECT_EQ(VaultLocalizedDisplayName(zh, "en-US"), "Chinese Sample");
  EXPECT_EQ(VaultLocalizedDisplayName(en, "en-US"), "English Sample");
  // A locale other than "en-US" falls back to the Chinese text.
  EXPECT_EQ(VaultLocalizedDisplayName(en, "fr"), "英文示例");
  // A first-run name is treated as a default even on the sample of the other language, so the
  // translated label still wins.
  WriteFile(zh + "/.tolv/display.json", R"({"name":"Sample Vault"})");
  EXPECT_EQ(VaultLocalizedDisplayName(zh, "zh-CN"), "中文示例");
  WriteFile(zh + "/.tolv/display.json", R"({"name":"My notes"})");
  EXPECT_EQ(VaultLocalizedDisplayName(zh, "zh-CN"), "My notes");
  EXPECT_EQ(VaultLocalizedDisplayName(zh, "en-US"), "My notes");
  EXPECT_EQ(VaultLocalizedDisplayName(V("Alpha"), "en-US"), "Alpha");
}

// The first call creates and names the sample; the second finds it there and takes the reuse path,
// which is the one that logs.
TEST_F(VaultNamesTest, FirstRunLaysDownNamesAndRecordsTheSample) {
  logging::Capture cap;
  auto root = FirstRunSampleVaultForLocale("en-US", &base::EmbeddedTreeSamplefixture());
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(*root, SampleVaultRootForLocale("en-US"));
  EXPECT_EQ(ReadFile(*root + "/.tolv/display.json"), R"({"name":"Sample Vault"})");
  auto list = *RecentVaults();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Sample Vault");
  EXPECT_EQ(VaultLocalizedDisplayName(*root, "zh-CN"), "英文示例");

  // Found again with a user alias: not renamed, but moved to the front.
  ASSERT_TRUE(SetVaultName(*root, "Reading list", "en-US"));
  // Puts Alpha in front, so that the check below proves the second first run moved the sample
  // back.
  RecordVaultUse(V("Alpha"));
  auto again = FirstRunSampleVaultForLocale("en-US", &base::EmbeddedTreeSamplefixture());
  ASSERT_TRUE(again);
  EXPECT_TRUE(cap.Contains("[sample-vault] first run: reusing existing " + base::QuoteText(*root)));
  list = *RecentVaults();
  EXPECT_EQ(list[0].path, *root);
  EXPECT_EQ(list[0].name, "Reading list");
}

}  // namespace
}  // namespace tolv::vault

namespace tolv::vault {
namespace {

// MessageKey builds a catalog key from the kind, so a kind without a catalog entry would fail here
// by name.
TEST(VaultCatalog, EveryNestingKindHasItsMessage) {
  for (const char* kind : {"ancestor", "descendants", "legacy"}) {
    VaultNestingConflict c{kind, "/p", {}};
    EXPECT_TRUE(localize::catalog::Has(c.MessageKey())) << kind;
  }
  EXPECT_EQ(localize::catalog::Value("vault.nesting.ancestor", "en-US"),
            "This directory is inside a vault. Open the containing vault or choose another "
            "location.");
  EXPECT_EQ(localize::catalog::Value("vault.aliasConflict", "zh-CN"),
            "本地已存在同名仓库，请使用其他别名。");
}

}  // namespace
}  // namespace tolv::vault
