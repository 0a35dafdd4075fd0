/*
 * Exercises the recent-vaults list, aliases and display rows against real files in the fixture's
 * configuration folder. Cases write JSON by hand, call the functions and check the results, and
 * several also compare the bytes on disk, which pins the stored format. One case runs two child
 * processes to test the locking between them.
 */
#include "vault/recent_vaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "base/json_util.h"
#include "logging/log.h"
#include "tests/support/child_process.h"
#include "tests/support/config_home.h"
#include "tests/support/temp_dir.h"
#include "vault/sample_vault.h"
#include "vault/vault_paths.h"

namespace tolv::vault {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::ReadFile;
using testing::WriteFile;

class RecentVaultsTest : public testing::ConfigHomeTest<> {
 protected:
  // An unreadable list gives an empty vector here, the same as an empty list, so tests that must
  // tell them apart call RecentVaults themselves.
  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    auto list = RecentVaults();
    if (list)
      for (const auto& v : *list) out.push_back(v.path);
    return out;
  }
};

TEST_F(RecentVaultsTest, RecordingElevenVaultsKeepsTheTenMostRecent) {
  for (int i = 0; i < 11; ++i) RecordVaultUse("/v" + std::to_string(i));
  auto paths = Paths();
  ASSERT_EQ(paths.size(), 10u);
  EXPECT_EQ(paths.front(), "/v10");
  // /v0 was recorded first and is the one entry cut when the eleventh arrives.
  EXPECT_EQ(paths.back(), "/v1");
  std::string text = ReadFile(GlobalPath("vaults.json"));
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"path\": \"/v10\",\n    \"last_opened\": \""));
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find("\"name\""), std::string::npos);
  EXPECT_EQ(fs::status(GlobalPath("vaults.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::exists(GlobalPath("vaults.lock")));
  // 2026-12-31T09:30:00.123456789+01:00 (or Z): date, 'T', time, optional fraction, zone.
  std::string first = RecentVaults()->front().last_opened;
  // Nineteen characters of date and time plus at least a Z make twenty. With an offset such as
  // +01:00 the third character from the end is the colon.
  ASSERT_GE(first.size(), 20u) << first;
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[10], 'T');
  EXPECT_EQ(first[13], ':');
  EXPECT_TRUE(first.back() == 'Z' || first[first.size() - 3] == ':') << first;
}

TEST_F(RecentVaultsTest, RecordingAgainMovesToTheFrontAndKeepsTheAlias) {
  WriteFile(GlobalPath("vaults.json"),
            R"([{"path":"/a","last_opened":"2020-01-01T00:00:00Z"},)"
            R"({"path":"/b","last_opened":"2020-01-01T00:00:00Z","name":"Work"}])");
  // The entry starts second and with an old time, so the checks below show the move, the kept
  // alias and the new timestamp separately.
  RecordVaultUse("/b");
  auto list = *RecentVaults();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, "/b");
  EXPECT_EQ(list[0].name, "Work");
  EXPECT_NE(list[0].last_opened, "2020-01-01T00:00:00Z");
  // A corrupt list is replaced by a one-entry list (and reported in the log).
  WriteFile(GlobalPath("vaults.json"), "{broken");
  logging::Capture cap;
  RecordVaultUse("/c");
  EXPECT_TRUE(cap.Contains("common: failed to read recent vaults: "));
  EXPECT_EQ(Paths(), std::vector<std::string>{"/c"});
}

// Five entries from each process make exactly ten, the limit of the list, so none is cut and a
// missing one points to a lost update.
TEST_F(RecentVaultsTest, ConcurrentWritersInTwoProcessesLoseNoEntry) {
  auto writer = [](const char* prefix) {
    return [prefix] {
      Child::WaitForRelease();
      for (int i = 0; i < 5; ++i) RecordVaultUse(std::string(prefix) + std::to_string(i));
      return 0;
    };
  };
  Child a(writer("/a"));
  Child b(writer("/b"));
  // Both children are started before either is released, so that their loops are likely to
  // overlap.
  a.Release();
  b.Release();
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  auto paths = Paths();
  std::set<std::string> got(paths.begin(), paths.end());
  EXPECT_EQ(got.size(), 10u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(got.count("/a" + std::to_string(i)));
    EXPECT_TRUE(got.count("/b" + std::to_string(i)));
  }
}

