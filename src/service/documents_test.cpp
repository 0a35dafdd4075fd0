// Reading, saving and indexing documents against a real vault folder and database: the row,
// full-text row and links of a save, the identical-bytes rule, freezes, bad paths, links and
// their reconnection, reconciliation, recent documents, and saves killed midway.
#include "models/documents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "base/json_util.h"
#include "base/private_file.h"
#include "base/seam.h"
#include "base/side_job.h"
#include "base/text_format.h"
#include "coordination/editor_registry.h"
#include "coordination/sync_freeze.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/links.h"
#include "models/sqlite.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/links.h"
#include "service/recent.h"
#include "service/reconcile.h"
#include "service/safe_path.h"
#include "service/sync_side.h"
#include "service/tags.h"
#include "tests/support/plain_user.h"
#include "tests/support/temp_dir.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using tolv::testing::ReadFile;
using tolv::testing::TempDir;
using tolv::testing::WriteFile;

// What a request handler does at the edge: capture the vault, check the path once.
Status Save(const std::string& rel, std::string_view content, bool must_exist = false) {
  // A bad path ends here with the parser's own error, before any vault is captured. Tests that
  // compare message prefixes depend on this split: parse errors and errors of the save itself read
  // differently.
  auto path = vault::RelPath::Parse(rel);
  if (!path) return Fail(path.error());
  // The scope is taken anew for each call instead of being kept in the fixture, so a forked child
  // that has opened its own database saves through that connection, and a save after a vault
  // switch goes to the vault current at that moment.
  return SaveDocWithExistence(VaultScope::Current(), *path, content, must_exist);
}

// With an `editor` value the read registers an editor for the path; with nullopt it registers a
// cache reader instead. The value also decides the order: an editor is marked before the file is
// read, a cache mark is set only after the read succeeded.
Result<DocForEditor> Read(const std::string& rel,
                          const std::optional<std::vector<std::string>>& editor) {
  auto path = vault::RelPath::Parse(rel);
  if (!path) return Fail(path.error());
  return GetDocForEditor(Context::Background(), VaultScope::Current(), *path, editor);
}

// For paths a test knows to be well formed, where a Result would only be in the way inside an
// argument list. A mistyped literal throws, which gtest reports as a failure of that test instead
// of going on with a wrong path.
vault::RelPath Rel(const std::string& rel) {
  auto path = vault::RelPath::Parse(rel);
  if (!path) throw std::invalid_argument(rel);
  return *path;
}

// Gives each test its own temporary vault and database and replaces the metadata queue and the
// history by recorders. Seams, lookups and the current vault are process-wide, so what one test
// sets must be put back or reset before the next one runs.
class DocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vault comes first: the database folder asked for on the next line is that of the vault
    // set up here. If opening fails, the fatal assertion skips the test body, but gtest still runs
    // TearDown.
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    // The lookup and the recent list live in the process, not in the database, and TearDown does
    // not clear them. Without these two resets, names and documents of the previous test's vault
    // could be found in this one.
    ResetDocLookup();
    ResetRecentCache();
    // Records the row ids that indexing would queue for metadata. A row lands here when its
    // metadata or vector hash does not match the new content, which holds for a newly made row
    // because both hashes start out empty.
    meta_.Set(&DocMetaHooks::mark_dirty, [this](int64_t id) {
      std::lock_guard l(hook_mu_);
      dirty_.push_back(id);
    });
    snapshots_seam_.Set(
        &SnapshotHooks::offer,
        [this](std::string_view kind, const std::string& path, std::string_view old) {
          // Kind, path and old text are joined into one string, so a single comparison checks all
          // three, as in "doc|<full path>|<old bytes>".
          std::lock_guard l(hook_mu_);
          snapshots_.push_back(std::string(kind) + "|" + path + "|" + std::string(old));
        });
  }
  // The seams go back first, so nothing that runs while the database closes can reach the
  // recorders of a fixture about to be destroyed. The database is closed while its vault is still
  // set, the reverse of SetUp.
  void TearDown() override {
    snapshots_seam_.Restore();
    meta_.Restore();
    sync_.Restore();
    models::CloseDB();
    vault::ClearVault();
  }
  std::string Full(const std::string& rel) { return dir_.path() + "/" + rel; }
  // Returns an empty Document when the row is missing, because gtest's fatal assertions cannot be
  // used in a function that returns a value. The test then goes on and its comparisons fail too,
  // next to the message naming the path.
  models::Document Row(const std::string& rel) {
    auto r = models::FindDocByPath(models::CurrentDB(), rel);
    EXPECT_TRUE(r) << rel;
    return r ? *r : models::Document{};
  }
  // Runs writes as well as reads: several tests use it for an UPDATE or DELETE that damages the
  // index behind the service's back. A failed statement is reported and gives an empty list, so
  // callers that index into the result should first be sure of a row.
  std::vector<models::Row> Query(const std::string& sql, models::Params p = {}) {
    auto s = models::CurrentDB().Acquire();
    EXPECT_TRUE(s);
    auto rows = s->QueryRows(sql, p);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message());
    return rows ? *rows : std::vector<models::Row>{};
  }
  // Raw targets of the stored links of `rel`, resolved ones as "-> <path>".
  std::vector<std::string> Links(const std::string& rel) {
    // The LEFT JOIN keeps dangling links, whose target id matches no document: their path comes
    // back empty and the raw text is shown instead. Rows are in insertion order, so expected lists
    // are order-sensitive. A text with [[Target]] and [[missing]] gives {"->
    // personal/post/target.md", "missing"}.
    std::vector<std::string> out;
    for (auto& r : Query("SELECT l.target_raw AS raw, t.rel_path AS tp FROM doc_links l "
                         "LEFT JOIN documents t ON t.id = l.target_doc_id "
                         "WHERE l.src_doc_id = ? ORDER BY l.id",
                         {Row(rel).id})) {
      std::string tp = r.Text("tp");
      out.push_back(tp.empty() ? r.Text("raw") : "-> " + tp);
    }
    return out;
  }

  // Declared first and so destroyed last, after the seams and the recorders that refer to this
  // fixture.
  TempDir dir_;
  std::mutex hook_mu_;  // saves run the hooks on their own threads
  std::vector<int64_t> dirty_;
  std::vector<std::string> snapshots_;
  // After the members their entries use, so that they end first.
  base::SeamOverride<DocMetaHooks> meta_{DocMetaSeam()};
  base::SeamOverride<SnapshotHooks> snapshots_seam_{SnapshotSeam()};
  // Left untouched by SetUp; the cloud-reading test is the one that fills in a hook. In the other
  // tests reads go through the default sync side.
  base::SeamOverride<SyncSide> sync_{Sync()};
};

