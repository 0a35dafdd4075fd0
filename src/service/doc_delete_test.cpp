// Deleting documents and folders to the trash: names and records, what the index keeps
// (dangling inbound links), the refusals, roll-back before the rename, and the vault-switch
// check.
#include "service/doc_delete.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text_format.h"
#include "coordination/cleanup_holds.h"
#include "coordination/editor_errors.h"
#include "logging/log.h"
#include "models/derived.h"
#include "service/favorites.h"
#include "service/trash.h"
#include "service/trash_test_fixture.h"

namespace tolv::service {
namespace {

using tolv::testing::ReadFile;
using tolv::testing::WriteFile;

// Reads back what a delete left behind from three sides: the trash records, the names directly in
// the trash folder, and the rows still in the index tables.
class DocDeleteTest : public TrashFixture {
 protected:
  // Sorted by original path so the tests can address records by index. A failed query is reported
  // through EXPECT and gives an empty list, since ASSERT cannot be used in a function that returns
  // a value.
  std::vector<models::TrashDoc> Records() {
    auto recs = models::ListTrashDocs(models::CurrentDB());
    EXPECT_TRUE(recs);
    auto out = recs ? *recs : std::vector<models::TrashDoc>{};
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.rel_path < b.rel_path; });
    return out;
  }
  // A missing trash folder counts as empty; the directory iterator would throw on it. The order is
  // whatever the file system gives, so the tests check the size before using the first entry.
  std::vector<std::string> TrashEntries() {
    std::vector<std::string> out;
    if (!Exists(".trash")) return out;
    for (const auto& e : std::filesystem::directory_iterator(Full(".trash")))
      out.push_back(e.path().filename().string());
    return out;
  }
  // `where` needs exactly one placeholder, which `id` fills. The names are pasted into the SQL
  // text, so pass literals only.
  size_t Count(const std::string& table, const std::string& where, int64_t id) {
    return Query("SELECT 1 FROM " + table + " WHERE " + where, {id}).size();
  }
};

