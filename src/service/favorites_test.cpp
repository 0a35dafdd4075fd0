// Favourites against a real vault folder and database: the file's form, repeated and concurrent
// adds, listing, the move and delete upkeep, and damaged files.
#include "service/favorites.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json_util.h"
#include "base/text_format.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using tolv::testing::ReadFile;
using tolv::testing::TempDir;
using tolv::testing::WriteFile;

// Gives each test its own vault folder and database. GoogleTest builds a new fixture object per
// test and destroys it after TearDown, so dir_ outlives the open database.
class FavoritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vault comes first because the database folder is asked from it on the next line;
    // TearDown undoes the two in reverse order.
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  }
  void TearDown() override {
    models::CloseDB();
    vault::ClearVault();
  }
  // Creates the file `rel` (and its folders) in the vault.
  void Touch(const std::string& rel) {
    std::filesystem::create_directories(std::filesystem::path(dir_.Join(rel)).parent_path());
    WriteFile(dir_.Join(rel), "# x\n");
  }
  std::string FileText() { return ReadFile(dir_.Join(std::string(kFavoritesFile))); }
  // Dereferences the parse result without a check, so it is for tests whose file holds valid JSON.
  base::Json File() { return *base::ParseJson(FileText()); }
  // Used to detect writes: an atomic replace puts a new file in place, so an unchanged inode means
  // that nothing was written.
  ino_t FileInode() {
    struct stat st{};
    EXPECT_EQ(::stat(dir_.Join(std::string(kFavoritesFile)).c_str(), &st), 0);
    return st.st_ino;
  }
  // The stored paths in file order, with duplicates and entries of missing files; Listed() shows
  // what a caller gets instead.
  std::vector<std::string> DocPaths() {
    std::vector<std::string> out;
    // Kept in a variable because looping over File()["documents"] directly could leave the loop
    // with a reference into a destroyed temporary.
    base::Json file = File();
    for (const auto& e : file["documents"]) out.push_back(e["path"].get<std::string>());
    return out;
  }
  std::vector<std::string> Listed() {
    auto list = ListFavorites(0);
    EXPECT_TRUE(list) << list.error().message();
    std::vector<std::string> out;
    for (const auto& d : list.value_or(std::vector<FavoriteDoc>{})) out.push_back(d.rel_path);
    return out;
  }

  TempDir dir_;
};

TEST_F(FavoritesTest, AddingTwiceKeepsOneEntryAndWritesOnce) {
  Touch("personal/post/a.md");
  // The "./" is removed before storing, so the plain path added below must be seen as the same
  // entry.
  ASSERT_TRUE(AddFavorite("personal/post/./a.md"));
  ino_t first = FileInode();
  std::string text = FileText();
  ASSERT_TRUE(AddFavorite("personal/post/a.md"));
  EXPECT_EQ(FileInode(), first);
  EXPECT_EQ(FileText(), text);
  EXPECT_EQ(DocPaths(), std::vector<std::string>{"personal/post/a.md"});
  // No asset was ever added, so that list is still null and not [].
  EXPECT_TRUE(File()["assets"].is_null());
  EXPECT_TRUE(*IsFavorite("personal/post/a.md"));
  EXPECT_FALSE(*IsFavorite("personal/post/b.md"));
  struct stat st{};
  ASSERT_EQ(::stat(dir_.Join(std::string(kFavoritesFile)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FavoritesTest, AddRefusesMissingDocumentsFoldersAndBadPaths) {
  // Creates the folder, so that the first case fails for being a folder and not for being absent.
  std::filesystem::create_directories(dir_.Join("personal/post"));
  struct Case {
    std::string path;
    std::string message_part;
  } cases[] = {
      {"personal/post", "personal/post"},
      {"personal/post/none.md", "personal/post/none.md"},
      {"../outside.md", "../outside.md"},
  };
  for (const auto& c : cases) {
    auto st = AddFavorite(c.path);
    ASSERT_FALSE(st) << c.path;
    EXPECT_NE(st.error().message().find(c.message_part), std::string::npos) << st.error().message();
  }
  // The refusals happen before the write cycle, so no favourites file appears.
  EXPECT_FALSE(std::filesystem::exists(dir_.Join(std::string(kFavoritesFile))));
}

// Eight threads add six documents each. An update lost between reading and writing would leave
// fewer than 48 entries in the file.
TEST_F(FavoritesTest, ConcurrentAddsLoseNothing) {
  constexpr int kThreads = 8, kPerThread = 6;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i) Touch(fmt::format("personal/post/t{}/d{}.md", t, i));
  {
    // The jthreads join when this block ends, so the counts below are taken after the last add.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kPerThread; ++i)
          EXPECT_TRUE(AddFavorite(fmt::format("personal/post/t{}/d{}.md", t, i)));
      });
  }
  EXPECT_EQ(DocPaths().size(), size_t{kThreads * kPerThread});
  EXPECT_EQ(Listed().size(), size_t{kThreads * kPerThread});
}