TEST(DocHelpers, HashTitleAndTags) {
  EXPECT_EQ(HashContent(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  struct Case {
    const char* content;
    const char* file;
    const char* want;
  } cases[] = {
      {"\n\n  # Hello world \nbody", "x.md", "Hello world"},
      {"#   Plan  \n", "x.md", "Plan"},
      {"## Second level\n", "Notes.md", "Notes"},
      {"#NoBlank\n", "Notes.md", "Notes"},
      {"#   \nbody", "Notes.md", "Notes"},
      {"", "Notes.md", "Notes"},
      {"text first\n# Later", "a.MD", "a.MD"},
  };
  // The first non-blank line decides. It gives the title only as "#", a blank and some text;
  // otherwise the file name is used without ".md". Hence "text first\n# Later" does not find its
  // later heading, and "a.MD" keeps its ending because the suffix is matched in lower case.
  for (const auto& c : cases) EXPECT_EQ(ExtractTitle(c.content, c.file), c.want) << c.content;

  // Both the ASCII and the full-width comma separate tags, blanks around a tag go and empty pieces
  // are dropped. Repeats stay: removing them is left to the merge checked next.
  EXPECT_EQ(SplitTags(" a，b ,, a ,\tc "), (std::vector<std::string>{"a", "b", "a", "c"}));
  EXPECT_TRUE(SplitTags("").empty());
  // Manual tags come first and the first spelling wins when two differ only in case: "rust" and
  // "GO" fall to "Rust" and "go", and "zig" to the "Zig" before it.
  EXPECT_EQ(MergedTagList("Rust, go", "rust,Zig,GO,zig"),
            (std::vector<std::string>{"Rust", "go", "Zig"}));
  std::vector<std::string> many;
  // The 30 entries hold 25 distinct names, t0 to t24, since i runs modulo 25. With the letter
  // added below that makes 26 after blanks and repeats are dropped, so the 20 expected is the cap
  // at work and not the end of the input.
  for (int i = 0; i < 30; ++i) many.push_back(" t" + std::to_string(i % 25) + " ");
  many.insert(many.begin(), {"", "  ", "Ä", "ä"});
  auto norm = NormalizeManualTags(many);
  ASSERT_EQ(norm.size(), 20u);
  EXPECT_EQ(norm[0], "Ä");
  // "t0" in second place shows that "ä" was taken as a repeat of "Ä": case is folded beyond ASCII.
  EXPECT_EQ(norm[1], "t0");
}

TEST_F(DocsTest, SaveWritesFileRowFullTextAndLinks) {
  // Saved before the document that links to it, so [[Target]] resolves during the second save
  // itself. Links that must wait for their target are covered by other tests.
  ASSERT_TRUE(Save("personal/post/target.md", "# Target\n"));
  ASSERT_TRUE(Save("personal/post/dir/a.md", "# Alpha\nsee [[Target]] and [[missing]]\n"));

  std::string full = Full("personal/post/dir/a.md");
  EXPECT_EQ(ReadFile(full), "# Alpha\nsee [[Target]] and [[missing]]\n");
  struct stat st;
  ASSERT_EQ(stat(full.c_str(), &st), 0);
  // The document is readable by its owner alone, while folders made on the way get 0755. The two
  // modes come from different places, the private-file writer and the save's folder creation, so
  // both are checked.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(Full("personal/post/dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  for (auto& e : std::filesystem::directory_iterator(Full("personal/post/dir")))
    EXPECT_EQ(e.path().filename(), "a.md");  // no temporary left

  auto row = Row("personal/post/dir/a.md");
  EXPECT_EQ(row.title, "Alpha");
  EXPECT_EQ(row.category, "personal");
  EXPECT_EQ(row.file_size, static_cast<int64_t>(ReadFile(full).size()));
  EXPECT_EQ(row.content_hash, HashContent(ReadFile(full)));
  // A full-text row has no path of its own to search by here: its rowid is the document's id.
  // Search results and the repair of lost rows rest on that equality.
  auto fts = Query("SELECT title, content FROM documents_fts WHERE rowid = ?", {row.id});
  ASSERT_EQ(fts.size(), 1u);
  EXPECT_EQ(fts[0].Text("title"), "Alpha");
  EXPECT_EQ(fts[0].Text("content"), ReadFile(full));
  EXPECT_EQ(Links("personal/post/dir/a.md"),
            (std::vector<std::string>{"-> personal/post/target.md", "missing"}));
  // Searched for instead of compared as a whole list, because the save of target.md queued its own
  // id as well.
  EXPECT_NE(std::find(dirty_.begin(), dirty_.end(), row.id), dirty_.end());
  EXPECT_TRUE(snapshots_.empty());  // new files have no previous content

  // Plain text without a heading, so one save shows three replacements: the title falls back to
  // the file name "a", the old links are removed although no new ones take their place, and the
  // old bytes go to the history. The id must survive, since links and tags refer to it.
  ASSERT_TRUE(Save("personal/post/dir/a.md", "changed"));
  ASSERT_EQ(snapshots_.size(), 1u);
  EXPECT_EQ(snapshots_[0], "doc|" + full + "|# Alpha\nsee [[Target]] and [[missing]]\n");
  EXPECT_EQ(Row("personal/post/dir/a.md").id, row.id);
  EXPECT_EQ(Row("personal/post/dir/a.md").title, "a");
  EXPECT_TRUE(Links("personal/post/dir/a.md").empty());

  ASSERT_TRUE(Save("system/ai-memory.md", "m"));
  EXPECT_EQ(Row("system/ai-memory.md").category, "system");
}

TEST_F(DocsTest, SaveCarriesMetadataAndTagsIntoTheFullTextRow) {
  ASSERT_TRUE(Save("personal/post/t.md", "one"));
  auto row = Row("personal/post/t.md");
  // Stands in for a finished metadata run. The next save builds a fresh row and must copy these
  // fields from the existing one, or each edit would wipe the summary and the tags.
  ASSERT_TRUE(models::UpdateDocMeta(models::CurrentDB(), row.id, "sum", "auto,Manual", "h"));
  ASSERT_TRUE(models::UpdateManualTags(models::CurrentDB(), row.id, "manual，x"));
  ASSERT_TRUE(Save("personal/post/t.md", "two"));
  auto after = Row("personal/post/t.md");
  EXPECT_EQ(after.summary, "sum");
  EXPECT_EQ(after.manual_tags, "manual，x");
  auto fts = Query("SELECT tags FROM documents_fts WHERE rowid = ?", {row.id});
  ASSERT_EQ(fts.size(), 1u);
  // Built from the manual tags "manual，x" followed by the automatic "auto,Manual". "Manual" is
  // dropped as a repeat of "manual", and the full-width comma becomes a plain one. The stored
  // manual tags themselves keep their original text, as checked above.
  EXPECT_EQ(fts[0].Text("tags"), "manual,x,auto");
}

TEST_F(DocsTest, IdenticalBytesLeaveTheFileAlone) {
  const std::string rel = "personal/post/same.md";
  ASSERT_TRUE(Save(rel, "# Same\n"));
  auto before = std::filesystem::last_write_time(Full(rel));
  // Long enough for a rewrite to show as a different modification time; without the pause a file
  // written twice in one clock tick could pass for untouched.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WarmRecentCache();
  {
    logging::Capture cap;
    ASSERT_TRUE(Save(rel, "# Same\n", true));
    // The log carries the first 16 of the 64 hex digits. The 7 bytes are "#", a blank, the four
    // letters of "Same" and the line feed.
    std::string h = HashContent("# Same\n").substr(0, 16);
    EXPECT_TRUE(cap.Contains("[sync-doc] save skipped identical bytes (path_key=" +
                             base::PathKey(rel) + ", hash=" + h + ", bytes=7)"));
    EXPECT_FALSE(cap.Contains("save writing changed bytes"));
  }
  EXPECT_EQ(std::filesystem::last_write_time(Full(rel)), before);
  // The comparison with the bytes on disk comes before the offer to the history, so an unchanged
  // save adds no version.
  EXPECT_TRUE(snapshots_.empty());

  // A stale row is re-indexed from disk without touching the file.
  Query("UPDATE documents SET content_hash = 'x', title = 'old'");
  // The bytes on disk match, but the stored hash 'x' does not, so the save takes the re-indexing
  // branch. The spoiled title is checked as well: the whole row is rebuilt from the file, not just
  // its hash.
  ASSERT_TRUE(Save(rel, "# Same\n"));
  EXPECT_EQ(Row(rel).content_hash, HashContent("# Same\n"));
  EXPECT_EQ(Row(rel).title, "Same");
  EXPECT_EQ(std::filesystem::last_write_time(Full(rel)), before);
}

TEST_F(DocsTest, EachSaveIsOneCommit) {
  // Both documents point at a ghost.md that does not exist yet. Saving it later has to change link
  // rows belonging to a.md and b.md, which is what makes the one-commit rule worth checking there.
  ASSERT_TRUE(Save("personal/post/a.md", "[[ghost]]"));
  ASSERT_TRUE(Save("personal/post/b.md", "see [[Ghost]] and [[a]]"));
  struct Case {
    const char* name;
    const char* stale_sql;  // run before the save, outside the count
    const char* rel;
    const char* content;
    uint64_t commits;
  };
  // The cases build on each other and must keep their order: the fourth is identical only because
  // the first has already written "[[ghost]] v2", and the fifth needs those same bytes together
  // with a spoiled hash.
  for (const Case& c : {
           Case{"changed bytes", nullptr, "personal/post/a.md", "[[ghost]] v2", 1},
           Case{"a new document that dangling links resolve to", nullptr, "personal/post/ghost.md",
                "# Ghost\n[[a]]", 1},
           Case{"a new document in a new folder", nullptr, "personal/post/n/m/x.md", "x", 1},
           Case{"identical bytes, current row", nullptr, "personal/post/a.md", "[[ghost]] v2", 0},
           Case{"identical bytes, stale row", "UPDATE documents SET content_hash = 'x'",
                "personal/post/a.md", "[[ghost]] v2", 1},
       }) {
    if (c.stale_sql) Query(c.stale_sql);
    // Read after the statement that spoils the row, since that statement commits too and would be
    // counted.
    uint64_t before = models::CurrentDB().CommitCount();
    ASSERT_TRUE(Save(c.rel, c.content)) << c.name;
    // The count holds on a slow disk as well: a save that gives up its first transaction rolls it
    // back, and only the second attempt commits. Identical bytes with a current row need just a
    // lookup, hence 0.
    EXPECT_EQ(models::CurrentDB().CommitCount() - before, c.commits) << c.name;
  }
  // The links of a.md and b.md were reconnected inside the commit of ghost.md's own save; neither
  // needed another save for it, although a.md was in fact saved again.
  EXPECT_EQ(Links("personal/post/a.md"), (std::vector<std::string>{"-> personal/post/ghost.md"}));
  EXPECT_EQ(Links("personal/post/b.md"),
            (std::vector<std::string>{"-> personal/post/ghost.md", "-> personal/post/a.md"}));
  EXPECT_EQ(Links("personal/post/ghost.md"), (std::vector<std::string>{"-> personal/post/a.md"}));
}

TEST_F(DocsTest, FrozenPathRefusesAndWritesNothing) {
  const std::string rel = "personal/post/frozen.md";
  ASSERT_TRUE(Save(rel, "v1"));
  ASSERT_TRUE(coordination::FreezeSyncEditors(Full(rel), "tok"));
  // "v1" equals what is on disk and would change nothing, yet it is refused too: the freeze is
  // checked right after the path's lock is taken, before the bytes are compared.
  for (const char* content : {"v2", "v1"}) {
    auto st = Save(rel, content);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), coordination::kErrSyncEditorCheckpointRequired));
    EXPECT_EQ(st.error().message(), "sync_editor_checkpoint_required");
  }
  // A path can be frozen before a file exists there. The refused save must then leave no file
  // behind, not even an empty one.
  ASSERT_TRUE(coordination::FreezeSyncEditors(Full("personal/post/never.md"), "tok"));
  EXPECT_FALSE(Save("personal/post/never.md", "x"));
  EXPECT_FALSE(std::filesystem::exists(Full("personal/post/never.md")));
  EXPECT_EQ(ReadFile(Full(rel)), "v1");
  // Released with the token used for freezing. The save at the end then goes through, which shows
  // that the refusals came from the freeze and left nothing blocked.
  coordination::ReleaseSyncFreeze(Full(rel), "tok");
  coordination::ReleaseSyncFreeze(Full("personal/post/never.md"), "tok");
  EXPECT_TRUE(Save(rel, "v2"));
}