// The two documents link to each other, so deleting one shows both directions: its outgoing links
// go, while the link pointing at it stays without a target.
TEST_F(DocDeleteTest, DeleteDocTrashesTheFileAndLeavesInboundLinksDangling) {
  Save("personal/post/x.MD", "# Ex\nsee [[personal/post/other.md]]\n");
  Save("personal/post/other.md", "# Other\nback to [[personal/post/x.MD]]\n");
  int64_t id = Row("personal/post/x.MD")->id;
  int64_t other = Row("personal/post/other.md")->id;
  // Values that exist only in the row, not in the file: finding them in the record later proves
  // they were copied before the row was deleted.
  Query("UPDATE documents SET summary = 'sum', manual_tags = 'm' WHERE id = ?", {id});
  Query(
      "INSERT INTO doc_chunks (doc_id, seq, chunk_hash, model, text) VALUES (?, 0, 'h', 'm', 't')",
      {id});
  WriteFile(Full("personal/post/.x.MD.tags.json"), "[\"m\"]\n");
  ASSERT_TRUE(AddFavorite("personal/post/x.MD"));
  ASSERT_TRUE(AddFavorite("personal/post/other.md"));
  // Fills the recent list first, so that the delete has a cached list to take the document out of.
  WarmRecentCache();
  // Forgets the hook calls made by the setup, because the exact call list is compared below.
  ClearCalls();
  logging::Capture cap;

  ASSERT_TRUE(DeleteDoc(VaultScope::Current(), "personal/post/x.MD"));
  auto entries = TrashEntries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string& name = entries[0];
  // 26 random characters, the underscore and the four of "x.MD" make 31.
  ASSERT_EQ(name.size(), 26 + 1 + 4) << name;
  // The first character outside the base32 alphabet is the underscore at index 26, so the 26
  // before it all belong to the alphabet.
  EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), 26u);
  EXPECT_TRUE(name.ends_with("_x.MD"));
  EXPECT_FALSE(Exists("personal/post/x.MD"));
  EXPECT_FALSE(Exists("personal/post/.x.MD.tags.json"));

  auto recs = Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].title, "Ex");
  EXPECT_EQ(recs[0].rel_path, "personal/post/x.MD");
  EXPECT_EQ(recs[0].trash_name, name);
  EXPECT_EQ(recs[0].summary, "sum");
  EXPECT_EQ(recs[0].manual_tags, "m");
  EXPECT_EQ(recs[0].file_size, static_cast<int64_t>(ReadFile(Full(".trash/" + name)).size()));

  EXPECT_FALSE(Row("personal/post/x.MD"));
  EXPECT_EQ(Count("doc_chunks", "doc_id = ?", id), 0u);
  EXPECT_EQ(Count("doc_links", "src_doc_id = ?", id), 0u);
  EXPECT_EQ(Count("documents_fts", "rowid = ?", id), 0u);
  // The link row of the other document must still exist, with its target set to NULL.
  auto inbound = Query(
      "SELECT target_doc_id IS NULL AS dangling, target_raw AS raw FROM doc_links WHERE src_doc_id "
      "= ?",
      {other});
  ASSERT_EQ(inbound.size(), 1u);
  EXPECT_EQ(inbound[0].Int("dangling"), 1);
  // The comparison covers order and completeness: metadata work is cancelled first, then the
  // favourite and the sidecar go, and nothing is called for the other document.
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{fmt::format("cancel meta {}", id), "fav - personal/post/x.MD",
                                      "tags - personal/post/x.MD"}));
  EXPECT_TRUE(cap.Contains(
      fmt::format("[trash] document recycled (id={}, bytes={})", recs[0].id, recs[0].file_size)));
  for (const auto& recent : **CachedRecentDocs()) EXPECT_NE(recent.rel_path, "personal/post/x.MD");

  // The restore brings it back with its row, its tags and its inbound link.
  auto back = RestoreTrashDoc(VaultScope::Current(), recs[0].id);
  ASSERT_TRUE(back.status) << back.status.error().message();
  EXPECT_EQ(back.path, "personal/post/x.MD");
  // The original sidecar held the list on one line. The indented form shows that the restore
  // writes the file anew from the record.
  EXPECT_EQ(ReadFile(Full("personal/post/.x.MD.tags.json")), "[\n  \"m\"\n]\n");
  inbound = Query("SELECT target_doc_id AS t FROM doc_links WHERE src_doc_id = ?", {other});
  ASSERT_EQ(inbound.size(), 1u);
  // Compared with the id read now, not the one from before the delete, since the restored document
  // has a new row.
  EXPECT_EQ(inbound[0].Int("t"), Row("personal/post/x.MD")->id);
}

// Covers the refusals at each stage: the path parser, the extension test and the file type test.
TEST_F(DocDeleteTest, DeleteDocRefusalsAndAFileAlreadyGone) {
  WriteFile(Full("personal/post/p.png"), "png");
  // Has the right extension but is a folder, so only the check inside the recycle step can refuse
  // it.
  std::filesystem::create_directories(Full("personal/post/dir.md"));
  struct Case {
    std::string rel, key;
  } cases[] = {
      {"personal/post/p.png", "only_md_documents_can_be_deleted_de0b38"},
      {"personal/post/dir.md", "only_md_documents_can_be_deleted_de0b38"},
      {"personal/post/x.mdx", "only_md_documents_can_be_deleted_de0b38"},
      {"../x.md", "illegal_path_s_017175"},
  };
  for (const auto& c : cases) {
    auto st = DeleteDoc(VaultScope::Current(), c.rel);
    ASSERT_FALSE(st) << c.rel;
    EXPECT_TRUE(IsCatalog(st.error(), c.key)) << c.rel << ": " << st.error().message();
  }
  // Success without a record shows that the missing file is noticed before anything is stored.
  EXPECT_TRUE(DeleteDoc(VaultScope::Current(), "personal/post/gone.md"));
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(Exists("personal/post/p.png"));
}

