// Manual tags against a real vault folder and database: the sidecar's form, the column and
// full-text copies, moves and removals of sidecars, and the reconciliation where the sidecar
// wins, with damaged sidecars and missing files.
#include "service/doc_tags.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text_format.h"
#include "coordination/sync_freeze.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "service/documents.h"
#include "service/sync_side.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using tolv::testing::ReadFile;
using tolv::testing::TempDir;
using tolv::testing::WriteFile;

// Dereferences unchecked, so it is only for paths known to parse; a bad path such as "../x.md" has
// to be passed as plain text to the function under test.
vault::RelPath R(const std::string& rel) { return *vault::RelPath::Parse(rel); }

// Each test gets its own temporary vault with a database opened in it. The vault must be set up
// before InitDB, which takes its folder from DatabaseDir(), and the database is closed before the
// vault is cleared.
class ManualTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  }
  void TearDown() override {
    models::CloseDB();
    vault::ClearVault();
  }
  std::string Full(const std::string& rel) { return dir_.Join(rel); }
  bool Exists(const std::string& rel) { return std::filesystem::exists(Full(rel)); }
  // Writes and indexes a document with the automatic tags `auto_tags`.
  void Doc(const std::string& rel, const std::string& auto_tags = "") {
    std::filesystem::create_directories(std::filesystem::path(Full(rel)).parent_path());
    WriteFile(Full(rel), "# " + rel + "\n");
    auto id = EnsureDocIndexed(VaultScope::Current(), R(rel));
    ASSERT_TRUE(id) << id.error().message();
    ASSERT_TRUE(models::UpdateDocMeta(models::CurrentDB(), *id, "", auto_tags, ""));
  }
  models::Document Row(const std::string& rel) {
    auto r = models::FindDocByPath(models::CurrentDB(), rel);
    EXPECT_TRUE(r) << rel;
    // A missing row yields a default Document after the recorded failure, so the test goes on
    // instead of dereferencing an empty result.
    return r ? *r : models::Document{};
  }
  std::string FtsTags(const std::string& rel) {
    int64_t id = Row(rel).id;  // before taking the one connection
    auto s = models::CurrentDB().Acquire();
    EXPECT_TRUE(s);
    // The full-text row shares its rowid with the document's id, and exactly one such row is
    // expected.
    auto rows = s->QueryRows("SELECT tags FROM documents_fts WHERE rowid = ?", {id});
    EXPECT_TRUE(rows && rows->size() == 1);
    return rows && rows->size() == 1 ? (*rows)[0].Text("tags") : "";
  }

  TempDir dir_;
};

