// The trash: entry names, free restore paths, restoring documents and assets with their index
// and tags, tidying directory-trash folders, and purging with the versions rule.
#include "service/trash.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "models/derived.h"
#include "service/trash_test_fixture.h"

namespace tolv::service {
namespace {

using tolv::testing::ReadFile;
using tolv::testing::WriteFile;

// Drives the trash operations against a real temporary vault and database, after a plain test of
// the entry names. Most tests plant an entry and its record with Trashed(), call restore or purge
// with the id it returns, then compare three things: the files on disk, the rows in the database,
// and the hook calls the fixture recorded. A restore that fails before its move must leave entry
// and record in place, while one that fails after it must keep the restored file. Several tests
// damage the table or the entry between planting and calling, so the order of steps inside a test
// matters.
TEST(TrashNamesTest, RandomIdsAreBase32AndDirectoryRootsAreRecognised) {
  std::string id = RandomTrashId();
  ASSERT_EQ(id.size(), 26u);
  EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << id;
  EXPECT_NE(RandomTrashId(), id);

  // The id has exactly the 26 characters needed. Cutting one off leaves 25, which is too short,
  // and adding "a" or "8" brings the count back to 26, so those two cases can fail only because of
  // the character itself.
  std::string root = "directory-" + id;
  struct Case {
    std::string name, want;
  } cases[] = {
      {root + "/x.md", root},
      {root + "/sub/x.md", root},
      {root + "A/x.md", root + "A"},  // longer suffixes count
      {root, ""},                     // no "/"
      {"directory-abc/x.md", ""},     // lower case, too short
      {"directory-" + id.substr(1) + "/x.md", ""},
      {"directory-" + id.substr(1) + "a/x.md", ""},
      {"directory-" + id.substr(1) + "8/x.md", ""},
      {"folder-" + id + "/x.md", ""},
      {id + "_x.md", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::DirectoryTrashRoot(c.name), c.want) << c.name;
}

// Adds helpers that put entries into the trash without running any deletion code, so the recorded
// calls come only from the operation under test.
class TrashTest : public TrashFixture {
 protected:
  // A trash entry with its record, as a deletion leaves it.
  int64_t Trashed(const std::string& rel, const std::string& trash_name, std::string_view content,
                  std::string kind = "") {
    // File and record are made separately and share only the trash name. Tests can therefore
    // remove or replace the file later and still have a record that points to it.
    WriteFile(Full(".trash/" + trash_name), content);
    models::TrashDoc rec;
    rec.kind = std::move(kind);
    rec.title = "t";
    rec.rel_path = rel;
    rec.trash_name = trash_name;
    rec.file_size = static_cast<int64_t>(content.size());
    rec.summary = "sum";
    rec.tags = "auto1,Shared";
    // The separator here is the full-width comma, and "shared" differs from the automatic tag
    // "Shared" only in case. Restoring has to split on both commas and fold the two spellings into
    // one tag.
    rec.manual_tags = "m1，shared";
    EXPECT_TRUE(models::CreateTrashDoc(models::CurrentDB(), rec));
    return rec.id;
  }
  bool HasRecord(int64_t id) { return models::GetTrashDoc(models::CurrentDB(), id).has_value(); }
  // Opens the vault folder anew on each call and dereferences the result unchecked, so it needs
  // the vault that SetUp prepares.
  platform::ConfinedDir Root() { return *VaultScope::Current().OpenRoot(); }
};

// With a.md and "a (1).md" taken, the count for notes/a.md goes on to 2. The whiteboard name gets
// its number before the whole compound suffix, not before the final ".json".
TEST_F(TrashTest, FreePathsCountUpToNinetyNine) {
  WriteFile(Full("notes/a.md"), "x");
  WriteFile(Full("notes/a (1).md"), "x");
  WriteFile(Full("notes/plan.excalidraw.json"), "{}");
  WriteFile(Full("notes/v1.2/README"), "x");
  struct Case {
    std::string rel, suffix, want;
  } cases[] = {
      {"notes/a.md", "", "notes/a (2).md"},
      {"notes/b.md", "", "notes/b.md"},
      {"notes/v1.2/README", "", "notes/v1.2/README (1)"},  // a dot in a folder is no extension
      {"notes/plan.excalidraw.json", ".excalidraw.json", "notes/plan (1).excalidraw.json"},
  };
  for (const auto& c : cases) {
    auto got = c.suffix.empty() ? internal::FreeRelPath(Root(), c.rel)
                                : internal::FreeAssetRelPath(Root(), c.rel, c.suffix);
    ASSERT_TRUE(got) << c.rel;
    EXPECT_EQ(*got, c.want);
  }
  // Together with the two files written above, this occupies the plain name and every number from
  // 1 to 99, so no candidate is left.
  for (int n = 2; n <= 99; ++n) WriteFile(Full(fmt::format("notes/a ({}).md", n)), "x");
  auto full = internal::FreeRelPath(Root(), "notes/a.md");
  ASSERT_FALSE(full);
  EXPECT_TRUE(IsCatalog(full.error(), "the_original_path_has_been_occupied_and_no_alter_08e7e8"));
  // The message ends with the path that was asked for, not with the last candidate tried.
  EXPECT_TRUE(full.error().message().ends_with("notes/a.md")) << full.error().message();
}

TEST_F(TrashTest, RestoreTakesTheNextFreeNameAndIndexesWithTags) {
  Save("notes/a.md", "# Here\n");
  Save("notes/a (1).md", "# Also\n");
  // Saved while its target does not exist yet, so the link starts out dangling. Its name is the
  // one the restore will pick, because a.md and "a (1).md" are taken.
  Save("notes/linker.md", "see [[notes/a (2).md]]\n");
  std::string id = RandomTrashId();
  int64_t rec = Trashed("notes/a.md", id + "_a.md", "# Back\nbody\n");

  auto out = RestoreTrashDoc(VaultScope::Current(), rec);
  ASSERT_TRUE(out.status) << out.status.error().message();
  EXPECT_EQ(out.path, "notes/a (2).md");
  EXPECT_EQ(ReadFile(Full("notes/a (2).md")), "# Back\nbody\n");
  EXPECT_FALSE(Exists(".trash/" + id + "_a.md"));
  EXPECT_FALSE(HasRecord(rec));

  auto row = Row("notes/a (2).md");
  ASSERT_TRUE(row);
  // The title comes from the heading of the restored text; the record's own title is "t".
  EXPECT_EQ(row->title, "Back");
  EXPECT_EQ(row->category, "personal");
  EXPECT_EQ(row->summary, "sum");
  EXPECT_EQ(row->manual_tags, "m1，shared");
  // A summary that comes back from the record counts as matching the restored content, so both
  // hashes agree. The test that blanks the summary expects an empty meta_hash instead.
  EXPECT_EQ(row->meta_hash, row->content_hash);
  auto fts = Query("SELECT tags FROM documents_fts WHERE rowid = ?", {row->id});
  ASSERT_EQ(fts.size(), 1u);
  // Manual tags come first, then the automatic ones not yet present: m1 and shared, then auto1,
  // while "Shared" is dropped as a repeat of "shared".
  EXPECT_EQ(fts[0].Text("tags"), "m1,shared,auto1");
  // The only recorded call is the sidecar write, and it carries the manual tags alone. An
  // automatic tag in the sidecar would turn it into a manual one.
  EXPECT_EQ(Calls(), std::vector<std::string>{"tags notes/a (2).md = m1|shared"});
  EXPECT_EQ(ReadFile(Full("notes/.a (2).md.tags.json")), "[\n  \"m1\",\n  \"shared\"\n]\n");
  // The dangling link of another document finds the restored one.
  auto links = Query("SELECT target_doc_id AS t FROM doc_links WHERE src_doc_id = ?",
                     {Row("notes/linker.md")->id});
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Int("t"), row->id);
}

// A file created at the free path after the check and before the move is never replaced:
// the move takes the next free name.
TEST_F(TrashTest, AFileAppearingAtTheFreePathIsNeverOverwritten) {
  // Both ways of moving without replacing run the same scenario, since each must notice an
  // occupied destination by itself.
  for (bool link_way : {false, true}) {
    SCOPED_TRACE(link_way ? "link and unlink" : "exclusive rename");
    platform::ConfinedDir::ForceLinkRenameForTest(link_way);
    WriteFile(Full(".trash/E_a.md"), "restored");
    int checks = 0;
    auto racing_free_path = [&]() -> Result<std::string> {
      auto free = internal::FreeRelPath(Root(), "notes/a.md");
      // The file is written after the name was found free and before the caller gets it, which is
      // exactly the gap the move has to survive. Only the first check does this, so the second
      // round can succeed.
      if (free && ++checks == 1) WriteFile(Full(*free), "written meanwhile");
      return free;
    };
    base::ScopedRelease lock;
    auto dest = internal::MoveToFreePath(VaultScope::Current(), Root(), ".trash/E_a.md",
                                         racing_free_path, true, lock);
    ASSERT_TRUE(dest) << dest.error().message();
    EXPECT_EQ(*dest, "notes/a (1).md");
    // The first check gives notes/a.md, which is occupied by the time of the move; the second
    // gives "notes/a (1).md". A third would mean that a free name had been refused.
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(ReadFile(Full("notes/a.md")), "written meanwhile");
    EXPECT_EQ(ReadFile(Full("notes/a (1).md")), "restored");
    // Frees notes/a.md again, so that the second way of moving starts from the same state and ends
    // at the same names.
    std::filesystem::remove_all(Full("notes"));
  }
  // The last round leaves the switch on, and it is static, so it would otherwise reach later
  // tests.
  platform::ConfinedDir::ForceLinkRenameForTest(false);
}

// After the move nothing is undone: a failing index write returns the restored path with the
// error, and the record stays for the listing to hide and a purge to drop.
TEST_F(TrashTest, AFailingIndexWriteAfterTheMoveKeepsTheRestoredFile) {
  // Both cases use one database and the damage adds up. The dropped search table must come first:
  // once the trigger blocks new document rows, the restore stops there and reports the other
  // error.
  struct Case {
    std::string sql, key;
  } cases[] = {
      {"DROP TABLE documents_fts", "the_file_has_been_restored_but_the_synchronised_b4fa26"},
      {"CREATE TRIGGER no_rows BEFORE INSERT ON documents BEGIN SELECT RAISE(ABORT, 'no'); END",
       "the_file_has_been_restored_but_the_update_failed_ca8e6a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // Uses the last six characters of the key, giving notes/b4fa26.md and notes/ca8e6a.md. Each
    // case needs its own path, because the first one leaves its file in place.
    std::string rel = "notes/" + c.key.substr(c.key.size() - 6) + ".md";
    int64_t rec = Trashed(rel, RandomTrashId() + "_x.md", "# X\n");
    Query(c.sql);
    auto out = RestoreTrashDoc(VaultScope::Current(), rec);
    ASSERT_FALSE(out.status);
    EXPECT_TRUE(IsCatalog(out.status.error(), c.key)) << out.status.error().message();
    EXPECT_EQ(out.path, rel);
    EXPECT_EQ(ReadFile(Full(rel)), "# X\n");
    EXPECT_TRUE(HasRecord(rec));
    // The entry has already left the trash, so the purge finds no copy and drops only the record.
    // The restored file at the former path must not be touched.
    ASSERT_TRUE(PurgeTrashDoc(VaultScope::Current(), rec));
    EXPECT_FALSE(HasRecord(rec));
    EXPECT_EQ(ReadFile(Full(rel)), "# X\n");
  }
}

TEST_F(TrashTest, RestoreIntoSystemIsSystemAndWithoutSummaryIsStale) {
  int64_t rec = Trashed("system/s.md", RandomTrashId() + "_s.md", "plain\n");
  ASSERT_TRUE(models::GetTrashDoc(models::CurrentDB(), rec));
  // Trashed() always fills in a summary, so it is blanked in the table afterwards.
  Query("UPDATE trash_docs SET summary = '' WHERE id = ?", {rec});
  auto out = RestoreTrashDoc(VaultScope::Current(), rec);
  ASSERT_TRUE(out.status) << out.status.error().message();
  auto row = Row("system/s.md");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->category, "system");
  EXPECT_EQ(row->meta_hash, "");
}

TEST_F(TrashTest, RestoringDirectoryEntriesRemovesFoldersLeftEmpty) {
  std::string root = "directory-" + RandomTrashId();
  // Two entries share one directory root, one of them a level deeper. Restoring the deeper one
  // first shows the tidying stop at the first folder that still holds something.
  int64_t deep = Trashed("personal/post/f/sub/x.md", root + "/sub/x.md", "x");
  int64_t top = Trashed("personal/post/f/y.md", root + "/y.md", "y");
  ASSERT_TRUE(RestoreTrashDoc(VaultScope::Current(), deep).status);
  EXPECT_FALSE(Exists(".trash/" + root + "/sub"));
  // y.md is still inside, so the root has to stay until the second restore.
  EXPECT_TRUE(Exists(".trash/" + root));
  ASSERT_TRUE(RestoreTrashDoc(VaultScope::Current(), top).status);
  EXPECT_FALSE(Exists(".trash/" + root));
  EXPECT_TRUE(Exists(".trash"));
  EXPECT_EQ(ReadFile(Full("personal/post/f/sub/x.md")), "x");
}

TEST_F(TrashTest, DirectoryEntryWaitsForAPendingCloudRecycle) {
  std::string root = "directory-" + RandomTrashId();
  int64_t rec = Trashed("personal/post/f/x.md", root + "/x.md", "x");
  // Answers "pending" for every folder. The refusal must come before the move, which is why the
  // entry and its record are both checked afterwards.
  sync_.Set(&SyncSide::local_folder_recycle_pending,
            [](const std::string&, const vault::RelPath&) -> Result<bool> { return true; });
  auto out = RestoreTrashDoc(VaultScope::Current(), rec);
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().message(),
            localize::catalog::Value("service.error.directory_recycle_sync_pending", "zh-CN"));
  EXPECT_TRUE(Exists(".trash/" + root + "/x.md"));
  EXPECT_TRUE(HasRecord(rec));
}

// An entry gone from the trash, or replaced by a link, is never restored and purges as a
// record only: no file is touched and the former path keeps its versions.
TEST_F(TrashTest, MissingOrLinkedEntriesRestoreNothingAndPurgeOnlyTheRecord) {
  WriteFile(Full("outside.md"), "secret");
  std::string linked = RandomTrashId() + "_l.md";
  int64_t gone = Trashed("notes/g.md", RandomTrashId() + "_g.md", "g");
  int64_t link = Trashed("notes/l.md", linked, "l");
  std::filesystem::remove(
      Full(".trash/" + models::GetTrashDoc(models::CurrentDB(), gone)->trash_name));
  std::filesystem::remove(Full(".trash/" + linked));
  // The link leads to a readable file inside the vault. A check that followed links would take it
  // for a valid copy and restore the wrong content.
  std::filesystem::create_symlink(Full("outside.md"), Full(".trash/" + linked));
  for (int64_t rec : {gone, link}) {
    auto out = RestoreTrashDoc(VaultScope::Current(), rec);
    ASSERT_FALSE(out.status);
    EXPECT_TRUE(IsCatalog(out.status.error(), "failed_to_restore_file_w_b77c35"));
    EXPECT_TRUE(Is(out.status.error(), base::kErrNotExist)) << out.status.error().message();
    EXPECT_EQ(out.path, "");
    ASSERT_TRUE(PurgeTrashDoc(VaultScope::Current(), rec));
    EXPECT_FALSE(HasRecord(rec));
  }
  EXPECT_TRUE(std::filesystem::is_symlink(Full(".trash/" + linked)));
  EXPECT_EQ(ReadFile(Full("outside.md")), "secret");
  // Nothing occupies the former paths, yet no version purge is recorded: without a trash copy the
  // purge goes no further than the record.
  EXPECT_TRUE(Calls().empty());
  auto missing = RestoreTrashDoc(VaultScope::Current(), gone);
  EXPECT_TRUE(IsCatalog(missing.status.error(), "the_wastebin_records_do_not_exist_w_1041f8"));
}

TEST_F(TrashTest, PurgeKeepsTheVersionsOfATakenPathButAlwaysPurgesAssets) {
  std::string dname = RandomTrashId() + "_d.md";
  int64_t doc = Trashed("notes/d.md", dname, "d");
  int64_t free_doc = Trashed("notes/e.md", RandomTrashId() + "_e.md", "e");
  int64_t sheet = Trashed("personal/sheet/s.sheet.json", "1_s.sheet.json", "{}", "sheet");
  // Takes the former path of the first record only, so the other two former paths are still free
  // when purged.
  WriteFile(Full("notes/d.md"), "new document at the old path");
  ASSERT_TRUE(PurgeTrashDoc(VaultScope::Current(), doc));
  ASSERT_TRUE(PurgeTrashDoc(VaultScope::Current(), free_doc));
  ASSERT_TRUE(PurgeTrashDoc(VaultScope::Current(), sheet));
  EXPECT_FALSE(Exists(".trash/" + dname));
  EXPECT_FALSE(Exists(".trash/1_s.sheet.json"));
  // notes/d.md is missing from the list because the new document there now owns those versions.
  // The order is that of the purges.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"versions - notes/e.md",
                                               "versions - personal/sheet/s.sheet.json"}));
  EXPECT_FALSE(HasRecord(doc) || HasRecord(free_doc) || HasRecord(sheet));
}

