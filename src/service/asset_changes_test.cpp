// Deleting asset items to the trash, folder creation and removal, and renames and moves of
// items and folders with their version history and favourites.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json_util.h"
#include "coordination/cleanup_holds.h"
#include "coordination/editor_errors.h"
#include "models/derived.h"
#include "service/asset_library.h"
#include "service/asset_test_fixture.h"
#include "service/favorites.h"
#include "service/trash.h"

namespace tolv::service {
namespace {

// Gathers what a delete, rename or move leaves behind besides the file itself: trash records,
// names in the trash folder and favourite paths. The tests compare all three with the files on
// disk, since an operation that stops halfway could change one and not the others.
class AssetChangesTest : public AssetFixture {
 protected:
  // A failed query is reported as a non-fatal failure and read as an empty list, so the test goes
  // on to its own checks instead of unwrapping an error.
  std::vector<models::TrashDoc> Records() {
    auto list = models::ListTrashDocs(models::CurrentDB());
    EXPECT_TRUE(list);
    return list.value_or(std::vector<models::TrashDoc>{});
  }
  // A vault without a trash folder counts as an empty trash; the check comes first because
  // directory_iterator throws on a missing directory. The order of the names is whatever the
  // directory gives, so compare more than one entry only after sorting.
  std::vector<std::string> TrashEntries() {
    std::vector<std::string> out;
    if (!Exists(".trash")) return out;
    for (const auto& e : std::filesystem::directory_iterator(Full(".trash")))
      out.push_back(e.path().filename().string());
    return out;
  }
  std::vector<std::string> AssetFavs(std::string_view kind) {
    std::vector<std::string> out;
    auto list = ListAssetFavorites(kind, 0);
    EXPECT_TRUE(list);
    for (const auto& f : list.value_or(std::vector<AssetFavoriteItem>{})) out.push_back(f.path);
    return out;
  }
};

// Follows one item through a delete and a restore. The title is the library-relative name without
// suffix, while rel_path is vault-relative with it, and the restore has to work from the latter.
TEST_F(AssetChangesTest, DeleteMovesToTrashWithARecordAndRestoreFindsAFreeName) {
  Put("personal/mindmap/work/Plan.smm.json", "{\"v\": 1}\n");
  ASSERT_TRUE(AddAssetFavorite("mindmap", "work/Plan"));
  // A fixed clock makes the trash name predictable: the count, an underscore, then the file name
  // without its folder "work".
  assets_.Set(&AssetHooks::now_ns, [] { return int64_t{1718000000123456789}; });

  // The blanks around the name are trimmed before the path is built, so the record and the
  // favourite are matched under "work/Plan".
  ASSERT_TRUE(DeleteMindmap(Scope(), " work/Plan "));
  EXPECT_FALSE(Exists("personal/mindmap/work/Plan.smm.json"));
  EXPECT_EQ(TrashEntries(), (std::vector<std::string>{"1718000000123456789_Plan.smm.json"}));
  EXPECT_EQ(Text(".trash/1718000000123456789_Plan.smm.json"), "{\"v\": 1}\n");
  auto recs = Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind, "mindmap");
  EXPECT_EQ(recs[0].title, "work/Plan");
  EXPECT_EQ(recs[0].rel_path, "personal/mindmap/work/Plan.smm.json");
  EXPECT_EQ(recs[0].trash_name, "1718000000123456789_Plan.smm.json");
  // Eight bytes of JSON and the closing newline.
  EXPECT_EQ(recs[0].file_size, 9);
  EXPECT_FALSE(recs[0].deleted_at.IsZero());
  EXPECT_TRUE(AssetFavs("mindmap").empty());

  // The name was taken again meanwhile: the restore picks the first free one beside it.
  Put("personal/mindmap/work/Plan.smm.json", "{\"new\": true}\n");
  auto restored = RestoreTrashAsset(Scope(), recs[0].id);
  ASSERT_TRUE(restored.status) << restored.status.error().message();
  // The number goes before the whole two-part suffix, so the restored file still ends in
  // ".smm.json" and stays a mindmap item.
  EXPECT_EQ(restored.path, "personal/mindmap/work/Plan (1).smm.json");
  EXPECT_EQ(Text("personal/mindmap/work/Plan (1).smm.json"), "{\"v\": 1}\n");
  EXPECT_EQ(Text("personal/mindmap/work/Plan.smm.json"), "{\"new\": true}\n");
  // A restore uses up its record, even when the item came back under another name.
  EXPECT_TRUE(Records().empty());
}

// Covers the refusals that come before anything is written: each delete here must return before
// the record is stored, so both the records and the trash end up empty.
TEST_F(AssetChangesTest, DeleteRefusalsChangeNothing) {
  Put("personal/sheet/Budget.sheet.json", "{}\n");
  // Missing items, folders named like items, and bad names.
  for (const char* name : {"nothing", "dir"}) {
    auto st = DeleteSheet(Scope(), name);
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().message(), "电子表格不存在");
  }
  // Now a folder carries the exact file name that "dir" maps to. The lookup finds it, and the
  // regular-file test in Delete turns it down.
  std::filesystem::create_directories(Full("personal/sheet/dir.sheet.json"));
  EXPECT_FALSE(DeleteSheet(Scope(), "dir"));
  // A name that climbs out of the library is refused while the path is being built, before the
  // vault is opened.
  EXPECT_FALSE(DeleteSheet(Scope(), "../post/x"));