TEST_F(FavoritesTest, ListIsNewestFirstSkipsMissingFilesAndUsesIndexTitles) {
  for (auto p : {"personal/post/old.md", "personal/post/titled.md", "personal/post/gone.md"})
    Touch(p);
  // Gives one document an index title; "old.md" has no row and must fall back to its file name.
  models::Document row{.title = "Index Title", .rel_path = "personal/post/titled.md"};
  ASSERT_TRUE(models::UpsertDoc(models::CurrentDB(), row));
  // Same instant for two entries: the file order decides.
  WriteFile(dir_.Join(std::string(kFavoritesFile)), R"({"documents":[
    {"path":"personal/post/old.md","created_at":"2026-01-01T10:00:00+01:00"},
    {"path":"personal/post/gone.md","created_at":"2026-03-01T00:00:00Z"},
    {"path":"personal/post/titled.md","created_at":"2026-02-01T00:00:00Z"},
    {"path":"personal/post/old.md","created_at":"2026-02-01T00:00:00Z"}],"assets":null})");
  std::filesystem::remove(dir_.Join("personal/post/gone.md"));
  auto list = ListFavorites(0);
  ASSERT_TRUE(list) << list.error().message();
  // By time the order is gone, titled, old (February), old (January). The missing "gone.md" is
  // skipped, leaving three, and "titled.md" precedes the February "old.md" because it stands
  // earlier in the file.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].title, "Index Title");
  EXPECT_EQ((*list)[1].title, "old");
  EXPECT_EQ((*list)[1].created_at, "2026-02-01T00:00:00Z");
  EXPECT_EQ((*list)[2].created_at, "2026-01-01T10:00:00+01:00");
  // The newest entry is the missing one; a limit of 1 still gives an item because skipped entries
  // are not counted.
  EXPECT_EQ(ListFavorites(1)->size(), 1u);
  EXPECT_EQ(DocPaths().size(), 4u);  // the missing document's entry stays
  EXPECT_EQ(ToJson((*list)[0]).dump(),
            R"({"title":"Index Title","rel_path":"personal/post/titled.md",)"
            R"("created_at":"2026-02-01T00:00:00Z"})");
}

TEST_F(FavoritesTest, RapidAddsListNewestFirst) {
  // Stored times keep their fraction digits: adds within one second must not tie and fall
  // back to file order.
  for (int i = 0; i < 5; ++i) Touch(fmt::format("personal/post/{}.md", i));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(AddFavorite(fmt::format("personal/post/{}.md", i)));
  // The reverse of the order in which they were added. With tied times the stable sort would
  // return 0 to 4 instead.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"personal/post/4.md", "personal/post/3.md",
                                                "personal/post/2.md", "personal/post/1.md",
                                                "personal/post/0.md"}));
}