TEST_F(DocsTest, MustExistRefusesGoneOrNonRegularFiles) {
  auto st = Save("personal/post/gone.md", "x", true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "文档已被删除或移动，请重新打开。");
  EXPECT_FALSE(std::filesystem::exists(Full("personal/post/gone.md")));
  // A folder whose name looks like a document. Its lookup succeeds, so it is the test for a
  // regular file, not the one for a missing path, that must turn the save away.
  std::filesystem::create_directories(Full("personal/post/folder.md"));
  EXPECT_FALSE(Save("personal/post/folder.md", "x", true));
}

TEST_F(DocsTest, BadPathsAreRefusedAndNothingIsWritten) {
  TempDir outside;
  WriteFile(outside.path() + "/victim.md", "keep");
  std::filesystem::create_directories(Full("personal/post"));
  // Two kinds of link: a folder on the way to the document, and the document itself. The first is
  // met while the path is resolved; the second resolves and is then refused as not being a regular
  // file.
  symlink(outside.path().c_str(), Full("personal/post/escape").c_str());
  symlink((outside.path() + "/victim.md").c_str(), Full("personal/post/link.md").c_str());
  struct Case {
    std::string path;
    std::string want;  // start of the error message
  } cases[] = {
      {"../x.md", "非法路径: ../x.md"},
      {"personal/../../x.md", "非法路径: personal/../../x.md"},
      {outside.path() + "/victim.md", "非法路径: " + outside.path() + "/victim.md"},
      {"", "非法路径: "},
      {".", "非法路径: ."},
      {"personal/post/escape/victim.md", "无法写入文件: "},
      {"personal/post/escape/new.md", "无法写入文件: "},
      {"personal/post/link.md", "无法写入文件: "},
  };
  // The expected prefixes show how far a path gets. The first five cases fail in the parser; the
  // three that go through links are well-formed paths and fail inside the save with the
  // could-not-write error.
  for (const auto& c : cases) {
    auto st = Save(c.path, "overwritten");
    ASSERT_FALSE(st) << c.path;
    EXPECT_TRUE(st.error().message().starts_with(c.want)) << c.path << ": " << st.error().message();
    // The same paths must be refused for reading, or a link could show a file from outside the
    // vault even though it cannot be overwritten.
    auto read = Read(c.path, std::nullopt);
    EXPECT_FALSE(read) << c.path;
  }
  EXPECT_EQ(ReadFile(outside.path() + "/victim.md"), "keep");
  EXPECT_FALSE(std::filesystem::exists(outside.path() + "/new.md"));
  // Replacing a file by rename would put a regular file where the link stood without touching its
  // target. The check that victim.md is unchanged would not notice that, so the link itself is
  // looked at too.
  EXPECT_TRUE(std::filesystem::is_symlink(Full("personal/post/link.md")));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/../x.md"));
  // Names given by the user for new entries follow their own rules.
  for (const char* name : {"a<b.md", "a>b.md", "a:b.md", "a\"b.md", "a|b.md", "a?b.md", "a*b.md",
                           ".hidden.md", "a/b.md", ""})
    EXPECT_FALSE(ValidateEntryName(name)) << name;
}

// A parent folder swapped for a link to a folder outside the vault after the save checked
// its path must not carry the write outside: the save fails and nothing changes anywhere.
TEST_F(DocsTest, ParentSwappedForALinkAfterTheCheckWritesNothingOutside) {
  const std::string rel = "personal/post/dir/a.md";
  ASSERT_TRUE(Save(rel, "old"));
  TempDir outside;
  WriteFile(outside.path() + "/a.md", "outside");
  // Guards against passing for the wrong reason: a save that failed before reaching the hook would
  // also leave both folders unchanged.
  bool fired = false;
  base::SeamOverride hooks(DocSaveSeam());
  // Runs after the save has looked at the path and found a regular file, and before it reads or
  // writes anything there. The save therefore goes on in the belief that the folder exists and
  // skips creating it, leaving the refusal to the confined writer.
  hooks.Set(&DocSaveHooks::checked, [&] {
    fired = true;
    std::filesystem::rename(Full("personal/post/dir"), Full("personal/post/moved"));
    std::filesystem::create_directory_symlink(outside.path(), Full("personal/post/dir"));
  });
  auto st = Save(rel, "new");
  hooks.Restore();
  ASSERT_TRUE(fired);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("无法写入文件: ")) << st.error().message();
  EXPECT_EQ(ReadFile(outside.path() + "/a.md"), "outside");
  // One entry means that no temporary file was left in the outside folder either; checking a.md
  // alone would miss it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside.path()), {}), 1);
  EXPECT_EQ(ReadFile(Full("personal/post/moved/a.md")), "old");
  // The row is prepared beside the write and may already hold the new hash inside its open
  // transaction. It stays at the old one because the failed write makes that transaction roll
  // back.
  EXPECT_EQ(Row(rel).content_hash, HashContent("old"));
}

TEST_F(DocsTest, FolderRemovedAfterTheCheckIsMadeAgain) {
  const std::string rel = "personal/post/dir/sub/a.md";
  ASSERT_TRUE(Save(rel, "old"));
  base::SeamOverride hooks(DocSaveSeam());
  // The file was still there when the save looked, so the save does not create folders itself.
  // Both levels then have to be made by the writer, which is why it is given the folder mode
  // explicitly.
  hooks.Set(&DocSaveHooks::checked,
            [&] { std::filesystem::remove_all(Full("personal/post/dir")); });
  ASSERT_TRUE(Save(rel, "new"));
  hooks.Restore();
  EXPECT_EQ(ReadFile(Full(rel)), "new");
  EXPECT_EQ(Row(rel).content_hash, HashContent("new"));
  for (const char* dir : {"personal/post/dir", "personal/post/dir/sub"}) {
    struct stat st;
    ASSERT_EQ(stat(Full(dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << dir;  // as for the folders of a new document
  }
}

TEST_F(DocsTest, LinkTable) {
  // The targets differ in how they can be found: Plan.md by path or by title, unique.md by file
  // name from another folder, and "my note.md" through an escaped blank. b.md and c.md share a
  // title, so that title alone must resolve to neither.
  ASSERT_TRUE(Save("personal/post/notes/Plan.md", "# Project Plan\n"));
  ASSERT_TRUE(Save("personal/post/b.md", "# Same Title\n"));
  ASSERT_TRUE(Save("personal/post/c.md", "# Same Title\n"));
  ASSERT_TRUE(Save("personal/post/x/unique.md", "# U\n"));
  ASSERT_TRUE(Save("personal/post/my note.md", "# Spaced\n"));
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;
  } cases[] = {
      {"wiki alias", "[[notes/Plan|the plan]]", {"-> personal/post/notes/Plan.md"}},
      {"by title", "[[project plan]]", {"-> personal/post/notes/Plan.md"}},
      {"ambiguous title", "[[Same Title]]", {"Same Title"}},
      {"by file name", "[[UNIQUE]]", {"-> personal/post/x/unique.md"}},
      {"markdown link with anchor", "[p](notes/Plan.md#part)", {"-> personal/post/notes/Plan.md"}},
      {"percent escape", "[s](my%20note.md)", {"-> personal/post/my note.md"}},
      {"angle brackets and title", "[s](<./b.md> \"t\")", {"-> personal/post/b.md"}},
      {"fenced backticks", "```\n[[b]]\n```\n[[c]]", {"-> personal/post/c.md"}},
      {"indented tilde fence", "  ~~~md\n[x](b.md)\n  ~~~\n", {}},
      {"unclosed fence", "[[b]]\n```\n[[c]]", {"-> personal/post/b.md"}},
      {"skipped kinds",
       "![img](b.md) [w](https://x.org) [m](mailto:a@b) [p](//cdn/x) [a](#top) [[ ]]",
       {}},
      {"wiki before markdown on a line",
       "[m](c.md) [[b]]",
       {"-> personal/post/b.md", "-> personal/post/c.md"}},
      {"duplicates and self",
       "[[b]] [[b.md]] [x](b.md) [[src]] [[Src]]",
       {"-> personal/post/b.md"}},
      {"dangling forms normalise alike", "[[ghost]] [g](./ghost) [h](/ghost#x)", {"ghost"}},
  };
  // Each case overwrites the same source, so leftovers of the previous one would show up as extra
  // links. Repeats collapse: [[b]], [[b.md]] and [x](b.md) give one link, and "ghost", "./ghost"
  // and "/ghost#x" give one dangling entry. Links from src.md to itself are not stored.
  for (const auto& c : cases) {
    ASSERT_TRUE(Save("personal/post/src.md", c.content)) << c.name;
    EXPECT_EQ(Links("personal/post/src.md"), c.want) << c.name;
  }

  // A dangling link is reconnected when its target appears, without re-reading the source.
  ASSERT_TRUE(Save("personal/post/src.md", "[[Later Doc]] and [[deep/new]]"));
  // Stored as written, to be matched later in two ways: "Later Doc" by the title of later.md, and
  // "deep/new" by the path of a document whose text has no heading.
  EXPECT_EQ(Links("personal/post/src.md"), (std::vector<std::string>{"Later Doc", "deep/new"}));
  ASSERT_TRUE(Save("personal/post/later.md", "# Later Doc\n"));
  ASSERT_TRUE(Save("personal/post/deep/new.md", "plain"));
  EXPECT_EQ(
      Links("personal/post/src.md"),
      (std::vector<std::string>{"-> personal/post/later.md", "-> personal/post/deep/new.md"}));

  auto back = Backlinks(VaultScope::Current(), Rel("personal/post/later.md"), 0);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].rel_path, "personal/post/src.md");
  // A path without a row gives an empty list and not an error, so callers need no existence check
  // of their own. The call is dereferenced directly here, which relies on that.
  EXPECT_TRUE(Backlinks(VaultScope::Current(), Rel("personal/post/none.md"), 0)->empty());
  EXPECT_FALSE(vault::RelPath::Parse("../x"));
}

