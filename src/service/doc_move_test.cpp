// Moving and renaming documents and folders: the refusals, and every store following the
// item in order (disk, tag sidecar, recent list, index rows, versions, order file, favourites).
#include "service/doc_move.h"

#include <gtest/gtest.h>

#include "base/json_util.h"
#include "service/dir_order.h"
#include "service/favorites.h"
#include "service/trash_test_fixture.h"

namespace tolv::service {
namespace {

using tolv::testing::ReadFile;
using tolv::testing::WriteFile;

// Adds a view of the recent list to the trash fixture, whose recorded store calls let the tests
// check which stores were told of a move and in what order.
class DocMoveTest : public TrashFixture {
 protected:
  // Gives each entry as "path|title", sorted so that the comparison does not depend on the list's
  // own order.
  std::vector<std::string> RecentPaths() {
    std::vector<std::string> out;
    auto list = CachedRecentDocs();
    EXPECT_TRUE(list);
    if (list)
      for (const auto& d : **list) out.push_back(d.rel_path + "|" + d.title);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(DocMoveTest, MoveRefusesBadSourcesAndTargets) {
  // `ab.md` beside folder `a` shares its first letter without being inside it, and `c/ab.md` takes
  // the name that a move into `c` would need.
  WriteFile(Full("personal/post/a/x.md"), "x");
  WriteFile(Full("personal/post/a/b/.keep"), "");
  WriteFile(Full("personal/post/ab.md"), "ab");
  WriteFile(Full("personal/post/c/ab.md"), "clash");
  struct Case {
    std::string source, target, key;
  } cases[] = {
      {"personal/post", "personal/post/a", "only_items_under_s_can_be_moved_27d596"},
      {"personal/other.md", "personal/post", "only_items_under_s_can_be_moved_27d596"},
      {"personal/post/ab.md", "personal/postx", "target_directory_must_be_located_s_down_e14190"},
      {"personal/post/a", "personal/post/a",
       "cannot_move_a_folder_into_itself_or_a_child_fold_f0183e"},
      {"personal/post/a", "personal/post/a/b",
       "cannot_move_a_folder_into_itself_or_a_child_fold_f0183e"},
      {"personal/post/a/x.md", "personal/post/a/",
       "already_in_the_target_directory_without_moving_f75f82"},
      {"personal/post/gone.md", "personal/post/a", "source_path_does_not_exist_w_b22a23"},
      {"personal/post/ab.md", "personal/post/none",
       "destination_directory_does_not_exist_s_36032f"},
      {"personal/post/ab.md", "personal/post/a/x.md",
       "destination_directory_does_not_exist_s_36032f"},
      {"personal/post/ab.md", "personal/post/c",
       "the_same_name_already_exists_for_the_target_posi_184892"},
  };
  // The table follows the order of the checks, from path text to disk. "personal/postx" starts
  // like the allowed folder but is not below it, "personal/post/a/" is cleaned before it is
  // compared, and a/x.md exists but is no folder.
  for (const auto& c : cases) {
    auto out = MoveEntry(VaultScope::Current(), c.source, c.target);
    ASSERT_FALSE(out.status) << c.source << " -> " << c.target;
    EXPECT_TRUE(IsCatalog(out.status.error(), c.key))
        << c.source << " -> " << c.target << ": " << out.status.error().message();
    // An empty path is the sign that the disk was left alone.
    EXPECT_EQ(out.path, "");
  }
  EXPECT_EQ(ReadFile(Full("personal/post/ab.md")), "ab");
  // Refusals come before the disk move, so no store may have been told of one.
  EXPECT_TRUE(Calls().empty());
  // A sibling whose name only starts like the target is no child of it.
  auto ok = MoveEntry(VaultScope::Current(), "personal/post/ab.md", "personal/post/a");
  ASSERT_TRUE(ok.status) << ok.status.error().message();
  EXPECT_EQ(ok.path, "personal/post/a/ab.md");
}

TEST_F(DocMoveTest, RenamingAFolderCarriesEveryStoreAlong) {
  Save("personal/post/a/x.md", "# X\nsee [[personal/post/ab.md]]\n");
  Save("personal/post/a/deep/y.md", "# Y\n");
  Save("personal/post/ab.md", "# AB\nsee [[personal/post/a/x.md]]\n");
  // Written by hand into the folder, to show that a sidecar travels with its folder without a call
  // of its own.
  WriteFile(Full("personal/post/a/.x.md.tags.json"), "[\"t\"]\n");
  ASSERT_TRUE(WriteDirOrderFile(Rel("personal/post"), {"ab.md", "a", "z"}));
  // Taken before the rename, so the checks below can tell a moved row from one deleted and created
  // again.
  int64_t x_id = Row("personal/post/a/x.md")->id, y_id = Row("personal/post/a/deep/y.md")->id;
  // One favourite inside the folder and one beside it, so the test sees both a path that must
  // change and one that must not.
  ASSERT_TRUE(AddFavorite("personal/post/a/x.md"));
  ASSERT_TRUE(AddFavorite("personal/post/ab.md"));
  // Loads the list before the rename, so that the check below sees patched entries and not a list
  // built afterwards.
  WarmRecentCache();
  // Drops the calls made by the preparation, so the list compared below holds only those of the
  // rename.
  ClearCalls();

  // The blanks around the name are trimmed, which gives the folder "b".
  auto out = RenameEntry(VaultScope::Current(), "personal/post/a", " b ");
  ASSERT_TRUE(out.status) << out.status.error().message();
  EXPECT_EQ(out.path, "personal/post/b");
  EXPECT_EQ(ReadFile(Full("personal/post/b/.x.md.tags.json")), "[\"t\"]\n");
  EXPECT_FALSE(Exists("personal/post/a"));
  EXPECT_EQ(Row("personal/post/b/x.md")->id, x_id);
  EXPECT_EQ(Row("personal/post/b/deep/y.md")->id, y_id);
  // The old path must find nothing, while ab.md, which only begins with the same letter, keeps its
  // row.
  EXPECT_FALSE(Row("personal/post/a/x.md"));
  EXPECT_TRUE(Row("personal/post/ab.md"));
  // Entries below the folder keep their titles; the untouched neighbour stays as it was.
  EXPECT_EQ(RecentPaths(),
            (std::vector<std::string>{"personal/post/ab.md|ab", "personal/post/b/deep/y.md|y",
                                      "personal/post/b/x.md|x"}));
  // No "tags" entry appears, since a folder's sidecars move with it. The versions come before the
  // favourites.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"versions personal/post/a -> personal/post/b",
                                               "fav personal/post/a -> personal/post/b (folder)"}));
  auto favs = ListFavorites(0);
  ASSERT_TRUE(favs);
  std::vector<std::string> fav_paths;
  for (const auto& f : *favs) fav_paths.push_back(f.rel_path);
  std::sort(fav_paths.begin(), fav_paths.end());
  EXPECT_EQ(fav_paths, (std::vector<std::string>{"personal/post/ab.md", "personal/post/b/x.md"}));
  // Searching with the quotes matters: the bare letter a also occurs in names that stay, such as
  // "ab.md".
  auto order = ReadFile(Full("personal/post/.tolvorder.json"));
  EXPECT_NE(order.find("\"b\""), std::string::npos) << order;
  EXPECT_EQ(order.find("\"a\""), std::string::npos) << order;
  // Links keep pointing at the same rows.
  auto links = Query("SELECT target_doc_id AS t FROM doc_links WHERE src_doc_id = ?",
                     {Row("personal/post/ab.md")->id});
  ASSERT_EQ(links.size(), 1u);
  // The link is stored by document id, so it holds although the text of ab.md still names the old
  // path.
  EXPECT_EQ(links[0].Int("t"), x_id);
}

TEST_F(DocMoveTest, MovingAFileMovesItsSidecarFirstAndDropsItFromTheOldOrder) {
  Save("personal/post/n.md", "# N\n");
  WriteFile(Full("personal/post/.n.md.tags.json"), "[\"keep\"]\n");
  WriteFile(Full("personal/post/dest/.keep"), "");
  // Lists the file in the folder it is about to leave, so its removal from that list can be
  // checked.
  ASSERT_TRUE(WriteDirOrderFile(Rel("personal/post"), {"n.md", "dest"}));
  ClearCalls();
  auto out = MoveEntry(VaultScope::Current(), "personal/post/n.md", "personal/post/dest");
  ASSERT_TRUE(out.status) << out.status.error().message();
  EXPECT_EQ(out.path, "personal/post/dest/n.md");
  EXPECT_EQ(ReadFile(Full("personal/post/dest/.n.md.tags.json")), "[\"keep\"]\n");
  EXPECT_FALSE(Exists("personal/post/.n.md.tags.json"));
  EXPECT_TRUE(Row("personal/post/dest/n.md"));
  // The sidecar goes first, so a later failure can't part the file from its tags. Favourites go
  // last, after the index step has passed.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"tags personal/post/n.md -> personal/post/dest/n.md",
                                      "versions personal/post/n.md -> personal/post/dest/n.md",
                                      "fav personal/post/n.md -> personal/post/dest/n.md"}));
  EXPECT_EQ(ReadFile(Full("personal/post/.tolvorder.json")).find("n.md"), std::string::npos);
}