TEST_F(TrashTest, AssetsRestoreWithTheirCompoundSuffix) {
  WriteFile(Full("personal/whiteboard/plan.excalidraw.json"), "{\"taken\":1}");
  int64_t board = Trashed("personal/whiteboard/plan.excalidraw.json", "5_plan.excalidraw.json",
                          "{}", "whiteboard");
  auto out = RestoreTrashAsset(VaultScope::Current(), board);
  ASSERT_TRUE(out.status) << out.status.error().message();
  EXPECT_EQ(out.path, "personal/whiteboard/plan (1).excalidraw.json");
  EXPECT_EQ(ReadFile(Full(out.path)), "{}");
  EXPECT_FALSE(HasRecord(board));

  int64_t odd = Trashed("x/y.bin", "6_y.bin", "?", "binary");
  // The kind stored in the record decides, and an unsupported one is refused before anything
  // moves.
  auto refused = RestoreTrashAsset(VaultScope::Current(), odd);
  EXPECT_TRUE(IsCatalog(refused.status.error(), "recovery_type_not_supported_s_03024f"));
  EXPECT_TRUE(Exists(".trash/6_y.bin"));
}

TEST_F(TrashTest, SnapshotCopiesTheDocumentWithItsIndexedFields) {
  Save("personal/post/imp.md", "# Imported title\n");
  // Sets fields that the file's text does not hold, so the snapshot can get them only from the
  // index row.
  Query("UPDATE documents SET summary = 's', manual_tags = 'm'");
  ASSERT_TRUE(internal::SnapshotDocToTrash(VaultScope::Current(), Rel("personal/post/imp.md")));
  auto recs = models::ListTrashDocs(models::CurrentDB());
  ASSERT_TRUE(recs);
  ASSERT_EQ(recs->size(), 1u);
  const auto& r = recs->front();
  EXPECT_EQ(r.title, "Imported title");
  EXPECT_EQ(r.summary, "s");
  EXPECT_EQ(r.manual_tags, "m");
  EXPECT_TRUE(r.trash_name.ends_with("_imp.md")) << r.trash_name;
  // "_imp.md" is 7 characters long, so the first non-digit at size minus 7 means that everything
  // before it is digits. With 19 digits the name has 26 characters and the position is 19.
  EXPECT_EQ(r.trash_name.find_first_not_of("0123456789"), r.trash_name.size() - 7);
  EXPECT_EQ(ReadFile(Full(".trash/" + r.trash_name)), "# Imported title\n");
  EXPECT_TRUE(Exists("personal/post/imp.md"));
}

}  // namespace
}  // namespace tolv::service