// A deletion turns the links to its document dangling; a document of that name saved later
// takes them back, without any reset of the in-process lookups in between.
TEST_F(DocsTest, LinksMadeDanglingByADeletionReconnectWhenTheNameReturns) {
  // t.md has links both ways: it waits for ghost and s, and is linked to by path name and by title
  // further down. A deletion has to treat the two directions differently, dropping its own links
  // but keeping those of others as dangling.
  ASSERT_TRUE(Save("personal/post/t.md", "# T\n[[ghost]] [[s]]"));
  ASSERT_TRUE(Save("personal/post/s.md", "[[t]]"));
  ASSERT_TRUE(Save("personal/post/u.md", "see [[T]]"));
  auto t = Row("personal/post/t.md");
  // Held across the deletion so that both index steps below work on the same vault and connection.
  const VaultScope scope = VaultScope::Current();
  // What a deletion does to the index: forget the links, drop the row, remove the file.
  ASSERT_TRUE(ForgetDocLinks(scope, t.id));
  ASSERT_TRUE(models::DeleteDocByPath(scope.db, "personal/post/t.md"));
  std::filesystem::remove(Full("personal/post/t.md"));
  // The links fall back to their raw text, "t" here and "T" in the other document. Because the
  // original spelling is kept in the row, they can be matched again later without reading the
  // source files.
  EXPECT_EQ(Links("personal/post/s.md"), (std::vector<std::string>{"t"}));
  EXPECT_EQ(Links("personal/post/u.md"), (std::vector<std::string>{"T"}));
  EXPECT_EQ(Query("SELECT count(*) AS n FROM doc_links WHERE src_doc_id = ?", {t.id})[0].Int("n"),
            0);
  // The deleted document no longer resolves, and its own dangling link is gone with it.
  ASSERT_TRUE(Save("personal/post/s.md", "[[t]] again"));
  // A save made while t.md is gone must not find it in the in-process lookup. If the deletion had
  // left the name there, this link would be stored with the id of a row that no longer exists.
  EXPECT_EQ(Links("personal/post/s.md"), (std::vector<std::string>{"t"}));
  EXPECT_EQ(
      Query("SELECT count(*) AS n FROM doc_links WHERE target_doc_id = ?", {t.id})[0].Int("n"), 0);
  ASSERT_TRUE(Save("personal/post/ghost.md", "# Ghost\n"));

  // The new title is "T again", so [[T]] in u.md can no longer match by title. It reconnects
  // through the file name t, without regard to case, just as [[t]] in s.md does.
  ASSERT_TRUE(Save("personal/post/t.md", "# T again\n"));
  EXPECT_EQ(Links("personal/post/s.md"), (std::vector<std::string>{"-> personal/post/t.md"}));
  EXPECT_EQ(Links("personal/post/u.md"), (std::vector<std::string>{"-> personal/post/t.md"}));
}

TEST_F(DocsTest, SweepRebuildsLinksFromFiles) {
  // Here b.md does not exist yet, so this link starts dangling and is joined up by the next save.
  // Both documents then have one resolved link before the file changes on disk.
  ASSERT_TRUE(Save("personal/post/a.md", "[[b]]"));
  ASSERT_TRUE(Save("personal/post/b.md", "[[a]]"));
  // Written outside the program: the sweep reads files, not the index.
  WriteFile(Full("personal/post/a.md"), "nothing now");
  logging::Capture cap;
  SweepDocLinks(VaultScope::Current());
  EXPECT_TRUE(Links("personal/post/a.md").empty());
  EXPECT_EQ(Links("personal/post/b.md"), (std::vector<std::string>{"-> personal/post/a.md"}));
  // Two documents although just one link remains: the count is of documents gone through,
  // including a.md, which now has none.
  EXPECT_TRUE(cap.Contains("doc-links sweep: indexed links for 2 document(s)"));
}

TEST_F(DocsTest, ReconcileRepairsMovesAndIndexesNewFiles) {
  // Each document plays one part: moved.md changes folder with its bytes intact, renamed-edit.md
  // changes both folder and bytes, lost.md disappears, and linker.md points at the first to show
  // that links follow a repair.
  ASSERT_TRUE(Save("personal/post/old/moved.md", "# Moved\nbody"));
  ASSERT_TRUE(Save("personal/post/renamed-edit.md", "before edit"));
  ASSERT_TRUE(Save("personal/post/lost.md", "lost"));
  ASSERT_TRUE(Save("personal/post/linker.md", "[[old/moved]]"));
  auto moved = Row("personal/post/old/moved.md");
  auto edited = Row("personal/post/renamed-edit.md");
  auto lost = Row("personal/post/lost.md");
  ASSERT_TRUE(models::UpdateManualTags(models::CurrentDB(), moved.id, "keep"));

  std::filesystem::create_directories(Full("personal/post/new"));
  std::filesystem::rename(Full("personal/post/old/moved.md"), Full("personal/post/new/moved.md"));
  std::filesystem::create_directories(Full("personal/post/other"));
  std::filesystem::rename(Full("personal/post/renamed-edit.md"),
                          Full("personal/post/other/renamed-edit.md"));
  // Rewritten after the move, so the stored hash no longer finds it and the unchanged file name is
  // what ties it to its row.
  WriteFile(Full("personal/post/other/renamed-edit.md"), "after edit");
  std::filesystem::remove(Full("personal/post/lost.md"));
  WriteFile(Full("personal/post/fresh.md"), "fresh");
  WriteFile(Full("system/sys.md"), "sys");
  WriteFile(Full("personal/post/.trash/hidden.md"), "hidden");
  WriteFile(Full("personal/other.md"), "outside post");

  logging::Capture cap;
  auto n = ReconcileIndex(Context::Background(), VaultScope::Current());
  // The two repairs are moved.md and renamed-edit.md; the two new files are fresh.md and sys.md.
  // The hidden file and the one directly under personal/ count nowhere, as the missing rows below
  // confirm.
  EXPECT_EQ(n.repaired, 2);
  EXPECT_EQ(n.newly_indexed, 2);
  EXPECT_EQ(n.unresolved, 1);
  EXPECT_EQ(Row("personal/post/new/moved.md").id, moved.id);
  EXPECT_EQ(Row("personal/post/new/moved.md").manual_tags, "keep");
  EXPECT_EQ(Row("personal/post/other/renamed-edit.md").id, edited.id);
  EXPECT_EQ(Row("personal/post/other/renamed-edit.md").content_hash, HashContent("after edit"));
  // An orphan is reported but its row is kept, so its tags and summary are still there if the file
  // turns up in a later run.
  EXPECT_EQ(Row("personal/post/lost.md").id, lost.id);
  EXPECT_TRUE(Row("personal/post/fresh.md").id > 0);
  EXPECT_TRUE(Row("system/sys.md").id > 0);
  EXPECT_FALSE(models::FindDocByPath(models::CurrentDB(), "personal/post/.trash/hidden.md"));
  EXPECT_FALSE(models::FindDocByPath(models::CurrentDB(), "personal/other.md"));
  // The link row refers to the document's id, and the repair changes the path under that id. That
  // is why linker.md follows the move although its text still says old/moved.
  EXPECT_EQ(Links("personal/post/linker.md"),
            (std::vector<std::string>{"-> personal/post/new/moved.md"}));
  EXPECT_TRUE(cap.Contains(fmt::format(
      "[reconcile] repaired move drift: id={} path_key={} -> path_key={}", moved.id,
      base::PathKey("personal/post/old/moved.md"), base::PathKey("personal/post/new/moved.md"))));
  EXPECT_TRUE(
      cap.Contains(fmt::format("[reconcile] unresolved orphan (file gone, no match): id={} "
                               "path_key={}",
                               lost.id, base::PathKey("personal/post/lost.md"))));
  EXPECT_TRUE(
      cap.Contains("[reconcile] done: 2 repaired, 2 newly indexed, 1 unresolved orphan(s)"));

  // Two identical copies are never used for a repair.
  ASSERT_TRUE(Save("personal/post/twin.md", "twin"));
  // The row for twin.md is about to have two files with its exact bytes, t1.md and t2.md, and
  // neither bears its name. Choosing one could attach its tags to the wrong document, so both are
  // indexed as new and the row stays an orphan.
  auto twin = Row("personal/post/twin.md");
  std::filesystem::rename(Full("personal/post/twin.md"), Full("personal/post/new/t1.md"));
  WriteFile(Full("personal/post/other/t2.md"), "twin");
  n = ReconcileIndex(Context::Background(), VaultScope::Current());
  EXPECT_EQ(n.repaired, 0);
  EXPECT_EQ(n.newly_indexed, 2);
  EXPECT_EQ(Row("personal/post/twin.md").id, twin.id);

  // Cancelled before the run starts: late.md is a new file that would otherwise be indexed, so a
  // count of 0 shows that the context is heeded.
  auto ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();
  WriteFile(Full("personal/post/late.md"), "late");
  n = ReconcileIndex(ctx, VaultScope::Current());
  EXPECT_EQ(n.newly_indexed, 0);
}