TEST_F(ManualTagsTest, SetNormalisesAndWritesSidecarColumnAndFullText) {
  Doc("personal/post/a.md", "auto,books");
  // "  Travel " is trimmed, "travel" falls out as a duplicate regardless of case, and the empty
  // text is dropped, which leaves "Travel" and "Books".
  ASSERT_TRUE(SetManualTags("personal/post/a.md", {"  Travel ", "travel", "", "Books"}));
  EXPECT_EQ(ReadFile(Full("personal/post/.a.md.tags.json")), "[\n  \"Travel\",\n  \"Books\"\n]\n");
  EXPECT_EQ(Row("personal/post/a.md").manual_tags, "Travel,Books");
  // The automatic "books" is dropped in favour of the manual "Books", and "auto" follows the
  // manual tags.
  EXPECT_EQ(FtsTags("personal/post/a.md"), "Travel,Books,auto");

  std::vector<std::string> many;
  // Of the 25 tags t0 to t24, normalising keeps the first 20, so the sidecar must end with t19.
  for (int i = 0; i < 25; ++i) many.push_back("t" + std::to_string(i));
  ASSERT_TRUE(SetManualTags("personal/post/a.md", many));
  auto stored = ReadDocTagsSidecarContext(Context::Background(), *VaultScope::Current().OpenRoot(),
                                          R("personal/post/a.md"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, std::vector<std::string>(many.begin(), many.begin() + 20));

  // Both texts normalise to nothing, so this takes the delete path although the given list is not
  // empty.
  ASSERT_TRUE(SetManualTags("personal/post/a.md", {" ", ""}));
  EXPECT_FALSE(Exists("personal/post/.a.md.tags.json"));
  EXPECT_EQ(Row("personal/post/a.md").manual_tags, "");
  // With the manual tags gone, the automatic ones show again in their own order and spelling.
  EXPECT_EQ(FtsTags("personal/post/a.md"), "auto,books");
  ASSERT_TRUE(SetManualTags("personal/post/a.md", {}));  // no sidecar to delete
}

TEST_F(ManualTagsTest, SetRefusesUnindexedDocumentsBadPathsAndFrozenSidecars) {
  std::filesystem::create_directories(Full("personal/post"));
  WriteFile(Full("personal/post/loose.md"), "x");
  auto st = SetManualTags("personal/post/loose.md", {"a"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("文档尚未建立索引: ")) << st.error().message();
  // The localised error wraps the lookup's error, and callers can still recognise the cause
  // beneath the text.
  EXPECT_TRUE(Is(st.error(), base::kErrNotFound));
  EXPECT_FALSE(Exists("personal/post/.loose.md.tags.json"));
  // Fails in the path check, before any lookup or write.
  EXPECT_FALSE(SetManualTags("../x.md", {"a"}));

  Doc("personal/post/f.md");
  const std::string sidecar = Full("personal/post/.f.md.tags.json");
  // The freeze on the sidecar makes its write fail, which shows what SetManualTags does when its
  // first write is refused.
  ASSERT_TRUE(coordination::FreezeSyncEditors(sidecar, "tok"));
  st = SetManualTags("personal/post/f.md", {"a"});
  // Released ahead of the assertions, because a failing ASSERT leaves the test at once and would
  // keep the freeze in place.
  coordination::ReleaseSyncFreeze(sidecar, "tok");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("保存手动标签失败: ")) << st.error().message();
  EXPECT_FALSE(Exists("personal/post/.f.md.tags.json"));
  // An empty column shows that the failed sidecar write stopped the call before the column update.
  EXPECT_EQ(Row("personal/post/f.md").manual_tags, "");
}

TEST_F(ManualTagsTest, SidecarsMoveAndGoWithTheirDocuments) {
  Doc("personal/post/a.md");
  ASSERT_TRUE(SetManualTags("personal/post/a.md", {"x"}));
  // Only the sidecar moves; the document file and its row stay at a.md, as these functions leave
  // them to the caller.
  ASSERT_TRUE(MoveDocTagsSidecar(R("personal/post/a.md"), R("personal/post/b.md")));
  EXPECT_FALSE(Exists("personal/post/.a.md.tags.json"));
  EXPECT_EQ(ReadFile(Full("personal/post/.b.md.tags.json")), "[\n  \"x\"\n]\n");
  // Neither "new" nor "new/deep" exists beforehand, so the move has to create both.
  ASSERT_TRUE(MoveDocTagsSidecar(R("personal/post/b.md"), R("personal/post/new/deep/c.md")));
  EXPECT_TRUE(Exists("personal/post/new/deep/.c.md.tags.json"));
  // A document without a sidecar moves without error and creates nothing.
  ASSERT_TRUE(MoveDocTagsSidecar(R("personal/post/none.md"), R("personal/post/other/n.md")));
  EXPECT_FALSE(Exists("personal/post/other"));

  ASSERT_TRUE(RemoveDocTagsSidecar(R("personal/post/new/deep/c.md")));
  EXPECT_FALSE(Exists("personal/post/new/deep/.c.md.tags.json"));
  // The sidecar is already gone, and a repeated removal must still succeed.
  EXPECT_TRUE(RemoveDocTagsSidecar(R("personal/post/new/deep/c.md")));

  // The trash restore writes the stored list as it is, in its order.
  ASSERT_TRUE(WriteDocTagsSidecar(R("c.md"), {"b", "a", "B"}));
  EXPECT_EQ(ReadFile(Full(".c.md.tags.json")), "[\n  \"b\",\n  \"a\",\n  \"B\"\n]\n");
  EXPECT_EQ(DocTagsSidecarPath(R("a/b.md")).Str(), "a/.b.md.tags.json");
}

TEST_F(ManualTagsTest, ReconcileMakesTheCopiesFollowTheSidecars) {
  // Each case starts with a sidecar and a column that may disagree, and `want_column` is the
  // column after one run. The two broken sidecars must leave "kept" alone, whereas a missing or
  // null sidecar clears the column.
  struct Case {
    const char* name;
    const char* sidecar;  // nullptr: no sidecar
    const char* column;
    const char* want_column;
  } cases[] = {
      {"added", "[\"a\",\"b\"]", "a", "a,b"},
      {"full-width comma equal", "[\"a\",\"b\"]", "a，b", "a，b"},
      {"no sidecar clears", nullptr, "x", ""},
      {"sidecar normalised", "[\" a \",\"A\",\"\"]", "", "a"},
      {"null sidecar clears", "null", "y", ""},
      {"damaged sidecar left alone", "{\"a\":", "kept", "kept"},
      {"wrong shape left alone", "[1]", "kept", "kept"},
  };
  for (const auto& c : cases) {
    std::string rel = std::string("personal/post/") + c.name + ".md";
    Doc(rel, "auto");
    // Writes the column directly, past SetManualTags, so that the copies can start out of step
    // with the sidecar.
    ASSERT_TRUE(models::UpdateManualTags(models::CurrentDB(), Row(rel).id, c.column));
    if (c.sidecar)
      WriteFile(Full("personal/post/." + std::string(c.name) + ".md.tags.json"), c.sidecar);
  }
  Doc("personal/post/gone.md");
  // Removed after indexing, so the row remains without a file and has to be counted as skipped.
  std::filesystem::remove(Full("personal/post/gone.md"));

  logging::Capture log;
  ReconcileDocTags(Context::Background(), VaultScope::Current());
  for (const auto& c : cases) {
    std::string rel = std::string("personal/post/") + c.name + ".md";
    EXPECT_EQ(Row(rel).manual_tags, c.want_column) << c.name;
  }
  // The full-text row has to follow as well, with the manual tags ahead of the automatic one.
  EXPECT_EQ(FtsTags("personal/post/added.md"), "a,b,auto");
  EXPECT_EQ(FtsTags("personal/post/no sidecar clears.md"), "auto");
  // The eight rows are the seven cases plus gone.md. Updated are "added", "no sidecar clears",
  // "sidecar normalised" and "null sidecar clears"; the two broken sidecars fail, gone.md is
  // skipped, and the full-width case is scanned without a change, so 4 + 1 + 2 + 1 = 8.
  EXPECT_TRUE(
      log.Contains("[boot] tag reconciliation completed (scanned=8, updated=4, "
                   "skipped=1, failed=2, cancelled=false, sidecar_ms="));
  EXPECT_TRUE(log.Contains("[boot] ReconcileDocTags: read sidecar " +
                           base::PathKey("personal/post/damaged sidecar left alone.md") +
                           ": \"parse state file "));

  // A second run finds nothing to do.
  logging::Capture again;
  // The broken sidecars are still on disk and fail again. The unnormalised sidecar was not
  // rewritten, yet it counts as in step because its tags are normalised before the comparison.
  ReconcileDocTags(Context::Background(), VaultScope::Current());
  EXPECT_TRUE(again.Contains("(scanned=8, updated=0, skipped=1, failed=2, cancelled=false"));
}

// A row whose file is not a regular file is skipped whatever its sidecar says, whether the
// folder listing or a status call tells.
TEST_F(ManualTagsTest, ReconcileSkipsRowsWhoseFileIsNoRegularFile) {
  for (const char* name : {"link", "folder", "missing", "plain"}) {
    std::string rel = std::string("personal/post/") + name + ".md";
    Doc(rel);
    // All four rows get a valid sidecar, so only the kind of the document's file can decide which
    // of them is updated.
    WriteFile(Full("personal/post/." + std::string(name) + ".md.tags.json"), "[\"t\"]");
  }
  std::filesystem::remove(Full("personal/post/link.md"));
  // The link's target is a regular file, so following the link would wrongly count this row as one
  // to update.
  std::filesystem::create_symlink(Full("personal/post/plain.md"), Full("personal/post/link.md"));
  std::filesystem::remove(Full("personal/post/folder.md"));
  std::filesystem::create_directory(Full("personal/post/folder.md"));
  std::filesystem::remove(Full("personal/post/missing.md"));
  logging::Capture log;
  ReconcileDocTags(Context::Background(), VaultScope::Current());
  // Only plain.md is updated; the link, the folder and the missing file make up the three skipped
  // rows.
  EXPECT_TRUE(log.Contains("(scanned=4, updated=1, skipped=3, failed=0, cancelled=false"));
  for (const char* name : {"link", "folder", "missing"})
    EXPECT_EQ(Row(std::string("personal/post/") + name + ".md").manual_tags, "") << name;
  EXPECT_EQ(Row("personal/post/plain.md").manual_tags, "t");
}

// The sidecar of a document may exist only in the cloud: reconciliation must still ask the sync
// side for it, although no local file and no column tag point at it.
TEST_F(ManualTagsTest, ReconcileFetchesSidecarsThatOnlyTheCloudHolds) {
  // Both rows have an empty manual column and no local sidecar, so the cached cloud entries alone
  // decide whether a sidecar is read.
  Doc("personal/post/cloud.md", "auto");
  Doc("personal/post/local.md");
  const std::string sidecar = "personal/post/.cloud.md.tags.json";
  std::vector<std::string> asked;
  base::SeamOverride<SyncSide> sync(Sync());
  // The first entry is live and the second is marked deleted; only the first may lead to a fetch.
  sync.Set(&SyncSide::cached_entries, [&](const std::string&) {
    return std::vector<CloudEntry>{{sidecar, false, "file"},
                                   {"personal/post/.local.md.tags.json", true, "file"}};
  });
  sync.Set(&SyncSide::ensure_document_context,
           [&](const Context&, const std::string& abs) -> Result<bool> {
             // Records each path asked for, so the test can tell that the live sidecar was
             // requested exactly once and the deleted one not at all.
             asked.push_back(abs);
             if (abs != Full(sidecar)) return false;
             // The fetch puts the file in its local place, where the sidecar read then finds it.
             WriteFile(abs, "[\"from cloud\"]");
             return true;
           });
  ReconcileDocTags(Context::Background(), VaultScope::Current());
  EXPECT_EQ(Row("personal/post/cloud.md").manual_tags, "from cloud");
  EXPECT_EQ(FtsTags("personal/post/cloud.md"), "from cloud,auto");
  // A deleted cloud entry is no sidecar: nothing was fetched for it.
  EXPECT_EQ(asked, std::vector<std::string>{Full(sidecar)});
}

TEST_F(ManualTagsTest, ReconcileStopsOnEndedContextOrChangedVault) {
  Doc("personal/post/a.md");
  WriteFile(Full("personal/post/.a.md.tags.json"), "[\"a\"]");
  auto ctx = Context::WithCancel(Context::Background());
  // Cancelled before the call, so the run ends ahead of the listing and even `scanned` stays 0.
  ctx.Cancel();
  logging::Capture log;
  ReconcileDocTags(ctx, VaultScope::Current());
  EXPECT_TRUE(log.Contains("(scanned=0, updated=0, skipped=0, failed=0, cancelled=true"));

  VaultScope stale = VaultScope::Current();
  // A scope whose `gen` differs from the current one is no longer current, which ends the run
  // although its context is still live.
  stale.gen -= 1;
  ReconcileDocTags(Context::Background(), stale);
  // Covers both runs: neither may have copied the tag "a" from the sidecar.
  EXPECT_EQ(Row("personal/post/a.md").manual_tags, "");
}

}  // namespace
}  // namespace tolv::service