  // Sync refuses the path while a cleanup holds it.
  {
    // The hold is on the folder, yet it blocks the item below it. Delete asks sync for leave
    // before it looks at the file, so the refusal comes ahead of the record and the move.
    auto hold = coordination::HoldVaultCleanup(Full("personal/sheet"));
    ASSERT_TRUE(hold);
    auto st = DeleteSheet(Scope(), "Budget");
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), coordination::kErrSyncEditorCheckpointRequired));
  }
  EXPECT_TRUE(Exists("personal/sheet/Budget.sheet.json"));
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(TrashEntries().empty());
}

TEST_F(AssetChangesTest, AFailedMoveToTheTrashTakesItsRecordBack) {
  Put("personal/whiteboard/Board.excalidraw.json", "{}\n");
  // Something already sits under the trash name the delete picks: it is neither replaced nor
  // left with a record, and the item stays where it was.
  assets_.Set(&AssetHooks::now_ns, [] { return int64_t{42}; });
  // With the clock at 42 this is exactly the name the delete will build, so its no-replace rename
  // has to fail.
  Put(".trash/42_Board.excalidraw.json", "older trash");
  auto st = DeleteWhiteboard(Scope(), "Board");
  ASSERT_FALSE(st);
  // The prefix shows that the failure came from the rename, thus after the record was stored. The
  // empty record list below therefore proves the rollback and not an early return.
  EXPECT_TRUE(st.error().message().starts_with("move to trash: ")) << st.error().message();
  EXPECT_EQ(Text("personal/whiteboard/Board.excalidraw.json"), "{}\n");
  EXPECT_EQ(Text(".trash/42_Board.excalidraw.json"), "older trash");
  EXPECT_TRUE(Records().empty());
}

TEST_F(AssetChangesTest, AFailedRecordLeavesTheItemInPlace) {
  Put("personal/whiteboard/Board.excalidraw.json", "{}\n");
  // The trigger makes inserts into trash_docs fail while leaving the table readable, so
  // Records-style queries still work. The delete then has to stop before the file is moved.
  Query("CREATE TRIGGER refuse BEFORE INSERT ON trash_docs BEGIN SELECT RAISE(FAIL, 'full'); END");
  auto st = DeleteWhiteboard(Scope(), "Board");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("记录回收站失败: ")) << st.error().message();
  EXPECT_TRUE(Exists("personal/whiteboard/Board.excalidraw.json"));
  EXPECT_TRUE(TrashEntries().empty());
}

// A 19-digit clock value and its underscore take 20 bytes, and 20 + 249 is over the limit of 255.
// The stem may keep 255 - 20 - 9 = 226 bytes, which falls inside a character, so the cut backs up
// to 225 bytes, or 75 whole characters.
TEST_F(AssetChangesTest, ALongNameStillFitsItsTrashName) {
  std::string stem;
  while (stem.size() < 240) stem += "长";  // 3 bytes each: 240 bytes, 249 with the suffix
  Put("personal/mindmap/" + stem + ".smm.json", "{}\n");
  ASSERT_TRUE(DeleteMindmap(Scope(), stem));
  auto entries = TrashEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_LE(entries[0].size(), 255u);
  // A cut in the middle of a character would leave stray bytes before the suffix and fail here.
  EXPECT_TRUE(entries[0].ends_with("长.smm.json")) << entries[0];
  // The shortened trash name does not matter to the restore: the full name comes back from the
  // record's path.
  auto restored = RestoreTrashAsset(Scope(), Records().at(0).id);
  ASSERT_TRUE(restored.status);
  EXPECT_EQ(restored.path, "personal/mindmap/" + stem + ".smm.json");
}