// Each case starts from the same four entries and checks the stored paths in file order, so an
// entry that moved keeps its place in the list.
TEST_F(FavoritesTest, RelocateFollowsFilesAndFolders) {
  struct Case {
    const char* from;
    const char* to;
    bool is_folder;
    std::vector<std::string> want;
  } cases[] = {
      {"personal/post/a",
       "personal/post/b",
       true,
       {"personal/post/b/x.md", "personal/post/ab.md", "personal/post/b/c/y.md",
        "personal/post/a.md"}},
      {"personal/post/a.md",
       "personal/post/z.md",
       false,
       {"personal/post/a/x.md", "personal/post/ab.md", "personal/post/a/c/y.md",
        "personal/post/z.md"}},
      // A file move never touches entries below a folder of the same name.
      {"personal/post/a",
       "personal/post/q",
       false,
       {"personal/post/a/x.md", "personal/post/ab.md", "personal/post/a/c/y.md",
        "personal/post/a.md"}},
  };
  for (const auto& c : cases) {
    // Rewritten for each case, so no case sees the paths left by the one before. "ab.md" and
    // "a.md" share their first letters with the folder "a" but are not below it, so the folder
    // move must leave them alone.
    WriteFile(dir_.Join(std::string(kFavoritesFile)), R"({"documents":[
      {"path":"personal/post/a/x.md","created_at":"2026-01-01T00:00:00Z"},
      {"path":"personal/post/ab.md","created_at":"2026-01-01T00:00:00Z"},
      {"path":"personal/post/a/c/y.md","created_at":"2026-01-01T00:00:00Z"},
      {"path":"personal/post/a.md","created_at":"2026-01-01T00:00:00Z"}],"assets":null})");
    internal::RelocateDocFavorites(c.from, c.to, c.is_folder);
    EXPECT_EQ(DocPaths(), c.want) << c.from << " -> " << c.to;
  }
}

TEST_F(FavoritesTest, DeletionDropsTheFirstMatchingEntryOnly) {
  const std::string start = R"({"documents":[
    {"path":"personal/post/a.md","created_at":"2026-01-01T00:00:00Z"},
    {"path":"personal/post/b.md","created_at":"2026-01-01T00:00:00Z"},
    {"path":"personal/post/a.md","created_at":"2026-01-01T00:00:00Z"}],"assets":null})";
  WriteFile(dir_.Join(std::string(kFavoritesFile)), start);
  internal::RemoveDocFavoriteByRelPath("personal/post/nothing.md");
  // The text above is not laid out as the program writes it, so a needless rewrite would show here
  // as a difference.
  EXPECT_EQ(FileText(), start);  // nothing matched: not written
  internal::RemoveDocFavoriteByRelPath("personal/post/a.md");
  // The second "a.md" entry remains: a drop erases the first match and stops.
  EXPECT_EQ(DocPaths(), (std::vector<std::string>{"personal/post/b.md", "personal/post/a.md"}));
  ASSERT_TRUE(RemoveFavorite("personal/post/b.md"));
  ASSERT_TRUE(RemoveFavorite("personal/post/a.md"));
  EXPECT_TRUE(File()["documents"].is_array());  // emptied, not null
  EXPECT_TRUE(File()["documents"].empty());
}

TEST_F(FavoritesTest, DamagedFileFailsOperationsAndUpkeepOnlyLogs) {
  Touch("personal/post/a.md");
  // Four kinds of damage: text that is not JSON, a list that is an object, a root that is an
  // array, and a path that is a number.
  for (const std::string bad :
       {"{not json", R"({"documents":{"path":"x"}})", "[1,2]", R"({"documents":[{"path":7}]})"}) {
    WriteFile(dir_.Join(std::string(kFavoritesFile)), bad);
    auto is = IsFavorite("personal/post/a.md");
    auto list = ListFavorites(0);
    std::vector<Error> errors;
    // Both must fail instead of treating the damaged file as empty and writing over it.
    for (auto st : {AddFavorite("personal/post/a.md"), RemoveFavorite("personal/post/a.md")}) {
      ASSERT_FALSE(st) << bad;
      errors.push_back(st.error());
    }
    ASSERT_FALSE(is) << bad;
    errors.push_back(is.error());
    ASSERT_FALSE(list) << bad;
    errors.push_back(list.error());
    for (const auto& err : errors)
      EXPECT_TRUE(err.message().starts_with("parse state file ")) << err.message();
    // Created anew for each damaged text, after the calls that return their errors, so it covers
    // the four upkeep calls below.
    logging::Capture log;
    internal::RelocateDocFavorites("personal/post", "personal/other", true);
    internal::RemoveDocFavoriteByRelPath("personal/post/a.md");
    internal::RelocateAssetFavorite("sheet", "a", "b", false);
    internal::DropAssetFavorite("sheet", "a");
    // No "->" target is expected: the read failed before the edit ran, and RelocateDocFavorites
    // then logs the source alone. The asset version below names both paths whichever step failed.
    EXPECT_TRUE(log.Contains("favorite relocate failed (src=" + base::PathKey("personal/post") +
                             "): \"parse state file"));
    EXPECT_TRUE(log.Contains("favorite drop failed (path=" + base::PathKey("personal/post/a.md") +
                             "): \"parse state file"));
    EXPECT_TRUE(log.Contains("[sheet] favorite relocate failed (src=" + base::PathKey("a") +
                             " -> " + base::PathKey("b") + ", dir=false): \"parse"));
    EXPECT_TRUE(
        log.Contains("[sheet] favorite drop failed (path=" + base::PathKey("a") + "): \"parse"));
    // After all these calls the damaged text is still there byte for byte, so the user can repair
    // it.
    EXPECT_EQ(FileText(), bad);
  }
}

