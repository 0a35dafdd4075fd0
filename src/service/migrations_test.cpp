// The one-time migrations as a vault open runs them, on real folders and databases: legacy
// images with their references, configuration into the global folder, the favourites tables
// and manual tags.
#include "service/migrations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/json_util.h"
#include "base/user_dirs.h"
#include "models/db.h"
#include "models/documents.h"
#include "models/ui_config.h"
#include "service/documents.h"
#include "service/favorites.h"
#include "service/lifecycle_test_fixture.h"

namespace tolv::service {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

// Uses lstat, so a link counts as existing even when its target is gone; a stray link in the
// attachments would be noticed.
bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Each test prepares files or tables first and then opens the vault, since the migrations run as
// part of the open. The shared log is checked for what they reported.
class MigrationsTest : public LifecycleTest {
 protected:
  // Runs SQL on the vault database at `dir` before the vault is opened, as an older version
  // left it.
  void OldDatabase(const std::string& dir, const std::vector<std::string>& sql,
                   std::vector<models::Document> docs = {}) {
    // InitDB makes the current schema; the documents are stored next and the SQL runs last, so
    // statements may refer to document rows. A failing assertion here leaves only this helper, not
    // the calling test, though it still marks the test as failed.
    ASSERT_TRUE(models::InitDB(dir + "/.tolv"));
    auto db = models::CurrentDB();
    for (auto& d : docs) ASSERT_TRUE(models::UpsertDoc(db, d));
    {
      // The inner block ends the session before the database is closed below.
      auto s = db.Acquire();
      ASSERT_TRUE(s);
      for (const auto& q : sql) ASSERT_TRUE(s->ExecScript(q)) << q;
    }
    // Closed again so that OpenVaultAt opens the file itself, as it would for a vault last used
    // earlier.
    models::CloseDB();
  }
  // Looks in the currently open database, so it is meaningful only after OpenVaultAt.
  bool TableExists(const std::string& name) {
    auto s = models::CurrentDB().Acquire();
    auto rows = s->QueryRows("SELECT COUNT(*) AS n FROM sqlite_master WHERE name = ?", {name});
    return rows && rows->front().Int("n") > 0;
  }
};

TEST_F(MigrationsTest, LegacyImagesMoveIntoAttachmentsWithTheirReferences) {
  const std::string p = VaultDir("v");
  WriteFile(p + "/personal/images/a.png", "A");
  WriteFile(p + "/personal/images/2023/b.jpg", "B");
  // The first reference is a whole "/images/…" path and must change. The second merely contains
  // "/images/a.png" inside a web address and must stay, although a.png itself is moved.
  WriteFile(p + "/personal/post/n.md",
            "![](/images/2023/b.jpg)\n[web](https://example.com/images/a.png)\n");
  WriteFile(p + "/personal/post/other.md", "no images here\n");
  ASSERT_TRUE(OpenVaultAt(p));

  EXPECT_EQ(ReadFile(p + "/personal/attachments/a.png"), "A");
  EXPECT_EQ(ReadFile(p + "/personal/attachments/2023/b.jpg"), "B");
  // Both files moved without a failure, so the legacy folder, with its emptied sub-folder, is
  // gone.
  EXPECT_FALSE(Exists(p + "/personal/images"));
  EXPECT_EQ(ReadFile(p + "/personal/post/n.md"),
            "![](/attachments/2023/b.jpg)\n[web](https://example.com/images/a.png)\n");
  // The save re-indexed the document.
  auto row = models::FindDocByPath(models::CurrentDB(), "personal/post/n.md");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->content_hash, HashContent(ReadFile(p + "/personal/post/n.md")));
  // One document, not two: other.md mentions no image and is not saved. The message count is zero
  // because the vault has no chats.
  EXPECT_TRUE(log_.Contains(
      "[migrate] legacy images → attachments: 2 moved, 0 failed, 1 docs + 0 messages rewritten"));

  // A second open finds nothing to do and logs nothing about it.
  CloseVault();
  // The log keeps the lines of the first open, so only those added after this point are examined.
  const size_t before = log_.Lines().size();
  ASSERT_TRUE(OpenVaultAt(p));
  auto lines = log_.Lines();
  for (size_t i = before; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].message.find("[migrate]"), std::string::npos) << lines[i].message;
}