TEST_F(AssetChangesTest, FolderCreationAndRemoval) {
  struct Case {
    std::string path;
    std::string error;  // "" for success
  };
  Put("personal/mindmap/taken/a.smm.json", "{}");
  Put("personal/mindmap/hidden/.x", "");
  Put("personal/mindmap/file.smm.json", "{}");
  // A path of only blanks and slashes means the library folder itself, hence the same message as
  // for "". A file in the way counts as taken just as a folder does, because the check asks only
  // whether an entry exists.
  const Case creates[] = {
      {"new/deeper", ""},
      {"", "请提供文件夹名称"},
      {" / ", "请提供文件夹名称"},
      {"taken", "已存在同名文件夹"},
      {"file.smm.json", "已存在同名文件夹"},
  };
  for (const auto& c : creates) {
    auto st = CreateMindmapDir(Scope(), c.path);
    EXPECT_EQ(st ? "" : st.error().message(), c.error) << c.path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(Full("personal/mindmap/new/deeper")));
  // One hidden segment spoils the whole path, and it is refused before any folder is made.
  EXPECT_FALSE(CreateMindmapDir(Scope(), "a/.b"));

  // The order matters: "new" can go only after "new/deeper" has left it empty. "hidden" holds
  // nothing but a dot file, which listings skip but which still makes the folder non-empty.
  const Case deletes[] = {
      {"taken", "文件夹非空，请先移出或删除其中的内容"},
      {"hidden", "文件夹非空，请先移出或删除其中的内容"},
      {"", "不能删除根目录"},
      {"missing", "文件夹不存在"},
      {"file.smm.json", "文件夹不存在"},
      {"new/deeper", ""},
      {"/new/", ""},
  };
  for (const auto& c : deletes) {
    auto st = DeleteMindmapDir(Scope(), c.path);
    EXPECT_EQ(st ? "" : st.error().message(), c.error) << c.path;
  }
  EXPECT_FALSE(Exists("personal/mindmap/new"));
  EXPECT_TRUE(Exists("personal/mindmap/taken/a.smm.json"));
  EXPECT_TRUE(Exists("personal/mindmap/hidden/.x"));
  // An empty folder is removed outright and gets no trash entry.
  EXPECT_TRUE(TrashEntries().empty());
}

TEST_F(AssetChangesTest, RenameRules) {
  Put("personal/sheet/work/Plan.sheet.json", "plan");
  Put("personal/sheet/work/Other.sheet.json", "other");
  Put("personal/sheet/work/sub/x.sheet.json", "x");
  struct Case {
    std::string source, name;
    bool folder;
    std::string error;
  };
  // Each case is refused, so none changes the files the next one relies on. The noun in the
  // message follows the folder flag: the library's label for items, the folder word for folders.
  const Case cases[] = {
      {"work/Plan", "Plan", false, "名称未变化"},
      {"work/Plan", " Other ", false, "已存在同名电子表格"},
      {"work/Nope", "New", false, "电子表格不存在"},
      {"work/sub", "Plan.sheet.json", true, "已存在同名文件夹"},  // the item file is there
      {"work/nope", "x", true, "文件夹不存在"},
      {"", "x", true, "不能重命名根目录"},
      {"work", "work", true, "名称未变化"},
  };
  for (const auto& c : cases) {
    auto st = RenameSheet(Scope(), c.source, c.name, c.folder);
    EXPECT_EQ(st ? "" : st.error().message(), c.error) << c.source << " -> " << c.name;
  }
  EXPECT_TRUE(Exists("personal/sheet/work/sub/x.sheet.json"));
  // These fail on the new name alone, before the source is looked up.
  for (const char* bad : {"", "a/b", ".hidden", "a?b"})
    EXPECT_FALSE(RenameSheet(Scope(), "work/Plan", bad, false)) << bad;
  EXPECT_EQ(Text("personal/sheet/work/Plan.sheet.json"), "plan");
  EXPECT_EQ(Text("personal/sheet/work/Other.sheet.json"), "other");
}

TEST_F(AssetChangesTest, RenameCarriesVersionsAndFavourites) {
  Put("personal/mindmap/work/Plan.smm.json", "{}");
  Put("personal/mindmap/work/deep/Idea.smm.json", "{}");
  ASSERT_TRUE(AddAssetFavorite("mindmap", "work/Plan"));
  ASSERT_TRUE(AddAssetFavorite("mindmap", "work/deep/Idea"));
  // Forgets what the setup recorded, so the list below holds just the calls made by the two
  // renames.
  ClearCalls();

  ASSERT_TRUE(RenameMindmap(Scope(), "work/Plan", "plan", false));  // letter case only
  EXPECT_TRUE(Exists("personal/mindmap/work/plan.smm.json"));
  EXPECT_FALSE(Exists("personal/mindmap/work/Plan.smm.json"));
  ASSERT_TRUE(RenameMindmap(Scope(), "work", "Projects", true));
  EXPECT_TRUE(Exists("personal/mindmap/Projects/deep/Idea.smm.json"));
  // A folder rename is reported once for the whole folder, not once per item in it. Both paths are
  // vault-relative, and an item's keeps its suffix.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "versions personal/mindmap/work/Plan.smm.json -> "
                         "personal/mindmap/work/plan.smm.json",
                         "versions personal/mindmap/work -> personal/mindmap/Projects",
                     }));
  // Sorted because the order of favourites is not what is tested. "work/Plan" has been through
  // both renames, first to "work/plan" and then to "Projects/plan"; the other followed its folder
  // only.
  auto favs = AssetFavs("mindmap");
  std::sort(favs.begin(), favs.end());
  EXPECT_EQ(favs, (std::vector<std::string>{"Projects/deep/Idea", "Projects/plan"}));
}