// A failing index step returns the new path with the error: the file and its tags have moved,
// versions and favourites have not.
TEST_F(DocMoveTest, AFailingIndexStepKeepsTheSidecarWithTheMovedFile) {
  Save("personal/post/n.md", "# N\n");
  WriteFile(Full("personal/post/.n.md.tags.json"), "[\"keep\"]\n");
  // Makes each update of a document path abort while the disk move still succeeds, which reaches
  // the state between the two steps.
  Query(
      "CREATE TRIGGER no_moves BEFORE UPDATE OF rel_path ON documents "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ClearCalls();
  auto out = RenameEntry(VaultScope::Current(), "personal/post/n.md", "m");
  ASSERT_FALSE(out.status);
  EXPECT_TRUE(IsCatalog(out.status.error(), "file_moved_but_index_update_failed_w_755c2a"))
      << out.status.error().message();
  // The path is set although the status is an error, so the caller can tell that the file now has
  // the new name. "m" gained its ".md" on the way.
  EXPECT_EQ(out.path, "personal/post/m.md");
  EXPECT_TRUE(Exists("personal/post/m.md"));
  EXPECT_EQ(ReadFile(Full("personal/post/.m.md.tags.json")), "[\"keep\"]\n");
  // The sidecar call came before the failing step. Versions and favourites would have followed it,
  // so they are absent.
  EXPECT_EQ(Calls(), std::vector<std::string>{"tags personal/post/n.md -> personal/post/m.md"});
}

TEST_F(DocMoveTest, RenameNamesAndRefusals) {
  // The text has no heading, so the title comes from the file name and has to change with it.
  Save("personal/post/Plan.md", "plain text\n");
  WriteFile(Full("personal/post/other.md"), "o");
  struct Case {
    std::string name, key;
  } refusals[] = {
      {"Plan.md", "name_unchanged_765ddc"},
      {"Plan", "name_unchanged_765ddc"},
      {"other", "the_same_name_already_exists_for_the_target_posi_184892"},
      {"  ", "name_cannot_be_empty_ca8984"},
      {"a/b", "name_cannot_contain_path_separator_862ec6"},
  };
  // "Plan" becomes Plan.md before the comparison and so counts as unchanged, and "other" becomes
  // other.md, which exists. The blank name and the one with a separator are refused before the
  // disk is looked at.
  for (const auto& c : refusals) {
    auto out = RenameEntry(VaultScope::Current(), "personal/post/Plan.md", c.name);
    ASSERT_FALSE(out.status) << c.name;
    EXPECT_TRUE(IsCatalog(out.status.error(), c.key))
        << c.name << ": " << out.status.error().message();
  }
  auto outside = RenameEntry(VaultScope::Current(), "system/x.md", "y");
  EXPECT_TRUE(IsCatalog(outside.status.error(), "only_items_under_s_can_be_renamed_e7f012"));

  // A change of letter case only passes, and the title taken from the file name follows.
  auto lower = RenameEntry(VaultScope::Current(), "personal/post/Plan.md", "plan");
  // The name clash check is left out when the paths differ only in case, because on a case-folding
  // file system it would find the file itself.
  ASSERT_TRUE(lower.status) << lower.status.error().message();
  EXPECT_EQ(lower.path, "personal/post/plan.md");
  auto row = Row("personal/post/plan.md");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "plan");
  // The row took the new spelling, and no second one stayed behind under the old.
  EXPECT_FALSE(Row("personal/post/Plan.md"));
}

}  // namespace
}  // namespace tolv::service