// A folder the walk cannot read hides what may be a second copy of a moved document, or a
// document's own file: reconciliation reports it, repairs nothing from the partial view, keeps
// the candidates for later and still indexes the other new files.
TEST_F(DocsTest, ReconcileReportsUnreadableFoldersAndRepairsOnlyFromACompleteWalk) {
  // Two traps are laid in the folder to be locked: a second copy of a.md's text, which makes the
  // moved file ambiguous, and x.md's real file, while a different x.md elsewhere invites a match
  // by name.
  ASSERT_TRUE(Save("personal/post/a.md", "# A\ntwin body"));
  ASSERT_TRUE(Save("personal/post/locked/x.md", "x body"));
  auto a = Row("personal/post/a.md");
  auto x = Row("personal/post/locked/x.md");
  std::filesystem::create_directories(Full("personal/post/b"));
  std::filesystem::rename(Full("personal/post/a.md"), Full("personal/post/b/a.md"));
  WriteFile(Full("personal/post/locked/a.md"), "# A\ntwin body");
  WriteFile(Full("personal/post/c/x.md"), "another x");
  WriteFile(Full("personal/post/fresh.md"), "fresh");
  ASSERT_EQ(chmod(Full("personal/post/locked").c_str(), 0), 0);

  ReconcileCounts n;
  logging::Capture cap;
  // The walk runs as an ordinary user because root can read a folder whatever its mode bits say;
  // under root the folder would open and the test would prove nothing.
  testing::AsPlainUser([&] { n = ReconcileIndex(Context::Background(), VaultScope::Current()); });
  // Opened again before the first fatal assertion on the result, so an early exit from the test
  // does not leave behind a folder that cannot be cleaned up.
  ASSERT_EQ(chmod(Full("personal/post/locked").c_str(), 0755), 0);
  ASSERT_FALSE(n.error.empty());
  EXPECT_TRUE(Is(n.error, base::kErrPermission)) << n.error.message();
  EXPECT_NE(n.error.message().find("personal/post/locked"), std::string::npos);
  EXPECT_EQ(n.repaired, 0);
  // Not even reported as unresolved: with part of the vault unseen, a missing file may simply be
  // in the unread folder, as x.md in fact is.
  EXPECT_EQ(n.unresolved, 0);
  EXPECT_EQ(n.newly_indexed, 2);  // fresh.md and c/x.md
  EXPECT_EQ(Row("personal/post/a.md").id, a.id);
  EXPECT_EQ(Row("personal/post/locked/x.md").id, x.id);
  // The moved file is held back instead of being indexed as new. A row of its own would turn it
  // into a known document, and the later repair could no longer give it the old row.
  EXPECT_FALSE(models::FindDocByPath(models::CurrentDB(), "personal/post/b/a.md"));
  EXPECT_TRUE(models::FindDocByPath(models::CurrentDB(), "personal/post/fresh.md"));
  EXPECT_TRUE(
      cap.Contains("[reconcile] part of the vault could not be read; move-drift repair "
                   "of 1 row(s) and 1 candidate file(s) left for a complete walk: "));

  // Readable again and without the extra copy, the folder no longer stands in the way.
  std::filesystem::remove(Full("personal/post/locked/a.md"));
  // The full view now holds one file with a.md's text, and x.md is seen in its own place, so the
  // postponed repair can go ahead.
  n = ReconcileIndex(Context::Background(), VaultScope::Current());
  EXPECT_TRUE(n.error.empty()) << n.error.message();
  EXPECT_EQ(n.repaired, 1);
  EXPECT_EQ(Row("personal/post/b/a.md").id, a.id);
}

TEST_F(DocsTest, RebuildOneDocumentAndTheVault) {
  std::vector<std::string> scheduled;
  base::SeamOverride meta(DocMetaSeam());
  meta.Set(
      &DocMetaHooks::schedule_after,
      [&](int64_t, const std::string& title, const std::string& text, std::chrono::milliseconds d) {
        scheduled.push_back(title + "|" + text + "|" + std::to_string(d.count()));
      });
  ASSERT_TRUE(Save("personal/post/r.md", "# R\nx"));
  auto id = Row("personal/post/r.md").id;
  // Gives the row a metadata hash, so that finding it empty after the rebuild means it was cleared
  // and not that it was never set.
  ASSERT_TRUE(models::UpdateDocMeta(models::CurrentDB(), id, "s", "t", "h"));
  auto n = RebuildIndex(Context::Background(), VaultScope::Current(), Rel("personal/post/r.md"));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(Row("personal/post/r.md").meta_hash, "");
  // The hook's arguments joined as title, text and delay. One entry shows that rebuilding a single
  // document schedules its metadata once, 1000 ms later, with the text as read from the file.
  EXPECT_EQ(scheduled, (std::vector<std::string>{"R|# R\nx|1000"}));
  EXPECT_FALSE(
      RebuildIndex(Context::Background(), VaultScope::Current(), Rel("personal/post/none.md")));

  ASSERT_TRUE(Save("personal/post/s.md", "s"));
  // Without a path the whole vault is rebuilt, and the count covers both documents saved so far.
  n = RebuildIndex(Context::Background(), VaultScope::Current(), std::nullopt);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
}

TEST_F(DocsTest, RecentListFollowsSaves) {
  // Written straight to disk, so there is no row to take a title from: the list has to find the
  // file by itself and falls back to its name. The hidden folder and the picture beside it must
  // not appear.
  WriteFile(Full("personal/post/old.md"), "old");
  WriteFile(Full("personal/post/.hid/x.md"), "hidden");
  WriteFile(Full("personal/post/pic.png"), "png");
  auto list = ListRecentDocs(8);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].rel_path, "personal/post/old.md");
  EXPECT_EQ((*list)[0].title, "old");

  ASSERT_TRUE(Save("personal/post/new.md", "# Indexed Title\n"));
  ASSERT_TRUE(Save("system/s.md", "s"));
  list = ListRecentDocs(8);
  // Two and not three: the document under system/ was saved and indexed, but it does not belong in
  // the recent list.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].rel_path, "personal/post/new.md");
  EXPECT_EQ((*list)[0].title, "Indexed Title");
  EXPECT_EQ(ListRecentDocs(1)->size(), 1u);

  // Keeps a list handed out earlier across the next save. A save has to publish a changed copy;
  // altering the list in place would change it under a reader on another thread.
  auto held = CachedRecentDocs();
  ASSERT_TRUE(held);
  // Order follows modification times, so the next save needs one that is clearly later than that
  // of new.md.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(Save("personal/post/old.md", "changed"));
  EXPECT_EQ((**held)[0].rel_path, "personal/post/new.md");  // handed-out list unchanged
  EXPECT_EQ((*ListRecentDocs(8))[0].rel_path, "personal/post/old.md");
  // The comparison stops where the time begins, since its value differs from run to run. It still
  // fixes the names and the order of the fields.
  auto js = base::DumpJsonCompact(ToJson((*ListRecentDocs(1))[0]));
  EXPECT_TRUE(
      js.starts_with(R"({"title":"old","rel_path":"personal/post/old.md","modified_at":")"));
}

TEST_F(DocsTest, AFailedFileWriteLeavesTheIndexAsItWas) {
  ASSERT_TRUE(Save("personal/post/target.md", "# Target\n"));
  ASSERT_TRUE(Save("personal/post/a.md", "# Alpha\nsee [[Target]] oldword\n"));
  ASSERT_TRUE(Save("personal/post/b.md", "waits for [[ghost]]\n"));
  struct Case {
    const char* name;
    const char* rel;
    const char* content;
    // The links of a document saved right after the failure: names resolve as before it.
    std::vector<std::string> probe_links;
  };
  // The second case depends on the first: by then the retry has given a.md the title Beta, which
  // is why its expected probe links treat Alpha and Beta the other way round.
  for (const Case& c : {
           Case{"a changed document",
                "personal/post/a.md",
                "# Beta\n[[missing]] newword\n",
                {"ghost", "Beta", "-> personal/post/a.md"}},
           Case{"a new document that a dangling link resolves to",
                "personal/post/ghost.md",
                "# Ghost\n[[a]] newword\n",
                {"ghost", "-> personal/post/a.md", "Alpha"}},
       }) {
    SCOPED_TRACE(c.name);
    const std::string full = Full(c.rel);
    const bool existed = std::filesystem::exists(full);
    // Row, full-text content and links in one result, so a partial change in one table shows. The
    // LEFT JOIN keeps a document that has lost its full-text row, and coalesce is needed because
    // joining text with a NULL target would make the whole entry NULL; a dangling link reads
    // ":ghost".
    auto snapshot = [&] {
      return Query(
          "SELECT d.rel_path, d.title, d.file_size, d.content_hash, f.content, "
          "(SELECT group_concat(coalesce(l.target_doc_id, '') || ':' || l.target_raw, ' ') "
          " FROM doc_links l WHERE l.src_doc_id = d.id) AS links "
          "FROM documents d LEFT JOIN documents_fts f ON f.rowid = d.id ORDER BY d.id");
    };
    // Asks the full-text index itself through MATCH. The stored content compared above could be
    // right while the search terms of a rolled-back text were still found.
    auto matching = [&] {
      std::vector<int64_t> ids;
      for (auto& r : Query("SELECT rowid AS id FROM documents_fts WHERE documents_fts MATCH "
                           "'newword' ORDER BY rowid"))
        ids.push_back(r.Int("id"));
      return ids;
    };
    auto before = snapshot();
    auto matched_before = matching();
    const uint64_t commits = models::CurrentDB().CommitCount();
    {
      // The rename of the new bytes fails: a folder with an entry stands at the path.
      base::SeamOverride<base::PrivateFileHooks> writer(base::PrivateFileSeam());
      // The earlier phases run undisturbed, so the new bytes are complete in the temporary file
      // when the failure comes. This is the latest point at which the write can still fail without
      // having replaced the document.
      writer.Set(&base::PrivateFileHooks::enter_phase, [&](std::string_view phase) {
        if (phase != "replace") return;
        if (existed) std::filesystem::rename(full, full + ".aside");
        std::filesystem::create_directory(full);
        WriteFile(full + "/keep", "x");
      });
      EXPECT_FALSE(Save(c.rel, c.content));
    }
    // Takes away the folder placed by the hook and puts the original file back, so that the
    // comparison and the retry start from the state before the failed save.
    std::filesystem::remove_all(full);
    if (existed) std::filesystem::rename(full + ".aside", full);

    auto after = snapshot();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
      for (const char* col : {"rel_path", "title", "file_size", "content_hash", "content", "links"})
        EXPECT_EQ(after[i].Text(col), before[i].Text(col)) << col << " of row " << i;
    // Equal rows could also come from a change that was committed and then undone; an unchanged
    // count shows that nothing was committed at all.
    EXPECT_EQ(models::CurrentDB().CommitCount(), commits);
    EXPECT_EQ(matching(), matched_before);
    EXPECT_EQ(Links("personal/post/b.md"), (std::vector<std::string>{"ghost"}));
    // The path is appended to make the probe's text differ between the two cases. With equal text
    // the second save would be skipped as identical bytes, and its links would still be those of
    // the first case.
    ASSERT_TRUE(
        Save("personal/post/probe.md", "[[ghost]] [[Beta]] [[Alpha]] " + std::string(c.rel)));
    // Checks the in-memory name lookup, which a database rollback does not restore by itself. In
    // the first case [[Beta]] must stay dangling, as that title was part of the failed save, while
    // [[Alpha]] still finds a.md.
    EXPECT_EQ(Links("personal/post/probe.md"), c.probe_links);

    // The next save of the same bytes goes through and the index follows it.
    ASSERT_TRUE(Save(c.rel, c.content));
    EXPECT_EQ(Row(c.rel).content_hash, HashContent(c.content));
    auto matched = matching();
    EXPECT_NE(std::find(matched.begin(), matched.end(), Row(c.rel).id), matched.end());
  }
  // b.md has waited through both failures. The retry that finally stores ghost.md reconnects it,
  // so the rollback did not use up the dangling link.
  EXPECT_EQ(Links("personal/post/b.md"), (std::vector<std::string>{"-> personal/post/ghost.md"}));
}