TEST_F(AssetChangesTest, ACaseOnlyRenameNeverReplacesAnotherFile) {
  // On a file system that tells the two spellings apart they are two items: the rename must not
  // put one over the other.
  Put("personal/mindmap/Plan.smm.json", "upper");
  Put("personal/mindmap/plan.smm.json", "lower");
  // The names fold to the same text but belong to two files, so this is not a change of spelling
  // and the existing target blocks it.
  auto st = RenameMindmap(Scope(), "Plan", "plan", false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "已存在同名导图");
  EXPECT_EQ(Text("personal/mindmap/Plan.smm.json"), "upper");
  EXPECT_EQ(Text("personal/mindmap/plan.smm.json"), "lower");
}

TEST_F(AssetChangesTest, MoveRules) {
  Put("personal/whiteboard/a/b/x.excalidraw.json", "x");
  Put("personal/whiteboard/ab/keep.excalidraw.json", "k");
  Put("personal/whiteboard/Board.excalidraw.json", "board");
  Put("personal/whiteboard/ab/Board.excalidraw.json", "other board");
  struct Case {
    std::string source, dest;
    bool folder;
    std::string error;
  };
  // The one successful move comes last because it takes "a" away from the cases above. It also
  // shows that containment is tested with a slash added: "ab/" does not start with "a/", so the
  // sibling "ab" is a valid destination, while "a/b" is not.
  const Case cases[] = {
      {"a", "a/b", true, "不能移动到自身内部"},
      {"a", "a", true, "不能移动到自身内部"},
      {"", "ab", true, "不能移动根目录"},
      {"a", "nowhere", true, "目标文件夹不存在"},
      {"Board", "Board.excalidraw.json", false, "目标文件夹不存在"},
      {"missing", "ab", false, "源条目不存在"},
      {"a/b", "a", true, "已在该文件夹中"},
      {"Board", "", false, "已在该文件夹中"},
      {"Board", "/ab/", false, "目标位置已存在同名条目"},
      {"a", "ab", true, ""},
  };
  for (const auto& c : cases) {
    auto st = MoveWhiteboard(Scope(), c.source, c.dest, c.folder);
    EXPECT_EQ(st ? "" : st.error().message(), c.error) << c.source << " -> " << c.dest;
  }
  EXPECT_TRUE(Exists("personal/whiteboard/ab/a/b/x.excalidraw.json"));
  // The refused move left both boards of the same name untouched.
  EXPECT_EQ(Text("personal/whiteboard/Board.excalidraw.json"), "board");
  EXPECT_EQ(Text("personal/whiteboard/ab/Board.excalidraw.json"), "other board");
}

TEST_F(AssetChangesTest, MoveCarriesVersionsAndFavourites) {
  Put("personal/mindmap/work/Plan.smm.json", "{}");
  std::filesystem::create_directories(Full("personal/mindmap/archive"));
  ASSERT_TRUE(AddAssetFavorite("mindmap", "work/Plan"));
  ClearCalls();
  // The destination names a folder only; the item keeps its own file name there.
  ASSERT_TRUE(MoveMindmap(Scope(), "work/Plan", " archive/ ", false));
  EXPECT_TRUE(Exists("personal/mindmap/archive/Plan.smm.json"));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"versions personal/mindmap/work/Plan.smm.json -> "
                                               "personal/mindmap/archive/Plan.smm.json"}));
  EXPECT_EQ(AssetFavs("mindmap"), (std::vector<std::string>{"archive/Plan"}));
  // An empty destination is the library folder itself, so the favourite loses its folder part.
  ASSERT_TRUE(MoveMindmap(Scope(), "archive/Plan", "", false));
  EXPECT_EQ(AssetFavs("mindmap"), (std::vector<std::string>{"Plan"}));
}

}  // namespace
}  // namespace tolv::service