// Both targets are occupied beforehand, so the plain name fails with "already exists" and number 1
// is the first free one. The files already there must keep their content.
TEST_F(MigrationsTest, TakenNamesGetANumberAndReferencesFollow) {
  const std::string p = VaultDir("v");
  WriteFile(p + "/personal/attachments/a.png", "kept");
  WriteFile(p + "/personal/attachments/.hidden", "kept");
  WriteFile(p + "/personal/images/a.png", "legacy");
  WriteFile(p + "/personal/images/.hidden", "legacy");
  WriteFile(p + "/system/s.md", "<img src=\"/images/a.png\">");
  ASSERT_TRUE(OpenVaultAt(p));

  EXPECT_EQ(ReadFile(p + "/personal/attachments/a.png"), "kept");
  EXPECT_EQ(ReadFile(p + "/personal/attachments/a-1.png"), "legacy");
  EXPECT_EQ(ReadFile(p + "/personal/attachments/.hidden"), "kept");
  // The whole name ".hidden" counts as extension, so the number lands in front of it.
  EXPECT_EQ(ReadFile(p + "/personal/attachments/-1.hidden"), "legacy");
  // The reference follows the new name, a-1.png; keeping "a.png" would show the other image. This
  // also covers the system folder and an HTML attribute instead of Markdown syntax.
  EXPECT_EQ(ReadFile(p + "/system/s.md"), "<img src=\"/attachments/a-1.png\">");
}

// One ordinary image and one link share the folder: the image must still move, while the link
// alone is enough to keep the folder.
TEST_F(MigrationsTest, LinkInLegacyFolderStaysAndKeepsTheFolder) {
  const std::string p = VaultDir("v");
  testing::TempDir outside;
  // The target lies outside the vault, so following the link would bring foreign content into the
  // attachments.
  WriteFile(outside.Join("secret.png"), "outside");
  WriteFile(p + "/personal/images/c.png", "C");
  fs::create_directories(p + "/personal/images");
  ASSERT_EQ(::symlink(outside.Join("secret.png").c_str(), (p + "/personal/images/l.png").c_str()),
            0);
  ASSERT_TRUE(OpenVaultAt(p));

  EXPECT_EQ(ReadFile(p + "/personal/attachments/c.png"), "C");
  EXPECT_FALSE(Exists(p + "/personal/attachments/l.png"));
  EXPECT_TRUE(fs::is_symlink(p + "/personal/images/l.png"));
  // The target is neither moved nor changed through the link.
  EXPECT_EQ(ReadFile(outside.Join("secret.png")), "outside");
  EXPECT_TRUE(log_.Contains("1 image(s) could not be moved; keeping personal/images"));
  // The counts add up to the two entries: c.png moved, l.png failed.
  EXPECT_TRUE(log_.Contains("1 moved, 1 failed"));
}

// The summary line is written even when nothing moves, but only if a legacy folder exists; without
// one the log must stay silent.
TEST_F(MigrationsTest, NoLegacyFolderLogsNothing) {
  ASSERT_TRUE(OpenVaultAt(VaultDir("v")));
  EXPECT_FALSE(log_.Contains("[migrate]"));
}