TEST_F(DocDeleteTest, DeleteDocAfterAVaultSwitchWritesNothing) {
  Save("personal/post/x.md", "x");
  VaultScope scope = VaultScope::Current();
  // Replaces the sync side by one that sets up the vault again just before running the step. The
  // paths stay equal, so only the generation can give the change away.
  sync_.Set(&SyncSide::recycle_local_document,
            [](const std::string& root, const vault::RelPath&, const vault::RelPath&,
               const RootAction& step) -> Status {
              vault::SetupVault(root);  // the same folder, a new generation
              return step(*platform::ConfinedDir::Open(root));
            });
  auto st = DeleteDoc(scope, "personal/post/x.md");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), kErrSyncContextChanged)) << st.error().message();
  EXPECT_TRUE(Exists("personal/post/x.md"));
  EXPECT_TRUE(Records().empty());
}

// Four files move but only two count as documents: "c.markdown" and "d.txt" get no record. The
// upper and mixed case extensions check that letter case is ignored.
TEST_F(DocDeleteTest, DeleteDirMovesTheFolderWithOneRecordPerDocument) {
  Save("personal/post/f/A.MD", "# Titled\n");
  Save("personal/post/f/sub/b.Md", "plain\n");
  WriteFile(Full("personal/post/f/c.markdown"), "c");
  WriteFile(Full("personal/post/f/sub/d.txt"), "d");
  Query("UPDATE documents SET title = '' WHERE rel_path = 'personal/post/f/sub/b.Md'");
  int64_t a_id = Row("personal/post/f/A.MD")->id;
  ClearCalls();
  logging::Capture cap;

  // The trailing slash is deliberate: the path key expected in the log lines below is that of the
  // path without it.
  ASSERT_TRUE(DeleteDir(VaultScope::Current(), "personal/post/f/"));
  EXPECT_FALSE(Exists("personal/post/f"));
  auto entries = TrashEntries();
  ASSERT_EQ(entries.size(), 1u);
  const std::string& root = entries[0];
  // The restore side must recognise the name as a folder entry of the trash, or it could not find
  // the root of a nested document.
  EXPECT_EQ(internal::DirectoryTrashRoot(root + "/x"), root);
  // Files that are not documents travel with the folder and keep their place inside it.
  EXPECT_EQ(ReadFile(Full(".trash/" + root + "/sub/d.txt")), "d");

  auto recs = Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].rel_path, "personal/post/f/A.MD");
  EXPECT_EQ(recs[0].trash_name, root + "/A.MD");
  EXPECT_EQ(recs[0].title, "Titled");
  EXPECT_EQ(recs[1].rel_path, "personal/post/f/sub/b.Md");
  EXPECT_EQ(recs[1].trash_name, root + "/sub/b.Md");
  EXPECT_EQ(recs[1].title, "");  // the row's empty title wins over the file name
  EXPECT_FALSE(Row("personal/post/f/A.MD"));
  EXPECT_FALSE(Row("personal/post/f/sub/b.Md"));
  EXPECT_EQ(Count("documents_fts", "rowid = ?", a_id), 0u);
  std::string key = base::PathKey("personal/post/f");
  EXPECT_TRUE(cap.Contains("[trash] directory recycle started (path_key=" + key + ")"));
  EXPECT_TRUE(cap.Contains("[trash] directory recycled (path_key=" + key + ", documents=2)"));
  EXPECT_TRUE(cap.Contains("[trash] directory recycle finished (path_key=" + key));
  EXPECT_TRUE(cap.Contains("failed=false): <nil>"));
  auto calls = Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "fav - personal/post/f/sub/b.Md"), calls.end());

  // Restoring both documents empties the directory trash root away.
  for (const auto& r : recs) ASSERT_TRUE(RestoreTrashDoc(VaultScope::Current(), r.id).status);
  EXPECT_EQ(ReadFile(Full("personal/post/f/sub/b.Md")), "plain\n");
  // The text file has no record of its own, so restoring the two documents leaves it in the trash.
  EXPECT_TRUE(Exists(".trash/" + root + "/sub/d.txt"));
}