TEST_F(FavoritesTest, AssetFavorites) {
  Touch("personal/sheet/work/Plan.sheet.json");
  Touch("personal/mindmap/work/Plan.smm.json");
  ASSERT_TRUE(AddAssetFavorite("sheet", "  work/Plan "));
  // Pins the exact file form: two-space indent, key order, null for the unused list and a final
  // newline. The time differs on each run, so it is taken from the file itself.
  EXPECT_EQ(FileText(), fmt::format("{{\n  \"documents\": null,\n  \"assets\": [\n    {{\n"
                                    "      \"kind\": \"sheet\",\n      \"path\": \"work/Plan\",\n"
                                    "      \"created_at\": \"{}\"\n    }}\n  ]\n}}\n",
                                    File()["assets"][0]["created_at"].get<std::string>()));
  ASSERT_TRUE(AddAssetFavorite("sheet", "work/Plan"));
  ASSERT_TRUE(AddAssetFavorite("mindmap", "work/Plan"));
  // Two entries from three adds: the repeated sheet adds nothing, while the mind map of the same
  // name counts separately.
  EXPECT_EQ(File()["assets"].size(), 2u);
  EXPECT_TRUE(*IsAssetFavorite("sheet", "work/Plan"));
  EXPECT_FALSE(*IsAssetFavorite("whiteboard", "work/Plan"));

  auto sheets = ListAssetFavorites("sheet", 0);
  ASSERT_TRUE(sheets);
  ASSERT_EQ(sheets->size(), 1u);
  EXPECT_EQ((*sheets)[0].name, "Plan");
  EXPECT_EQ((*sheets)[0].path, "work/Plan");

  // Anything but the three asset kinds is refused, the empty string included.
  for (std::string_view kind : {"doc", "chat", ""}) {
    EXPECT_FALSE(ListAssetFavorites(kind, 0)) << kind;
    EXPECT_FALSE(AddAssetFavorite(kind, "work/Plan")) << kind;
  }
  // Refused because the file is missing; ".hidden" on the next line already fails the entry name
  // check.
  EXPECT_FALSE(AddAssetFavorite("sheet", "work/none"));
  EXPECT_FALSE(AddAssetFavorite("sheet", "work/.hidden"));

  // The folder rename moves only the sheet's entry; the mind map keeps its path.
  internal::RelocateAssetFavorite("sheet", " work ", "done", true);
  EXPECT_FALSE(*IsAssetFavorite("sheet", "work/Plan"));
  EXPECT_TRUE(*IsAssetFavorite("sheet", "done/Plan"));
  EXPECT_TRUE(*IsAssetFavorite("mindmap", "work/Plan"));
  EXPECT_TRUE(ListAssetFavorites("sheet", 0)->empty());  // its file did not move here

  // Removing works for an item whose file is gone; the drop matches kind and path.
  ASSERT_TRUE(RemoveAssetFavorite("sheet", "done/Plan"));
  // The remaining mind map entry has this path but another kind, so it must survive the drop.
  internal::DropAssetFavorite("sheet", "work/Plan");
  EXPECT_TRUE(*IsAssetFavorite("mindmap", "work/Plan"));
  internal::DropAssetFavorite("mindmap", " work/Plan ");
  // The list that held entries ends as [], while the document list, never used in this test, is
  // still null.
  EXPECT_TRUE(File()["assets"].empty());
  EXPECT_TRUE(File()["documents"].is_null());
}

}  // namespace
}  // namespace tolv::service