TEST_F(RecentVaultsTest, ParseErrorsAndAMissingFile) {
  EXPECT_TRUE(RecentVaults()->empty());
  // In turn: not an array, an entry that is not an object, a path that is not a string, and text
  // that is not JSON.
  for (const char* bad : {"{}", "[1]", R"([{"path":3}])", "nope"}) {
    WriteFile(GlobalPath("vaults.json"), bad);
    auto r = RecentVaults();
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message().starts_with("parse recent vaults file: ")) << bad;
    // ForgetVault returns the read error before it writes anything, so the bad file stays byte for
    // byte. RecordVaultUse instead moves such a file aside.
    EXPECT_FALSE(ForgetVault("/x")) << bad;
    EXPECT_EQ(ReadFile(GlobalPath("vaults.json")), bad);
  }
}

TEST_F(RecentVaultsTest, ForgetSavesTheAliasIntoTheVaultAndWritesAnEmptyList) {
  std::string vault = tmp.Join("vault");
  fs::create_directories(vault);
  WriteFile(GlobalPath("vaults.json"),
            R"([{"path":")" + vault + R"(","last_opened":"2020-01-01T00:00:00Z","name":"Notes"}])");
  ASSERT_TRUE(ForgetVault(vault));
  EXPECT_EQ(ReadFile(GlobalPath("vaults.json")), "[]");
  EXPECT_EQ(ReadFile(vault + "/.tolv/display.json"), R"({"name":"Notes"})");
  EXPECT_EQ(fs::status(vault + "/.tolv/display.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The list is empty by now, so the name has to come from display.json.
  EXPECT_EQ(VaultDisplayName(vault), "Notes");
  for (const auto& e : fs::directory_iterator(vault + "/.tolv"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".private-")) << e.path();
  // A forgotten folder that is gone keeps nothing, silently.
  WriteFile(GlobalPath("vaults.json"),
            R"([{"path":"/gone/vault","last_opened":"x","name":"Old"}])");
  // SaveVaultAlias reports success for a missing root, which lets the entry be dropped although
  // its alias is lost.
  EXPECT_TRUE(ForgetVault("/gone/vault"));
  EXPECT_EQ(ReadFile(GlobalPath("vaults.json")), "[]");
}

TEST_F(RecentVaultsTest, DisplayNameTakesTheFirstSourceThatHasOne) {
  std::string v = tmp.Join("MyVault");
  fs::create_directories(v + "/.tolv");
  EXPECT_EQ(VaultDisplayName(""), "");
  // Sources are added from the last resort upwards, so each later check shows that the new source
  // wins over those before it.
  EXPECT_EQ(VaultDisplayName(v), "MyVault");
  WriteFile(v + "/.tolv/sync.json", R"({"name":"Cloud name","vault_id":"x"})");
  EXPECT_EQ(VaultDisplayName(v), "Cloud name");
  WriteFile(v + "/.tolv/display.json", R"({"name":"Local alias"})");
  EXPECT_EQ(VaultDisplayName(v), "Local alias");
  WriteFile(GlobalPath("vaults.json"),
            R"([{"path":")" + v + R"(","last_opened":"x","name":"Listed"}])");
  EXPECT_EQ(VaultDisplayName(v), "Listed");
  // Byte-for-byte path comparison for the list.
  EXPECT_EQ(VaultDisplayName(v + "/"), "Local alias");
}

TEST_F(RecentVaultsTest, StoredLabelsIgnoreLinksLargeFilesAndBadJson) {
  std::string v = tmp.Join("v");
  fs::create_directories(v + "/.tolv");
  WriteFile(tmp.Join("elsewhere.json"), R"({"name":"outside"})");
  // The target is valid JSON with a name, so an empty result shows that the link was refused, not
  // that the content was bad.
  fs::create_symlink(tmp.Join("elsewhere.json"), v + "/.tolv/display.json");
  EXPECT_EQ(StoredVaultLabel(v, ".tolv/display.json"), "");
  fs::remove(v + "/.tolv/display.json");
  // Valid JSON with a name, but the 8200 padding bytes alone pass the limit of 8192, so only its
  // size rules it out.
  WriteFile(v + "/.tolv/display.json", R"({"name":"big","pad":")" + std::string(8200, 'x') + "\"}");
  EXPECT_EQ(StoredVaultLabel(v, ".tolv/display.json"), "");
  for (const char* bad : {"[]", R"({"name":7})", "{", ""}) {
    WriteFile(v + "/.tolv/sync.json", bad);
    EXPECT_EQ(StoredVaultLabel(v, ".tolv/sync.json"), "") << bad;
  }
  // A linked .tolv folder leads out of the vault: not read.
  std::string w = tmp.Join("w");
  fs::create_directories(w);
  fs::create_directories(tmp.Join("meta"));
  WriteFile(tmp.Join("meta/display.json"), R"({"name":"through link"})");
  // Here display.json is a regular file and the link is the folder above it, so checking the last
  // path element alone would not be enough.
  fs::create_directory_symlink(tmp.Join("meta"), w + "/.tolv");
  EXPECT_EQ(StoredVaultLabel(w, ".tolv/display.json"), "");
}

TEST_F(RecentVaultsTest, SameAliasDirectorySeesThroughLinks) {
  fs::create_directories(tmp.Join("real"));
  fs::create_directory_symlink(tmp.Join("real"), tmp.Join("link"));
  EXPECT_TRUE(SameAliasDirectory(tmp.Join("real"), tmp.Join("link")));
  // These folders need not exist, as cleaning turns both into /x/y.
  EXPECT_TRUE(SameAliasDirectory("/x/y/", "/x/./y"));
  EXPECT_FALSE(SameAliasDirectory(tmp.Join("real"), tmp.Join("other")));
}

TEST_F(RecentVaultsTest, DisplayListReusesCachedRowsWhileTheAliasMatches) {
  std::string sample = SampleVaultRootForLocale("en-US");
  WriteFile(GlobalPath("vaults.json"), R"([{"path":"/a","last_opened":"x","name":"A"},)"
                                       R"({"path":"/b","last_opened":"x"},)"
                                       R"({"path":")" +
                                           sample + R"(","last_opened":"x"}])");
  // The row for /a carries the alias in the list and is reused. The row for /b carries "old" while
  // the list has no alias, so it is rebuilt, and the sample vault has no cached row at all.
  ASSERT_TRUE(SaveVaultDisplayList({{"/a", "Shown A", "", "A"}, {"/b", "Shown B", "", "old"}}));
  EXPECT_EQ(
      ReadFile(GlobalPath("vault-display.json")),
      R"([{"path":"/a","name":"Shown A","alias":"A"},{"path":"/b","name":"Shown B","alias":"old"}])");
  auto rows = CachedVaultDisplayList();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Shown A");
  EXPECT_EQ(rows[1].name, "");  // alias changed since: rebuilt from the list
  EXPECT_EQ(rows[1].alias, "");
  EXPECT_EQ(rows[2].sample_locale, "en-US");
  // Unchanged bytes are not rewritten.
  auto before = fs::last_write_time(GlobalPath("vault-display.json"));
  ASSERT_TRUE(SaveVaultDisplayList({{"/a", "Shown A", "", "A"}, {"/b", "Shown B", "", "old"}}));
  EXPECT_EQ(fs::last_write_time(GlobalPath("vault-display.json")), before);
}

}  // namespace
}  // namespace tolv::vault