TEST_F(DocsTest, TheIndexCommitsOnlyOnceTheNewBytesAreInPlace) {
  ASSERT_TRUE(Save("personal/post/a.md", "first"));
  // Another connection, as a reader elsewhere or the next open after a crash would see it.
  auto other = models::Database::Open(vault::DatabaseDir() + "/tolv.db", nullptr);
  ASSERT_TRUE(other);
  // SQLite shows a connection only what others have committed. The saver's own connection would
  // show its open transaction and could not tell the two states apart.
  auto committed_hash = [&] {
    auto s = (*other)->Acquire(Error("closed"));
    EXPECT_TRUE(s);
    auto rows = s->QueryRows("SELECT content_hash FROM documents WHERE rel_path = ?",
                             {"personal/post/a.md"});
    return rows && !rows->empty() ? rows->at(0).Text("content_hash") : std::string();
  };
  std::vector<std::string> seen;  // the committed hash as each phase of the write begins
  {
    base::SeamOverride<base::PrivateFileHooks> writer(base::PrivateFileSeam());
    // Called by the writer as it enters a phase, so the entry for "replace" is taken just before
    // the rename, the last moment at which the old bytes are still in place.
    writer.Set(&base::PrivateFileHooks::enter_phase, [&](std::string_view phase) {
      seen.push_back(std::string(phase) + "=" + committed_hash().substr(0, 8));
    });
    ASSERT_TRUE(Save("personal/post/a.md", "second"));
  }
  const std::string old_key = HashContent("first").substr(0, 8);
  // The expected list also fixes the order write, sync, close, replace: the bytes are made durable
  // before they take over the document's name.
  EXPECT_EQ(seen, (std::vector<std::string>{"write=" + old_key, "sync=" + old_key,
                                            "close=" + old_key, "replace=" + old_key}));
  EXPECT_EQ(committed_hash(), HashContent("second"));
  ASSERT_TRUE((*other)->Close());
}

TEST_F(DocsTest, ASlowFileWriteGivesTheConnectionBackAndStillIndexes) {
  ASSERT_TRUE(Save("personal/post/a.md", "# A\nfirst"));
  std::promise<void> syncing;
  std::future<void> sync_started = syncing.get_future();
  // The negative start value tells "the reader never measured" from a wait of 0 ms, which the
  // check after the join relies on.
  std::chrono::milliseconds reader_waited{-1};
  // A request that needs the database while the save's file write sits in its fsync.
  std::thread reader([&] {
    sync_started.wait();
    // Counted from the start of the sync phase and well beyond the 25 ms for which the save may
    // hold the connection, yet 300 ms before the write ends. A connection still held would make
    // this lookup wait about 300 ms, twice the limit checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(models::FindDocByPath(models::CurrentDB(), "personal/post/a.md"));
    reader_waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
  });
  const uint64_t commits = models::CurrentDB().CommitCount();
  {
    base::SeamOverride<base::PrivateFileHooks> writer(base::PrivateFileSeam());
    writer.Set(&base::PrivateFileHooks::enter_phase, [&](std::string_view phase) {
      // Acts on the one sync phase of this save alone. The promise can be fulfilled only once, and
      // a second call would throw inside the writer.
      if (phase != "sync") return;
      syncing.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    });
    EXPECT_TRUE(Save("personal/post/a.md", "# B\nsecond [[a]]"));
  }
  // The measured time is a plain variable written by the reader; the join makes it finished and
  // visible to this thread before it is read.
  reader.join();
  EXPECT_GE(reader_waited.count(), 0);
  EXPECT_LT(reader_waited.count(), 150);  // not until the write and the commit were done
  auto row = Row("personal/post/a.md");
  EXPECT_EQ(row.title, "B");
  EXPECT_EQ(row.content_hash, HashContent("# B\nsecond [[a]]"));
  EXPECT_EQ(
      Query("SELECT content FROM documents_fts WHERE rowid = ?", {row.id}).at(0).Text("content"),
      "# B\nsecond [[a]]");
  // The attempt given up while the file was being written rolled back, so the later one is the
  // single commit even on this path.
  EXPECT_EQ(models::CurrentDB().CommitCount() - commits, 1u);
}

TEST_F(DocsTest, ConcurrentSavesKeepFilesAndRowsInStep) {
  std::vector<std::thread> threads;
  // Each thread writes a file of its own and one shared by all six. The first shows that parallel
  // saves do not mix up documents; the second makes them compete for one path's lock and one row.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 15; ++i) {
        std::string own = "personal/post/t" + std::to_string(t) + ".md";
        EXPECT_TRUE(Save(own, "# T" + std::to_string(t) + "\n[[shared]] " + std::to_string(i)));
        // Thread and round make each of the 90 texts unique, so these saves are not skipped as
        // identical bytes.
        EXPECT_TRUE(Save("personal/post/shared.md",
                         "# Shared\nby " + std::to_string(t) + " round " + std::to_string(i)));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string shared = ReadFile(Full("personal/post/shared.md"));
  EXPECT_TRUE(shared.starts_with("# Shared\nby "));
  // Which thread wrote last is left to chance, so the row is compared with whatever the file
  // holds. They would drift apart if the lock were released between writing the file and indexing
  // it.
  EXPECT_EQ(Row("personal/post/shared.md").content_hash, HashContent(shared));
  for (int t = 0; t < 6; ++t) {
    std::string own = "personal/post/t" + std::to_string(t) + ".md";
    EXPECT_EQ(ReadFile(Full(own)), "# T" + std::to_string(t) + "\n[[shared]] 14");
    // A thread's first save may come before shared.md exists and store a dangling link. It must
    // end up resolved in either order.
    EXPECT_EQ(Links(own), (std::vector<std::string>{"-> personal/post/shared.md"}));
  }
  // Six own documents and the shared one. More would mean that two saves racing to create
  // shared.md had each inserted a row.
  EXPECT_EQ(Query("SELECT count(*) AS n FROM documents")[0].Int("n"), 7);
}