TEST_F(MigrationsTest, AppearanceMovesToTheGlobalPreferences) {
  // Every case has the same vault file with a dark theme, and only the global file differs. "dark"
  // therefore means the vault's appearance was taken over, and an empty theme means it was not.
  struct Case {
    const char* name;
    const char* global;  // nullptr: no global file
    const char* want_theme;
  } cases[] = {
      {"locale without appearance", "locale: en-US\n", "dark"},
      {"no locale", "panes:\n  sidebar: 200\n", ""},
      {"own appearance", "locale: en-US\nappearance:\n  theme: light\n", "light"},
      {"no global file", nullptr, "dark"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string global = base::UIConfigPath();
    // Removes what the previous case left behind, as the global file is shared by all cases.
    // Removing a file that does not exist is no error here.
    fs::remove(global);
    if (c.global) WriteFile(global, c.global);
    // A new vault for each case, v0 to v3, so no state of an earlier open carries over.
    const std::string p = VaultDir(fmt::format("v{}", n++));
    // The extra `layout` key is there to show that the vault's file is kept byte for byte, not
    // loaded and written back.
    const std::string vault_copy = "appearance:\n  theme: dark\nlayout: wide\n";
    WriteFile(p + "/.tolv/ui_config.yml", vault_copy);
    ASSERT_TRUE(OpenVaultAt(p));
    EXPECT_EQ(models::LoadUIConfig(global).appearance.theme, c.want_theme);
    EXPECT_EQ(ReadFile(p + "/.tolv/ui_config.yml"), vault_copy);
    CloseVault();
  }
  // Only the case without a global file logs this line; merging into an existing one succeeds
  // without a message.
  EXPECT_TRUE(log_.Contains("[boot] config migrate: seeded global appearance from"));
}

// The rows hold one duplicate of each sort: a.md twice in one table, b.md in both document tables,
// and the mindmap "m" twice, beside a sheet of the same path.
TEST_F(MigrationsTest, FavoritesTablesBecomeTheFavoritesFile) {
  const std::string p = VaultDir("v");
  OldDatabase(p, {
                     "CREATE TABLE favorites (rel_path TEXT, created_at TEXT)",
                     "INSERT INTO favorites VALUES ('personal/post/a.md', "
                     "'2024-01-02 10:00:00+00:00'), ('personal/post/a.md', "
                     "'2024-03-01 10:00:00+00:00'), ('personal/post/b.md', "
                     "'2024-02-01 10:00:00+00:00')",
                     "CREATE TABLE favorites_legacy (rel_path TEXT, created_at TEXT)",
                     "INSERT INTO favorites_legacy VALUES ('personal/post/b.md', "
                     "'2020-01-01 00:00:00+00:00'), ('personal/post/c.md', "
                     "'2021-01-01 00:00:00+00:00')",
                     "CREATE TABLE asset_favorites (kind TEXT, rel_path TEXT, created_at TEXT)",
                     "INSERT INTO asset_favorites VALUES ('mindmap', 'm', "
                     "'2024-01-01 00:00:00+00:00'), ('mindmap', 'm', "
                     "'2024-05-01 00:00:00+00:00'), ('sheet', 'm', '2024-06-01 00:00:00+00:00')",
                 });
  ASSERT_TRUE(OpenVaultAt(p));

  auto file = base::ParseJson(ReadFile(p + "/" + std::string(kFavoritesFile)));
  ASSERT_TRUE(file);
  // a.md keeps its January entry, not the one from March. b.md keeps the 2024 time from
  // `favorites` although the legacy row says 2020. c.md comes last despite its 2021 date, because
  // the legacy table is read second and the lists are not sorted together.
  base::Json want_docs =
      base::Json::array({{{"path", "personal/post/a.md"}, {"created_at", "2024-01-02T10:00:00Z"}},
                         {{"path", "personal/post/b.md"}, {"created_at", "2024-02-01T10:00:00Z"}},
                         {{"path", "personal/post/c.md"}, {"created_at", "2021-01-01T00:00:00Z"}}});
  EXPECT_EQ((*file)["documents"], want_docs);
  // The mindmap entry from May is a repeat and is dropped; the sheet has the same path but another
  // kind, so it stays.
  base::Json want_assets = base::Json::array(
      {{{"kind", "mindmap"}, {"path", "m"}, {"created_at", "2024-01-01T00:00:00Z"}},
       {{"kind", "sheet"}, {"path", "m"}, {"created_at", "2024-06-01T00:00:00Z"}}});
  EXPECT_EQ((*file)["assets"], want_assets);
  for (const char* t : {"favorites", "favorites_legacy", "asset_favorites"})
    EXPECT_FALSE(TableExists(t)) << t;
}

// Covers the older layout, where a favourite names a document id. The database is new, so the one
// document stored gets id 1, and id 99 matches no row.
TEST_F(MigrationsTest, FavoritesByDocumentIdFollowTheRows) {
  const std::string p = VaultDir("v");
  models::Document d{.title = "x", .rel_path = "personal/post/x.md"};
  OldDatabase(p,
              {"CREATE TABLE favorites (doc_id INTEGER, created_at TEXT)",
               "INSERT INTO favorites VALUES (1, '2024-01-01 00:00:00+00:00'), "
               "(99, '2024-01-02 00:00:00+00:00')"},
              {d});
  ASSERT_TRUE(OpenVaultAt(p));
  auto file = base::ParseJson(ReadFile(p + "/" + std::string(kFavoritesFile)));
  ASSERT_TRUE(file);
  // Only the favourite with a matching row survives; the one for id 99 has no path to carry and is
  // left out without an error.
  ASSERT_EQ((*file)["documents"].size(), 1u);
  EXPECT_EQ((*file)["documents"][0]["path"], "personal/post/x.md");
  EXPECT_FALSE(TableExists("favorites"));
}

TEST_F(MigrationsTest, PresentFavoritesFileWinsAndTablesAreDropped) {
  const std::string p = VaultDir("v");
  // The null list is deliberate: if the file were read and rewritten, its text could change, and
  // the exact comparison below would show it.
  const std::string existing = "{\n  \"documents\": [],\n  \"assets\": null\n}\n";
  WriteFile(p + "/" + std::string(kFavoritesFile), existing);
  OldDatabase(p, {"CREATE TABLE favorites (rel_path TEXT, created_at TEXT)",
                  "INSERT INTO favorites VALUES ('personal/post/a.md', '2024-01-01')"});
  ASSERT_TRUE(OpenVaultAt(p));
  // The table's a.md must not be merged in; the file stays as it was even though it lists no
  // favourites.
  EXPECT_EQ(ReadFile(p + "/" + std::string(kFavoritesFile)), existing);
  EXPECT_FALSE(TableExists("favorites"));
}

TEST_F(MigrationsTest, FailedFavoritesWriteKeepsTheTables) {
  const std::string p = VaultDir("v");
  // "system/.state" is a file, so the favourites file cannot be written.
  WriteFile(p + "/system/.state", "x");
  OldDatabase(p, {"CREATE TABLE favorites (rel_path TEXT, created_at TEXT)",
                  "INSERT INTO favorites VALUES ('personal/post/a.md', '2024-01-01')"});
  // The open itself still succeeds: a failed favourites migration is logged and does not keep the
  // user out of the vault.
  ASSERT_TRUE(OpenVaultAt(p));
  EXPECT_TRUE(log_.Contains("favorites migrate: "));
  // The table is still there, so the next open can try again without loss.
  EXPECT_TRUE(TableExists("favorites"));
}

TEST_F(MigrationsTest, ManualTagsGetSidecarsUnlessOneExists) {
  const std::string p = VaultDir("v");
  WriteFile(p + "/personal/post/a.md", "a");
  WriteFile(p + "/personal/post/b.md", "b");
  // Differs from the row's tag "old", so a replaced sidecar would be noticed.
  const std::string kept = "[\n  \"edited\"\n]\n";
  WriteFile(p + "/personal/post/.b.md.tags.json", kept);
  // The literal is split after the escapes because the next letter, b, is a hex digit and would
  // otherwise be read as part of the last escape.
  models::Document a{.rel_path = "personal/post/a.md",
                     .manual_tags =
                         "a\xEF\xBC\x8C"
                         "b, ,c"};
  models::Document b{.rel_path = "personal/post/b.md", .manual_tags = "old"};
  // A row whose file is gone gets no sidecar of its own.
  models::Document gone{.rel_path = "personal/post/gone.md", .manual_tags = "x"};
  OldDatabase(p, {}, {a, b, gone});
  ASSERT_TRUE(OpenVaultAt(p));

  auto side = base::ParseJson(ReadFile(p + "/personal/post/.a.md.tags.json"));
  ASSERT_TRUE(side);
  // The multi-byte separator splits like the plain comma, and the blank entry between the two
  // commas is dropped.
  EXPECT_EQ(*side, base::Json::array({"a", "b", "c"}));
  EXPECT_EQ(ReadFile(p + "/personal/post/.b.md.tags.json"), kept);
  EXPECT_FALSE(Exists(p + "/personal/post/.gone.md.tags.json"));
}

// Covers a plain name, several dots where only the last counts, a leading dot that makes the whole
// name the extension, and a name without a dot.
TEST(NameExtensionTest, LastDotOfTheName) {
  EXPECT_EQ(internal::NameExtension("photo.png"), ".png");
  EXPECT_EQ(internal::NameExtension("a.tar.gz"), ".gz");
  EXPECT_EQ(internal::NameExtension(".hidden"), ".hidden");
  EXPECT_EQ(internal::NameExtension("README"), "");
}

}  // namespace
}  // namespace tolv::service