// Each case stops at a different check, and afterwards the files are still there and no record
// exists.
TEST_F(DocDeleteTest, DeleteDirRefusesAndLeavesEverythingInPlace) {
  WriteFile(Full("personal/post/l/ok.md"), "ok");
  WriteFile(Full("outside.md"), "o");
  std::filesystem::create_directories(Full("personal/post/l/deep"));
  // Placed one level down and pointing at a valid document, so the refusal must come from the
  // recursive walk and from not following the link.
  std::filesystem::create_symlink(Full("outside.md"), Full("personal/post/l/deep/link.md"));
  WriteFile(Full("personal/post/plain.md"), "p");
  struct Case {
    std::string rel, key;
  } cases[] = {
      {"personal/post", "cannot_delete_the_root_directory_c92a36"},
      {"personal/attachments/x", "cannot_delete_the_root_directory_c92a36"},
      {"system/x", "cannot_delete_the_root_directory_c92a36"},
      {"", "illegal_path_s_017175"},
      {"personal/post/l", "directory_unsupported_entry"},
      {"personal/post/plain.md", "directory_expected"},
  };
  for (const auto& c : cases) {
    auto st = DeleteDir(VaultScope::Current(), c.rel);
    ASSERT_FALSE(st) << c.rel;
    EXPECT_TRUE(IsCatalog(st.error(), c.key)) << c.rel << ": " << st.error().message();
  }
  EXPECT_TRUE(Exists("personal/post/l/ok.md"));
  // The link itself must survive, not just the file it points to.
  EXPECT_TRUE(std::filesystem::is_symlink(Full("personal/post/l/deep/link.md")));
  EXPECT_TRUE(Records().empty());
  // A missing folder fails, whereas a missing document succeeds.
  auto missing = DeleteDir(VaultScope::Current(), "personal/post/none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), base::kErrNotExist)) << missing.error().message();
}

TEST_F(DocDeleteTest, DeleteDirRollsBackItsRecordsWhenOneFails) {
  for (const char* n : {"1.md", "2.md", "3.md", "4.md"})
    WriteFile(Full(std::string("personal/post/r/") + n), n);
  // The trigger lets two inserts through and aborts the third, so two records exist when the
  // failure strikes and the fourth document is not reached.
  Query(
      "CREATE TRIGGER third BEFORE INSERT ON trash_docs "
      "WHEN (SELECT COUNT(*) FROM trash_docs) >= 2 BEGIN SELECT RAISE(ABORT, 'full'); END");
  auto st = DeleteDir(VaultScope::Current(), "personal/post/r");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(Exists("personal/post/r/3.md"));
  // The trash folder may have been created by then, but nothing was moved into it.
  EXPECT_TRUE(TrashEntries().empty());
}

TEST_F(DocDeleteTest, DeleteDirOfAnEmptyFolderOrOneWithAnOpenEditor) {
  std::filesystem::create_directories(Full("personal/post/empty"));
  logging::Capture cap;
  // No documents means no records, yet the folder is still moved and the call succeeds.
  ASSERT_TRUE(DeleteDir(VaultScope::Current(), "personal/post/empty"));
  EXPECT_TRUE(cap.Contains("documents=0)"));
  EXPECT_TRUE(Records().empty());

  Save("personal/post/busy/doc.md", "d");
  // The returned activity must stay alive during the delete: it is what marks the document as
  // being written.
  auto writing = coordination::BeginSyncActivity(Full("personal/post/busy/doc.md"));
  ASSERT_TRUE(writing);
  auto st = DeleteDir(VaultScope::Current(), "personal/post/busy");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), coordination::kErrSyncEditorCheckpointRequired))
      << st.error().message();
  EXPECT_TRUE(Exists("personal/post/busy/doc.md"));
  EXPECT_TRUE(Records().empty());
}

}  // namespace
}  // namespace tolv::service