TEST_F(DocsTest, ASaveWithEverySideThreadTakenWritesThenIndexes) {
  ASSERT_TRUE(Save("personal/post/a.md", "# A\nfirst"));
  std::promise<void> go;
  // A shared future, because several jobs wait for the same signal and a plain future allows just
  // one to take it.
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> started{0};
  std::vector<base::SideJob> busy;
  // Every side thread takes a job that waits; a thread that has only just ended the save's
  // job above may not take one at once, so the jobs are offered until all are taken.
  while (started.load() < base::kSideJobThreads) {
    // Limits the accepted jobs to the number of threads. The loop itself waits on `started`, which
    // is raised inside the job, so it ends when the threads are really occupied and not when the
    // jobs have merely been handed over.
    if (static_cast<int>(busy.size()) < base::kSideJobThreads) {
      auto job = base::TryRunBeside([&] {
        ++started;
        released.wait();
        return Ok();
      });
      if (job) busy.push_back(std::move(*job));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const uint64_t commits = models::CurrentDB().CommitCount();
  // No side thread can be had now, so the save writes the file first and then indexes on its own
  // thread, without a transaction waiting on the write.
  EXPECT_TRUE(Save("personal/post/a.md", "# B\nsecond"));
  EXPECT_EQ(ReadFile(Full("personal/post/a.md")), "# B\nsecond");
  EXPECT_EQ(Row("personal/post/a.md").content_hash, HashContent("# B\nsecond"));
  EXPECT_EQ(models::CurrentDB().CommitCount() - commits, 1u);
  {
    // A failed write leaves the index alone on this road too.
    base::SeamOverride<base::PrivateFileHooks> writer(base::PrivateFileSeam());
    writer.Set(&base::PrivateFileHooks::enter_phase, [&](std::string_view phase) {
      if (phase == "replace") std::filesystem::create_directory(Full("personal/post/new.md"));
    });
    EXPECT_FALSE(Save("personal/post/new.md", "# New"));
  }
  EXPECT_FALSE(models::FindDocByPath(models::CurrentDB(), "personal/post/new.md"));
  // Still the one commit of the save before: on this path a failed write means that indexing is
  // not started, so there is nothing to roll back.
  EXPECT_EQ(models::CurrentDB().CommitCount() - commits, 1u);
  // Must come before the waits below, which would otherwise block for good on jobs that are
  // themselves waiting for this signal.
  go.set_value();
  for (auto& b : busy) EXPECT_TRUE(b.Wait());
}

TEST_F(DocsTest, WhatTheIndexWorkThrowsReachesTheSaver) {
  ASSERT_TRUE(Save("personal/post/a.md", "# A\nfirst"));
  base::SeamOverride meta(DocMetaSeam());
  // Indexing marks the row after its transaction has committed, so the exception strikes late. It
  // is set after the first save, which needs the normal hook to succeed.
  meta.Set(&DocMetaHooks::mark_dirty, [](int64_t) { throw std::runtime_error("out of memory"); });
  // Thrown on the side thread, it must reach the request (which answers 500), not end the
  // process.
  EXPECT_THROW((void)Save("personal/post/a.md", "# B\nsecond"), std::runtime_error);
  // The exception undoes nothing: by then the new bytes were in place and the row committed, so
  // the saver gets an error for a document that is stored and indexed.
  EXPECT_EQ(ReadFile(Full("personal/post/a.md")), "# B\nsecond");
  EXPECT_EQ(Row("personal/post/a.md").content_hash, HashContent("# B\nsecond"));
}

TEST_F(DocsTest, RecentListFollowsAVaultSwitch) {
  WriteFile(Full("personal/post/first.md"), "1");
  ASSERT_EQ(ListRecentDocs(8)->size(), 1u);
  TempDir other;
  WriteFile(other.path() + "/personal/post/second.md", "2");
  WriteFile(other.path() + "/personal/post/third.md", "3");
  // Only the current vault changes; no database is opened for it. The recent list must therefore
  // come from the files of the new folder.
  vault::SetupVault(other.path());
  ResetRecentCache();
  auto list = ListRecentDocs(8);
  ASSERT_EQ(list->size(), 2u);
  // The two files were written one right after the other and may carry the same modification time,
  // so either may lead.
  EXPECT_TRUE((*list)[0].rel_path == "personal/post/second.md" ||
              (*list)[0].rel_path == "personal/post/third.md");
  // Back to the fixture's own folder before `other` is destroyed, so the current vault never names
  // a folder that is gone.
  vault::SetupVault(dir_.path());
  ResetRecentCache();
  ASSERT_TRUE(RescanRecentDocs());
  EXPECT_EQ((*ListRecentDocs(8))[0].rel_path, "personal/post/first.md");
}

TEST_F(DocsTest, ReadingFetchesCloudOnlyFilesAndRegistersEditors) {
  // A cloud with one file not present locally yet, and one whose fetch fails.
  const std::string cloud_path = Full("personal/post/cloud.md");
  sync_.Set(&SyncSide::ensure_document_context,
            [cloud_path](const Context&, const std::string& abs) -> Result<bool> {
              // Tested before anything else, so this fetch fails although the file is present on
              // disk, the case looked at further down.
              if (abs.ends_with("broken.md")) return Fail(Error("sync_transfer_failed"));
              // False means that nothing had to be fetched, and the read then leaves the index
              // alone. True, returned below after the file is written, is what makes the read
              // index it.
              if (abs != cloud_path || std::filesystem::exists(abs)) return false;
              WriteFile(abs, "# From Cloud\n");
              return true;
            });
  logging::Capture cap;
  auto got = Read("personal/post/cloud.md", std::vector<std::string>{"", ""});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->content, "# From Cloud\n");
  // The row exists because the fetch reported a new file and the read indexed it before looking
  // the row up.
  ASSERT_TRUE(got->doc);
  EXPECT_EQ(got->doc->title, "From Cloud");
  EXPECT_TRUE(coordination::HasSyncEditor(cloud_path));
  std::string key = base::PathKey("personal/post/cloud.md");
  // The start line tells whether the file was there before the fetch, so it says false although
  // the read goes on to succeed.
  EXPECT_TRUE(cap.Contains("[sync-doc] read started (path_key=" + key + ", local=false)"));
  EXPECT_TRUE(cap.Contains("[sync-doc] read finished (path_key=" + key + ", bytes=13, "));

  // A local file without a row is read without indexing it.
  WriteFile(Full("personal/post/local.md"), "local");
  got = Read("personal/post/local.md", std::nullopt);
  ASSERT_TRUE(got);
  // The fake reported no fetch for this path, so the text is returned without a row. Reading alone
  // must not change the index.
  EXPECT_FALSE(got->doc);
  EXPECT_FALSE(models::FindDocByPath(models::CurrentDB(), "personal/post/local.md"));
  // This was a read without an identity, yet the path counts as in use afterwards: a cache reader
  // is registered too, and sync has to take account of it.
  EXPECT_TRUE(coordination::HasSyncEditor(Full("personal/post/local.md")));

  WriteFile(Full("personal/post/broken.md"), "present but the fetch fails");
  // The local copy is not handed out when the fetch fails. The fetch error is passed on unchanged,
  // without the could-not-read text in front.
  auto broken = Read("personal/post/broken.md", std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "sync_transfer_failed");

  auto missing = Read("personal/post/none.md", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("读取文件失败: "));
  // The localized message wraps the original error, and callers can still recognise a missing file
  // by its cause and not by its wording.
  EXPECT_TRUE(Is(missing.error(), base::kErrNotExist));
  EXPECT_TRUE(cap.Contains("failed=true"));
}

// A child process saves two large versions in turn until it is killed; whatever the moment
// of the kill, the document holds one complete version.
TEST_F(DocsTest, KilledSavesNeverTearTheDocument) {
  // Different letters and lengths, so a shortened file, a mixture of both, or new bytes over a
  // longer old file would equal neither version.
  const std::string a(256 * 1024, 'a'), b(300 * 1024, 'b');
  const std::string rel = "personal/post/kill.md";
  ASSERT_TRUE(Save(rel, a));
  // Closed before forking: a SQLite connection must not be carried into a child process, where its
  // locks and file state would no longer be sound.
  models::CloseDB();
  int rounds_with_b = 0;
  for (int round = 0; round < 12; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child opens its own connection; nothing of the parent's is shared.
      if (!models::InitDB(vault::DatabaseDir())) _exit(3);
      // Killed mid-save; only the file left behind is looked at.
      for (int i = 0;; ++i) (void)Save(rel, i % 2 ? a : b);
    }
    // The pause grows from 5 ms to 82 ms over the 12 rounds, so the kill falls at different
    // points, from the opening of the database to well into the saves.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 7));
    kill(pid, SIGKILL);
    int status = 0;
    // Waits until the child has really ended. Reading the file before that could catch a save
    // still in progress and would leave a zombie process behind.
    waitpid(pid, &status, 0);
    std::string got = ReadFile(Full(rel));
    ASSERT_TRUE(got == a || got == b) << "round " << round << ": " << got.size() << " bytes";
    // Each child starts with version b, so a round that ends with b proves that some child got as
    // far as replacing the file; without this the test could pass with no save done.
    rounds_with_b += got == b;
  }
  EXPECT_GT(rounds_with_b, 0);  // the children did get to write
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  // The last kill may have come between the rename and the commit, leaving an old row over a new
  // file. Indexing must still work on the database as the killed process left it.
  EXPECT_TRUE(EnsureDocIndexed(VaultScope::Current(), Rel(rel)));
}

// The indexed part ends on a whole UTF-8 character at most kMaxIndexedBytes in.
TEST(IndexedPartTest, CapsAtTheLimitWithoutCuttingACharacter) {
  struct Case {
    size_t fill;       // ASCII bytes before the tail
    std::string tail;  // what straddles the limit
    size_t want;       // size of the indexed part
  };
  const size_t k = kMaxIndexedBytes;
  const Case cases[] = {
      {k - 4, "abcd", k},                  // exactly at the limit: whole
      {k - 3, "abcd", k},                  // one byte over, ASCII: cut at the limit
      {k - 1, "\xC3\xA9", k - 1},          // 2-byte character split after its lead
      {k - 2, "\xE4\xB8\xAD", k - 2},      // 3-byte character, two bytes in
      {k - 3, "\xF0\x9F\x98\x80", k - 3},  // 4-byte character, three bytes in
      {k - 2, "\xC3\xA9x", k},             // 2-byte character ends at the limit
      {k - 4, "\xF0\x9F\x98\x80x", k},     // 4-byte character ends at the limit
  };
  // Take 0xC3 0xA9 after k - 1 letters: the cut at k leaves 0xC3 alone, its lead sits at k - 1 and
  // needs 2 bytes, ending at k + 1, so it is dropped and k - 1 remains. After k - 2 letters it
  // ends exactly at k and stays.
  for (const auto& c : cases) {
    std::string text(c.fill, 'a');
    text += c.tail;
    EXPECT_EQ(IndexedPart(text).size(), c.want) << c.fill << " + " << c.tail.size();
  }
  EXPECT_EQ(IndexedPart("short").size(), 5u);
}

// A huge file is read and indexed up to the cap only; its row keeps the real size and the
// hash of the indexed part, which reconciliation uses to follow the file when it moves.
TEST_F(DocsTest, HugeDocumentIsIndexedUpToTheCap) {
  const std::string rel = "personal/post/huge.md";
  // Four times the 16 MiB cap. The late word is placed at 40 MiB, far beyond what is read, while
  // the heading and the first word sit at the very start.
  const off_t size = off_t{64} << 20;
  WriteFile(Full(rel), "# Huge\nfirstword here\n");
  {
    int fd = open(Full(rel).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);  // sparse: costs no disk
    const std::string late = "\nlateword\n";
    ASSERT_EQ(pwrite(fd, late.data(), late.size(), off_t{40} << 20),
              static_cast<ssize_t>(late.size()));
    close(fd);
  }
  auto id = EnsureDocIndexed(VaultScope::Current(), Rel(rel));
  ASSERT_TRUE(id) << id.error().message();
  auto row = Row(rel);
  // The size comes from the file itself and not from the text that was read, so the row shows 64
  // MiB although 16 MiB were indexed.
  EXPECT_EQ(row.file_size, size);
  std::string head = ReadFile(Full(rel)).substr(0, kMaxIndexedBytes);
  EXPECT_EQ(row.content_hash, HashContent(head));
  auto fts = Query("SELECT content FROM documents_fts WHERE rowid = ?", {*id});
  ASSERT_EQ(fts.size(), 1u);
  // Exactly the cap: the gap in the file reads as zero bytes, which are single-byte characters, so
  // nothing is trimmed at the cut.
  EXPECT_EQ(fts[0].Text("content").size(), kMaxIndexedBytes);
  auto hit = models::SearchFTS(models::CurrentDB(), "firstword", {}, 10);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->size(), 1u);
  auto miss = models::SearchFTS(models::CurrentDB(), "lateword", {}, 10);
  ASSERT_TRUE(miss);
  EXPECT_TRUE(miss->empty());

  // Moved and renamed: only the capped hash can match it to its row.
  std::filesystem::create_directories(Full("personal/post/elsewhere"));
  std::filesystem::rename(Full(rel), Full("personal/post/elsewhere/renamed.md"));
  auto n = ReconcileIndex(Context::Background(), VaultScope::Current());
  EXPECT_EQ(n.repaired, 1);
  EXPECT_EQ(n.newly_indexed, 0);
  EXPECT_EQ(Row("personal/post/elsewhere/renamed.md").id, *id);
}

// A row that lost its full-text row is invisible to search; reconciliation finds it with
// one query and indexes its file again, with the row's id and other rows left alone.
// A save killed before its rename leaves `.private-*` beside the document; reconciliation
// removes such files when they are older than the process, and nothing else of that name.
TEST_F(DocsTest, ReconcileRemovesStaleTemporariesOfKilledSaves) {
  ASSERT_TRUE(Save("personal/post/trip/plan.md", "# Plan"));
  // Two hours back puts the file before the start of this process, so it cannot belong to a save
  // still running here.
  auto age = [&](const std::string& rel) {
    std::filesystem::last_write_time(
        Full(rel), std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  };
  WriteFile(Full("personal/post/trip/.private-old"), "torn");
  age("personal/post/trip/.private-old");
  // Same prefix but just written: it might be the temporary of a save in progress, and removing it
  // would make that save's rename fail.
  WriteFile(Full("personal/post/trip/.private-new"), "in flight");
  std::filesystem::create_directories(Full("personal/post/trip/.private-dir"));
  WriteFile(Full("outside-target"), "keep");
  std::filesystem::create_symlink(Full("outside-target"), Full("personal/post/trip/.private-link"));
  // Hidden and made just as old, but without the prefix. It shows that age alone does not get a
  // file removed.
  WriteFile(Full("personal/post/trip/.draft"), "hidden, not ours");
  age("personal/post/trip/.draft");

  auto n = ReconcileIndex(Context::Background(), VaultScope::Current());
  EXPECT_TRUE(n.error.empty()) << n.error.message();
  EXPECT_FALSE(std::filesystem::exists(Full("personal/post/trip/.private-old")));
  for (const char* kept : {".private-new", ".private-dir", ".draft"})
    EXPECT_TRUE(std::filesystem::exists(Full(std::string("personal/post/trip/") + kept))) << kept;
  EXPECT_TRUE(std::filesystem::is_symlink(Full("personal/post/trip/.private-link")));
  EXPECT_EQ(ReadFile(Full("outside-target")), "keep");
  EXPECT_EQ(ReadFile(Full("personal/post/trip/plan.md")), "# Plan");
}

TEST_F(DocsTest, ReconcileRestoresMissingFullTextRow) {
  ASSERT_TRUE(Save("personal/post/lost-fts.md", "# Lost\nzebracorn lives here"));
  ASSERT_TRUE(Save("personal/post/kept.md", "# Kept\nplain"));
  int64_t id = Row("personal/post/lost-fts.md").id;
  // Removes the full-text row and leaves the document row, so the file still counts as known and a
  // search for new files would not repair it.
  Query("DELETE FROM documents_fts WHERE rowid = ?", {id});
  auto before = models::SearchFTS(models::CurrentDB(), "zebracorn", {}, 10);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->empty());

  auto n = ReconcileIndex(Context::Background(), VaultScope::Current());
  // Counted apart from new documents: the row was there and kept its id, and just its searchable
  // text had to be rebuilt.
  EXPECT_EQ(n.restored, 1);
  EXPECT_EQ(n.newly_indexed, 0);
  EXPECT_EQ(Row("personal/post/lost-fts.md").id, id);
  auto fts = Query("SELECT content FROM documents_fts WHERE rowid = ?", {id});
  ASSERT_EQ(fts.size(), 1u);
  EXPECT_EQ(fts[0].Text("content"), "# Lost\nzebracorn lives here");
  auto after = models::SearchFTS(models::CurrentDB(), "zebracorn", {}, 10);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().Int("id"), id);
  // Nothing is left to restore on the next start.
  EXPECT_EQ(ReconcileIndex(Context::Background(), VaultScope::Current()).restored, 0);
}

// Children index a generated vault (first from nothing, then again and again) and are killed
// at random moments; after each kill the parent reopens and reconciles. The index then always
// holds every file exactly once, each row with its full-text row, in a sound database.
TEST_F(DocsTest, KilledIndexingNeverLeavesRowsWithoutFullText) {
  constexpr int kDocs = 2000;
  std::vector<std::string> rels;
  for (int i = 0; i < kDocs; ++i) {
    // The files are spread over 20 folders of 100 each, and each links to the next, the last back
    // to doc0. Indexing one document therefore regularly touches links of another, giving a kill
    // more to interrupt.
    rels.push_back(fmt::format("personal/post/gen{}/doc{}.md", i % 20, i));
    WriteFile(Full(rels.back()),
              fmt::format("# Doc {}\nword{} links to [[doc{}]]\n", i, i, (i + 1) % kDocs));
  }
  models::CloseDB();
  // A fixed seed repeats the same pauses in each run. Where a kill lands still varies with the
  // speed of the machine.
  std::mt19937 rng(20261231);
  std::uniform_int_distribution<int> pause_ms(5, 250);
  // Gives -1 when the query returned nothing, a value that cannot be mistaken for a count.
  auto count = [&](const char* sql) {
    auto rows = Query(sql);
    return rows.empty() ? -1 : rows[0].Int("n");
  };
  for (int round = 0; round < 10; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // _exit ends the child at once, without the exit handlers and buffered output it inherited
      // from the test process. The code 3 is noticed by the parent's check after the wait.
      if (!models::InitDB(vault::DatabaseDir())) _exit(3);
      // The fork copied the parent's in-process lookup, which may not match the database the child
      // has just opened.
      ResetDocLookup();
      (void)ReconcileIndex(Context::Background(), VaultScope::Current());
      // Once the index is complete, this goes on updating existing rows until the kill, so later
      // rounds interrupt updates and not just first inserts. The loop has no exit, which also
      // keeps the child from running on into the parent's checks.
      for (;;)
        for (const auto& rel : rels) (void)EnsureDocIndexed(VaultScope::Current(), Rel(rel));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child must have died from the signal. One that could not open the database would have
    // left by itself, and the round would pass without any interrupted indexing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;

    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    // The database was changed by another process, so names this process remembers may be out of
    // date.
    ResetDocLookup();
    auto n = ReconcileIndex(Context::Background(), VaultScope::Current());
    EXPECT_TRUE(n.error.empty()) << n.error.message();
    // A document row and its full-text row are committed together, so a kill loses both or
    // neither. Any count above 0 would mean that they had been written apart.
    EXPECT_EQ(n.restored, 0) << "round " << round;  // no torn write is left to restore
    ASSERT_EQ(count("SELECT COUNT(*) AS n FROM documents"), kDocs) << "round " << round;
    ASSERT_EQ(count("SELECT COUNT(*) AS n FROM documents_fts"), kDocs) << "round " << round;
    // Closed again before the next round forks, as before the first.
    models::CloseDB();
  }
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  // Together with the equal total above, this shows that no path has two rows.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT rel_path) AS n FROM documents"), kDocs);
  // Equal totals could hide a document without text balanced by a text without a document; the
  // join counts true pairs.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM documents d JOIN documents_fts f ON f.rowid = d.id"),
            kDocs);
  for (const auto& rel : rels) ASSERT_EQ(Row(rel).content_hash, HashContent(ReadFile(Full(rel))));
  // SQLite answers a sound database with a single row holding "ok" and a damaged one with
  // descriptions of the problems, so both the number of rows and the text are checked.
  auto check = Query("PRAGMA integrity_check");
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0].Text("integrity_check"), "ok");
}

}  // namespace
}  // namespace tolv::service
