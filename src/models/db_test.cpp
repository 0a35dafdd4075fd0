/*
 * Exercises the vault database end to end against real files in temporary folders: opening,
 * migrating, setting damaged files aside, switching vaults, background checkpoints, transactions,
 * query logging and time text. The current database is process-wide state, so tests that call
 * InitDB themselves pair it with CloseDB, and a session is dropped before the close or before a
 * query function that needs the same connection. Old or broken databases are prepared with raw
 * SQLite or plain file writes, then InitDB runs on them. Results are read back through sessions,
 * through query functions on a handle, from the files on disk and from captured log lines.
 */
#include "models/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/text_format.h"
#include "logging/log.h"
#include "models/conversations.h"
#include "models/derived.h"
#include "models/documents.h"
#include "models/test_util.h"
#include "tests/support/eventually.h"
#include "tests/support/plain_user.h"

namespace tolv::models {
namespace {

using testing::TempDir;

// Every schema object with its SQL, for before/after comparisons.
std::string SchemaDump(Session& s) {
  // Sorting by name makes two dumps equal whenever the same objects exist, regardless of the order
  // in which they were created.
  auto rows = s.QueryRows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
  std::string out;
  for (const Row& r : *rows)
    out += r.Text("type") + "|" + r.Text("name") + "|" + r.Text("sql") + "\n";
  return out;
}

std::vector<std::string> Columns(Session& s, std::string_view table) {
  std::vector<std::string> out;
  auto rows = s.QueryRows("SELECT name FROM pragma_table_info(?)", {table});
  for (const Row& r : *rows) out.push_back(r.Text("name"));
  return out;
}

// count(*) yields exactly one row even when nothing matches, so at(0) exists whenever the query
// succeeds. A failed query reads as "absent".
bool HasObject(Session& s, std::string_view type, std::string_view name) {
  auto r = s.QueryRows("SELECT count(*) AS n FROM sqlite_master WHERE type = ? AND name = ?",
                       {type, name});
  return r && r->at(0).Int("n") == 1;
}

// Builds a database file with raw SQLite, as an older version would have left it.
void RawSql(const std::string& path, const char* sql) {
  // This connection bypasses InitDB, so no migration runs and the custom tokenizer is not
  // registered; the SQL passed in can use only what SQLite itself provides.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  // sqlite3_exec allocates the message and the caller must free it; on success it stays null,
  // which sqlite3_free accepts.
  sqlite3_free(err);
  sqlite3_close(db);
}

// Checks the complete schema of a new vault, then opens the same files a second time and expects
// an identical dump, so migration must be a no-op on an up-to-date database.
TEST(InitDB, FreshVaultGetsFullSchemaAndReopenChangesNothing) {
  TempDir tmp;
  // Neither `v` nor `.tolv` exists yet, so the open has to create both levels.
  std::string dir = tmp.Join("v/.tolv");
  ASSERT_TRUE(InitDB(dir));
  EXPECT_TRUE(VaultDBOpen());
  EXPECT_EQ(access((dir + "/tolv.db").c_str(), F_OK), 0);
  std::string before;
  {
    // The session lives only in this block: it holds the connection exclusively and must be gone
    // before CloseDB below.
    auto s = *CurrentDB().Acquire();
    for (const char* t :
         {"documents", "doc_chunks", "conversations", "messages", "trash_docs", "image_captions",
          "topic_vectors", "synonym_map", "doc_links", "monthly_reports", "documents_fts",
          "documents_fts_data", "documents_fts_idx", "documents_fts_content",
          "documents_fts_docsize", "documents_fts_config"})
      EXPECT_TRUE(HasObject(s, "table", t)) << t;
    for (const char* i :
         {"idx_documents_rel_path", "idx_doc_chunks_doc_id", "idx_doc_chunks_chunk_hash",
          "idx_conversations_uuid", "idx_messages_conversation_id", "idx_messages_msg_uuid",
          "idx_image_captions_img_hash", "idx_synonym_map_canonical_key",
          "idx_doc_links_src_doc_id", "idx_doc_links_target_doc_id", "idx_monthly_reports_month"})
      EXPECT_TRUE(HasObject(s, "index", i)) << i;
    // origin 'c' selects indexes made by CREATE INDEX and leaves out those SQLite builds itself
    // for UNIQUE or PRIMARY KEY constraints. The column name is quoted because UNIQUE is a
    // keyword.
    auto unique = s.QueryRows(
        "SELECT name FROM pragma_index_list('documents') WHERE \"unique\" = 1 AND origin = 'c'");
    ASSERT_EQ(unique->size(), 1u);
    EXPECT_EQ(unique->at(0).Text("name"), "idx_documents_rel_path");
    // WAL mode is stored in the file, but busy_timeout and synchronous belong to one connection,
    // so they have to be read through the vault's own session and not through a second connection.
    EXPECT_EQ(s.QueryRows("PRAGMA journal_mode")->at(0).Text("journal_mode"), "wal");
    EXPECT_EQ(s.QueryRows("PRAGMA busy_timeout")->at(0).Int("timeout"), 5000);
    EXPECT_EQ(s.QueryRows("PRAGMA synchronous")->at(0).Int("synchronous"), 1);  // NORMAL
    EXPECT_EQ(Columns(s, "documents"),
              (std::vector<std::string>{"id", "title", "rel_path", "category", "file_size", "tags",
                                        "manual_tags", "summary", "content_hash", "meta_hash",
                                        "vec_hash", "created_at", "updated_at"}));
    auto fts = s.QueryRows("SELECT sql FROM sqlite_master WHERE name = 'documents_fts'");
    // SQLite stores the table's definition as it was written, so tabs and line breaks count in
    // this comparison. Changing only the layout of the statement makes it fail.
    EXPECT_EQ(fts->at(0).Text("sql"),
              "CREATE VIRTUAL TABLE documents_fts USING fts5(\n\t\ttitle,\n\t\tcontent,\n"
              "\t\ttags,\n\t\ttokenize='tolv_segmented remove_diacritics 2'\n\t)");
    before = SchemaDump(s);
  }
  CloseDB();
  EXPECT_FALSE(VaultDBOpen());

  // The capture starts after the first open, so the counts below concern the reopen alone.
  logging::Capture cap;
  ASSERT_TRUE(InitDB(dir));
  EXPECT_EQ(cap.Count(logging::Level::kWarn), 0u);
  EXPECT_EQ(cap.Count(logging::Level::kError), 0u);
  EXPECT_TRUE(cap.Contains("database initialized: " + base::QuoteText(dir + "/tolv.db")));
  {
    auto s = *CurrentDB().Acquire();
    EXPECT_EQ(SchemaDump(s), before);
  }
  CloseDB();
}

// Starts from tables that lack columns, plus one table the schema check of a new vault does not
// list, and expects the migration to add what is missing without dropping or rewriting anything.
TEST(InitDB, OlderDatabaseGainsColumnsAndIndexesAndKeepsEverything) {
  TempDir tmp;
  std::string dir = tmp.Join(".tolv");
  std::filesystem::create_directories(dir);
  RawSql(dir + "/tolv.db",
         "CREATE TABLE conversations (id integer PRIMARY KEY AUTOINCREMENT, title text, "
         "created_at datetime, updated_at datetime, deleted_at datetime, topics text);"
         "CREATE INDEX idx_conversations_deleted_at ON conversations(deleted_at);"
         "INSERT INTO conversations(title, updated_at) VALUES ('old chat', '2024-01-02 "
         "03:04:05+08:00');"
         "CREATE TABLE dir_orders (parent text PRIMARY KEY, names text);"
         "INSERT INTO dir_orders VALUES ('personal/post', '[\"a.md\"]');"
         "CREATE TABLE messages (id integer PRIMARY KEY AUTOINCREMENT, content text);"
         "INSERT INTO messages(content) VALUES ('hi');");
  logging::Capture cap;
  auto st = InitDB(dir);
  ASSERT_TRUE(st) << st.error().message();
  {
    auto s = *CurrentDB().Acquire();
    auto cols = Columns(s, "conversations");
    // Guards the iterator range below, which would run past the end if an old column had been
    // lost.
    ASSERT_GE(cols.size(), 6u);
    // Old columns first, missing ones appended in declared order.
    EXPECT_EQ(std::vector<std::string>(cols.begin(), cols.begin() + 6),
              (std::vector<std::string>{"id", "title", "created_at", "updated_at", "deleted_at",
                                        "topics"}));
    EXPECT_EQ(cols[6], "uuid");
    EXPECT_EQ(cols[7], "content_hash");
    EXPECT_TRUE(HasObject(s, "index", "idx_conversations_uuid"));
    EXPECT_TRUE(HasObject(s, "index", "idx_conversations_deleted_at"));
    EXPECT_TRUE(HasObject(s, "table", "dir_orders"));
    EXPECT_EQ(s.QueryRows("SELECT count(*) AS n FROM dir_orders")->at(0).Int("n"), 1);
    // A NOT NULL column added to a table with rows gets the zero value.
    auto msg = s.QueryRows("SELECT content, conversation_id, role FROM messages");
    ASSERT_EQ(msg->size(), 1u);
    // The old row was inserted with content only, so the 0 and "user" read here can come only from
    // the defaults of the added columns.
    EXPECT_EQ(msg->at(0).Text("content"), "hi");
    EXPECT_EQ(msg->at(0).Int("conversation_id"), 0);
    EXPECT_EQ(msg->at(0).Text("role"), "user");
    auto conv = FirstRow<Conversation>(s, "title = ?", {"old chat"});
    ASSERT_TRUE(conv);
    // The stored +08:00 offset must survive reading; the text is not converted to UTC.
    EXPECT_EQ(conv->updated_at.Format(), "2024-01-02 03:04:05+08:00");
    EXPECT_EQ(conv->content_hash, "");
    EXPECT_EQ(cap.Count(logging::Level::kWarn), 0u);
  }
  CloseDB();
}

// Counts matching INFO lines, not occurrences: each comparison adds 0 or 1, so a line holding the
// needle twice still counts once.
size_t CountInfo(const logging::Capture& cap, std::string_view needle) {
  size_t n = 0;
  for (const auto& l : cap.Lines())
    n += l.level == logging::Level::kInfo && l.message.find(needle) != std::string::npos;
  return n;
}

// A full-text table of an older build splits no Chinese words: the open rebuilds it from its
// own rows, once, and Chinese words inside longer text are found afterwards.
TEST(InitDB, FullTextTableOfTheOldTokenizerIsRebuiltOnce) {
  TempDir tmp;
  std::string dir = tmp.Join(".tolv");
  std::filesystem::create_directories(dir);
  // The rowids 7 and 9 are deliberately not 1 and 2: a rebuild that renumbered the rows would
  // still find the text but return other ids below.
  RawSql(dir + "/tolv.db",
         "CREATE VIRTUAL TABLE documents_fts USING fts5(title, content, tags, "
         "tokenize='unicode61 remove_diacritics 2');"
         "INSERT INTO documents_fts(rowid, title, content, tags) VALUES "
         "(7, 'Plan', '我们的项目管理系统上线了', 'work'),"
         "(9, 'Café', 'plain english words', '');");
  {
    logging::Capture cap;
    auto st = InitDB(dir);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(cap.Count(logging::Level::kWarn), 0u);
    EXPECT_EQ(CountInfo(cap, "rebuilt the full-text table"), 1u);
    auto s = *CurrentDB().Acquire();
    auto sql = s.QueryRows("SELECT sql FROM sqlite_master WHERE name = 'documents_fts'");
    EXPECT_NE(sql->at(0).Text("sql").find("tolv_segmented"), std::string::npos);
    EXPECT_FALSE(HasObject(s, "table", "documents_fts_old"));
    // Row 7 can match only through the Chinese phrase, which sits inside a longer run without
    // spaces; unicode61 would index that run as a single word. Row 9 matches through "cafe", which
    // needs the accent of "Café" removed, and through "english".
    auto rows = s.QueryRows(
        "SELECT rowid AS id FROM documents_fts WHERE documents_fts MATCH ? ORDER BY rowid",
        {"\"管理系统\" OR cafe OR english"});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0).Int("id"), 7);
    EXPECT_EQ(rows->at(1).Int("id"), 9);
  }
  CloseDB();
  // The stored definition now names the new tokenizer, so a second open must find nothing to
  // rebuild.
  logging::Capture again;
  ASSERT_TRUE(InitDB(dir));
  EXPECT_EQ(CountInfo(again, "rebuilt the full-text table"), 0u);
  CloseDB();
}

// A regular file stands where a parent folder is needed, so creating `.tolv` beneath it fails
// whatever the user's permissions are.
TEST(InitDB, UnusableFolderIsTheCreateDirectoryError) {
  TempDir tmp;
  testing::WriteFile(tmp.Join("file"), "x");
  auto st = InitDB(tmp.Join("file/.tolv"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("创建数据库目录失败: ")) << st.error().message();
  EXPECT_FALSE(VaultDBOpen());
}

// Binary mode keeps the bytes exact for before/after comparisons. A file that cannot be opened
// reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files in `dir` named like a kept-aside database, sorted.
std::vector<std::string> KeptAside(const std::string& dir) {
  // Leaves out the -wal and -shm siblings so that one damaged database counts as one entry, and
  // sorts because directory iteration has no defined order.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("tolv.db.corrupt-") && !name.ends_with("-wal") && !name.ends_with("-shm"))
      out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A real index with enough documents to span many pages, closed cleanly (no -wal left).
void WriteIndexWithDocs(const std::string& dir, int count) {
  // A failed ASSERT returns from this helper only, not from the test; callers that need to stop
  // must look at HasFatalFailure themselves.
  ASSERT_TRUE(InitDB(dir));
  for (int i = 0; i < count; ++i) {
    // Each title carries 600 repeated letters, so 300 documents hold at least 180,000 bytes of
    // titles alone and halving the file is certain to cut into stored pages.
    Document d{
        .title = fmt::format("doc {} {}", i, std::string(600, static_cast<char>('a' + i % 26))),
        .rel_path = fmt::format("personal/post/d{}.md", i)};
    ASSERT_TRUE(UpsertDoc(CurrentDB(), d));
  }
  // Closing moves the write-ahead log into the main file, so a test that then truncates or copies
  // tolv.db works on all of the data.
  CloseDB();
}

// The metadata folder of a second vault beside the one at `dir`.
std::string OtherDir(const std::string& dir) {
  // Goes up two levels from the metadata folder: `<tmp>/v/.tolv` gives `<tmp>/other/.tolv`. The
  // test below joins the same path by hand to find the second vault, so the two must stay in step.
  return (std::filesystem::path(dir).parent_path().parent_path() / "other/.tolv").string();
}

// Table-driven: each case prepares something at the database path, the state is recorded, InitDB
// runs, and `want` decides which checks apply. Accepted cases must all end with a database that
// takes a write; refused ones must leave nothing open.
TEST(InitDB, DamagedDatabaseIsKeptAsideAndReplacedOrRefusedWithOneError) {
  // kRebuilt expects the old file kept aside and an empty database in its place; kReopened expects
  // the documents still there; kFresh expects a new database with nothing kept aside; kUnusable
  // expects the open to fail.
  enum class Want { kRebuilt, kReopened, kFresh, kUnusable };
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> damage;
    Want want;
  };
  const std::vector<Case> cases = {
      {"garbage bytes",
       [](const std::string& dir) { testing::WriteFile(dir + "/tolv.db", std::string(8192, 'z')); },
       Want::kRebuilt},
      {"garbage with wal and shm",
       [](const std::string& dir) {
         // All three files get recognisable content, so the test can later tell that each sibling
         // was renamed along with the database and not deleted or rewritten.
         testing::WriteFile(dir + "/tolv.db", std::string(4096, '\x7f'));
         testing::WriteFile(dir + "/tolv.db-wal", "wal bytes");
         testing::WriteFile(dir + "/tolv.db-shm", "shm bytes");
       },
       Want::kRebuilt},
      {"truncated to half",
       [](const std::string& dir) {
         // Halving leaves the start of the file intact, so it still looks like a database; the
         // damage shows only because pages the header counts are gone.
         WriteIndexWithDocs(dir, 300);
         std::string path = dir + "/tolv.db";
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
       },
       Want::kRebuilt},
      {"healthy", [](const std::string& dir) { WriteIndexWithDocs(dir, 3); }, Want::kReopened},
      {"empty file", [](const std::string& dir) { testing::WriteFile(dir + "/tolv.db", ""); },
       Want::kFresh},
      {"folder at the path",
       [](const std::string& dir) { std::filesystem::create_directories(dir + "/tolv.db/x"); },
       Want::kUnusable},
      {"fifo",
       [](const std::string& dir) {
         // A plain open of a FIFO for reading blocks until a writer appears, so an InitDB that
         // opened it that way would hang here and not fail.
         std::filesystem::create_directories(dir);
         ASSERT_EQ(mkfifo((dir + "/tolv.db").c_str(), 0600), 0);
       },
       Want::kUnusable},
      {"link to a database elsewhere",
       [](const std::string& dir) {
         std::string other = OtherDir(dir);
         WriteIndexWithDocs(other, 3);
         std::filesystem::create_directories(dir);
         std::filesystem::create_symlink(other + "/tolv.db", dir + "/tolv.db");
       },
       Want::kUnusable},
      {"linked metadata folder",
       [](const std::string& dir) {
         std::string other = OtherDir(dir);
         WriteIndexWithDocs(other, 3);
         // Only the parent is created, because `.tolv` itself has to be the link. In this case
         // tolv.db is an ordinary file and only its folder gives the link away.
         std::filesystem::create_directories(std::filesystem::path(dir).parent_path());
         std::filesystem::create_directory_symlink(other, dir);
       },
       Want::kUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string dir = tmp.Join("v/.tolv");
    c.damage(dir);
    // An ASSERT that fails inside the damage function returns from that function alone; without
    // this check the case would go on with a half-prepared folder.
    if (::testing::Test::HasFatalFailure()) return;
    struct stat before_st;
    // lstat judges the link itself and not its target, and its success also proves that the
    // preparation left something at the path.
    ASSERT_EQ(lstat((dir + "/tolv.db").c_str(), &before_st), 0);
    const bool regular = S_ISREG(before_st.st_mode);
    // Only regular files are read: reading the FIFO would block and a folder has no bytes to
    // compare.
    const std::string before = regular ? ReadAll(dir + "/tolv.db") : "";
    const std::string other = tmp.Join("other/.tolv/tolv.db");
    // Stays empty except in the two link cases, where it holds the other vault's bytes from before
    // the open.
    const std::string other_before =
        std::filesystem::exists(other) ? ReadAll(other) : std::string();

    // Started after the preparation, because WriteIndexWithDocs runs InitDB too and its lines
    // would otherwise be counted.
    logging::Capture cap;
    auto st = InitDB(dir);
    if (c.want == Want::kUnusable) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(Is(st.error(), kErrDbUnusable)) << st.error().message();
      EXPECT_TRUE(st.error().message().starts_with("打开数据库失败: ")) << st.error().message();
      EXPECT_FALSE(VaultDBOpen());
      // In the linked-folder case this path leads into the other vault, so a log file here would
      // show that its database had been opened.
      EXPECT_FALSE(std::filesystem::exists(tmp.Join("v/.tolv/tolv.db-wal")));
      if (!other_before.empty()) {
        EXPECT_EQ(ReadAll(other), other_before);  // never followed
      }
      CloseDB();
      continue;
    }
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_TRUE(VaultDBOpen());
    std::vector<std::string> kept = KeptAside(dir);
    if (c.want == Want::kRebuilt) {
      ASSERT_EQ(kept.size(), 1u);
      // Byte equality shows that the damaged file was moved aside untouched, leaving everything in
      // it available for recovery.
      EXPECT_EQ(ReadAll(dir + "/" + kept[0]), before);
      EXPECT_EQ(cap.Count(logging::Level::kWarn), 1u);
      EXPECT_TRUE(cap.Contains(kept[0]));
      // Wraps one side in std::string so that the text is compared and not two pointers.
      if (c.name == std::string("garbage with wal and shm")) {
        EXPECT_EQ(ReadAll(dir + "/" + kept[0] + "-wal"), "wal bytes");
        EXPECT_EQ(ReadAll(dir + "/" + kept[0] + "-shm"), "shm bytes");
      }
      // A new, empty index that the reconciliation fills again.
      EXPECT_TRUE(
          Is(FindDocByPath(CurrentDB(), "personal/post/d0.md").error(), base::kErrNotFound));
    } else {
      // A zero-length file is a valid empty database to SQLite, so kFresh takes this branch
      // together with kReopened: no rename and no warning.
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(cap.Count(logging::Level::kWarn), 0u);
    }
    if (c.want == Want::kReopened) {
      EXPECT_TRUE(FindDocByPath(CurrentDB(), "personal/post/d0.md"));
    }
    // Accepting a write proves that the database is usable, beyond having opened without an error.
    Document d{.title = "new", .rel_path = "personal/post/new.md"};
    EXPECT_TRUE(UpsertDoc(CurrentDB(), d));
    CloseDB();
  }
}

// Missing write permission must not be mistaken for damage: the open fails, nothing is renamed and
// nothing is warned about.
TEST(InitDB, ReadOnlyDatabaseFailsTheOpenWithOneError) {
  TempDir tmp;
  const std::string dir = tmp.Join("v/.tolv");
  WriteIndexWithDocs(dir, 3);
  for (const char* target : {"file", "folder"}) {
    SCOPED_TRACE(target);
    const std::string path = target == std::string("file") ? dir + "/tolv.db" : dir;
    // The folder case matters on its own because WAL mode creates -wal and -shm beside the
    // database, so a writable file in a folder without write permission still cannot be used.
    const mode_t mode = target == std::string("file") ? 0444 : 0555;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    logging::Capture cap;
    Status st = Ok();
    // Permission bits do not stop root, so the open goes through AsPlainUser to make them count.
    testing::AsPlainUser([&] { st = InitDB(dir); });
    // Restored before the checks, since a failing ASSERT returns at once and would leave the
    // temporary folder without write permission.
    chmod(path.c_str(), target == std::string("file") ? 0644 : 0755);
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), kErrDbReadOnly)) << st.error().message();
    EXPECT_FALSE(VaultDBOpen());
    EXPECT_EQ(cap.Count(logging::Level::kWarn), 0u);
    EXPECT_TRUE(KeptAside(dir).empty());
    CloseDB();
  }
}

// Follows handles across a switch, a close and a reopen. The document a.md exists only in the
// first vault, so finding it through the second vault's handle can only mean that the handle
// reached the wrong database.
TEST(VaultDBHandle, ClosedOrSupersededHandleFailsAndNeverReachesTheNewVault) {
  TempDir tmp;
  ASSERT_TRUE(InitDB(tmp.Join("a/.tolv")));
  VaultDB a = CurrentDB();
  Document d{.title = "in a", .rel_path = "personal/post/a.md"};
  ASSERT_TRUE(UpsertDoc(a, d));

  // Switch without an explicit close: the old handle is closed by the new open.
  ASSERT_TRUE(InitDB(tmp.Join("b/.tolv")));
  VaultDB b = CurrentDB();
  EXPECT_FALSE(a.IsOpen());
  Document late{.title = "late", .rel_path = "personal/post/late.md"};
  // Tries a write through the superseded handle; the lookups through `b` then confirm that neither
  // this document nor the earlier one ended up in the new vault.
  auto r = UpsertDoc(a, late);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kErrVaultNotOpen));
  EXPECT_EQ(r.error().message(), "尚未打开资料库");
  EXPECT_TRUE(Is(FindDocByPath(b, "personal/post/late.md").error(), base::kErrNotFound));
  EXPECT_TRUE(Is(FindDocByPath(b, "personal/post/a.md").error(), base::kErrNotFound));

  // Background work holding the handle of b sees the close, not the next vault.
  std::atomic<bool> stop{false};
  std::atomic<int> not_open{0}, other{0};
  // Polls through `b` during the close and the next open. A plain not-found, normal while `b` is
  // open, counts in neither total; only not-open and a hit are recorded.
  std::jthread worker([&] {
    while (!stop) {
      auto got = FindDocByPath(b, "personal/post/a.md");
      if (!got && Is(got.error(), kErrVaultNotOpen)) {
        ++not_open;
      } else if (got) {
        ++other;  // found a document of another vault
      }
    }
  });
  // The first pause lets the worker query while `b` is open; the one after the reopen gives it
  // time to query while another vault is current.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  CloseDB();
  // Reopens the vault that does hold a.md, so a lookup sent to the wrong connection would succeed
  // and be counted.
  ASSERT_TRUE(InitDB(tmp.Join("a/.tolv")));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  worker.join();
  EXPECT_GT(not_open.load(), 0);
  EXPECT_EQ(other.load(), 0);
  // Confirms that the document really was there to be found, without which the zero count of wrong
  // hits would prove nothing.
  EXPECT_TRUE(FindDocByPath(CurrentDB(), "personal/post/a.md"));

  CloseDB();
  // The vault of `a` has been opened again since the switch, but that made a new connection; the
  // old handle stays closed.
  auto inv = InvalidateAllVectors(a);
  EXPECT_TRUE(Is(inv.error(), kErrVaultNotOpen));
  EXPECT_TRUE(Is(VaultDB().Acquire().error(), kErrVaultNotOpen));
}

TEST(InitDB, TheVaultDatabaseCheckpointsInTheBackgroundAndClosesWithoutALog) {
  TempDir tmp;
  const std::string dir = tmp.Join("v/.tolv");
  ASSERT_TRUE(InitDB(dir));
  VaultDB db = CurrentDB();
  {
    // The full-text index leaves its merges to the checkpointer's idle time.
    auto s = db.Acquire();
    ASSERT_TRUE(s);
    auto rows = s->QueryRows("SELECT v FROM documents_fts_config WHERE k = 'automerge'");
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(rows->at(0).Int("v"), 0);
  }
  Document d{.title = "a", .rel_path = "personal/post/a.md"};
  ASSERT_TRUE(UpsertDoc(db, d));
  // Nothing commits after the write, so the idle pass empties the log.
  EXPECT_TRUE(testing::Eventually([&] { return db.Checkpoints().truncate > 0; }));
  struct stat st;
  // The log file still exists while the vault is open; a truncating checkpoint cuts it to zero
  // bytes and does not delete it.
  ASSERT_EQ(stat((dir + "/tolv.db-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ASSERT_TRUE(UpsertDoc(db, d));
  CloseDB();
  // SQLite removes the -wal file when the last connection closes, so its absence also shows that
  // the checkpointer's own connection is gone.
  EXPECT_NE(stat((dir + "/tolv.db-wal").c_str(), &st), 0);
  ASSERT_TRUE(InitDB(dir));
  EXPECT_TRUE(FindDocByPath(CurrentDB(), "personal/post/a.md"));
  CloseDB();
}

TEST(InitDB, IdleTimeFoldsAFewFullTextSegmentsIntoOne) {
  // Three saves leave three segments on one level, fewer than the four that a merge waits for
  // by default; left so, the segments a first index leaves would be merged inside a later
  // save's commit once enough small ones pile up on their level.
  TempDir tmp;
  ASSERT_TRUE(InitDB(tmp.Join("v/.tolv")));
  VaultDB db = CurrentDB();
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(SyncFTS(db, i, "t", "river stone " + std::to_string(i), ""));
  EXPECT_TRUE(testing::Eventually([&] { return db.Checkpoints().truncate > 0; }));
  auto s = db.Acquire();
  ASSERT_TRUE(s);
  // Rows of the index table carry the id of their segment, so the distinct ids give the number of
  // segments: three after the saves, one once merged.
  auto segments = s->QueryRows("SELECT count(DISTINCT segid) AS n FROM documents_fts_idx");
  ASSERT_TRUE(segments);
  EXPECT_EQ(segments->at(0).Int("n"), 1);
  auto found = s->QueryRows("SELECT count(*) AS n FROM documents_fts WHERE documents_fts MATCH ?",
                            {"stone"});
  ASSERT_TRUE(found);
  // The merge must not lose entries: all three rows still match the word they share.
  EXPECT_EQ(found->at(0).Int("n"), 3);
  // Overwriting the result drops the session it holds, which frees the connection before CloseDB.
  s = Fail(Error("released"));
  CloseDB();
}

class TransactionTest : public DbTest {};

TEST_F(TransactionTest, AWriteAfterAReadIsNotLostToAnotherConnectionsCommit) {
  // The background merges write through a connection of their own: a transaction that reads
  // first must still be able to write once the other connection has committed meanwhile.
  Sql("CREATE TABLE scratch(x INTEGER)");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2((DbDir() + "/tolv.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  // Starts at a value that is not SQLITE_BUSY, so the check below also fails if the function
  // returns before the other connection has tried to write.
  int other_rc = -1;
  // In WAL mode a mere reader does not block a writer, so the refusal of the other connection
  // shows that the transaction held the write lock before its first read. Had the other insert
  // been committed after that read, SQLite would refuse this transaction's own insert because its
  // snapshot was out of date.
  auto st = db_.Transaction([&](Session& s) -> Status {
    if (auto r = s.QueryRows("SELECT count(*) AS n FROM scratch"); !r) return Fail(r.error());
    other_rc = sqlite3_exec(other, "INSERT INTO scratch VALUES(2)", nullptr, nullptr, nullptr);
    return s.ExecScript("INSERT INTO scratch VALUES(1)");
  });
  EXPECT_TRUE(st) << st.error().message();
  // The other writer waited (refused here, with no busy timeout) instead of going first.
  EXPECT_EQ(other_rc, SQLITE_BUSY);
  // Only 1 is present: the refused insert of 2 left nothing behind.
  EXPECT_EQ(Rows("SELECT group_concat(x) AS v FROM scratch").at(0).Text("v"), "1");
  sqlite3_close(other);
}

class QueryLogging : public DbTest {};

// SQL function that sleeps for its argument in milliseconds, which lets a test set how long a
// statement takes.
void SleepFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::this_thread::sleep_for(std::chrono::milliseconds(sqlite3_value_int(argv[0])));
  sqlite3_result_int(ctx, 1);
}

TEST_F(QueryLogging, SlowStatementWarnsWithoutSqlAndFailuresLogErrorsButNotFoundIsSilent) {
  {
    auto s = S();
    // A function registered this way belongs to the connection, so it stays available to the later
    // sessions of this test, which share that connection.
    ASSERT_EQ(sqlite3_create_function(s.native(), "pause_ms", 1, SQLITE_UTF8, nullptr, SleepFn,
                                      nullptr, nullptr),
              SQLITE_OK);
  }
  logging::Capture cap;
  {
    auto s = S();
    ASSERT_TRUE(s.QueryRows("SELECT pause_ms(20) AS secret_column"));
  }
  EXPECT_EQ(cap.Count(logging::Level::kWarn), 0u);
  {
    auto s = S();
    // 260 ms is well above the 200 ms limit and leaves 40 ms of slack before the elapsed time
    // would stop beginning with a 2. The alias secret_column is there to be searched for in the
    // log line.
    ASSERT_TRUE(s.QueryRows("SELECT pause_ms(260) AS secret_column"));
  }
  auto lines = cap.Lines();
  ASSERT_EQ(cap.Count(logging::Level::kWarn), 1u);
  std::string warn;
  for (auto& l : lines)
    if (l.level == logging::Level::kWarn) warn = l.message;
  // "[database] slow query (elapsed=2xx[.fraction]ms)"
  const std::string head = "[database] slow query (elapsed=2";
  ASSERT_TRUE(warn.starts_with(head) && warn.ends_with("ms)")) << warn;
  // The leading 2 belongs to `head` and the last three characters are "ms)". From
  // "elapsed=263.5ms)" this leaves "63.5"; two digits followed by the end or a point mean a value
  // from 200 to 299.
  std::string number = warn.substr(head.size(), warn.size() - head.size() - 3);
  EXPECT_TRUE(number.size() >= 2 && isdigit(number[0]) && isdigit(number[1]) &&
              (number.size() == 2 || number[2] == '.'))
      << warn;
  EXPECT_EQ(warn.find("secret_column"), std::string::npos);

  EXPECT_TRUE(Is(FindDocByPath(db_, "nope.md").error(), base::kErrNotFound));
  EXPECT_EQ(cap.Count(logging::Level::kError), 0u);

  {
    auto s = S();
    EXPECT_FALSE(s.QueryRows("SELECT secret_column FROM missing_table"));
  }
  ASSERT_EQ(cap.Count(logging::Level::kError), 1u);
  for (auto& l : cap.Lines()) {
    if (l.level != logging::Level::kError) continue;
    EXPECT_TRUE(l.message.starts_with("[database] query failed (elapsed=")) << l.message;
    // SQLite's own reason may be logged and helps to find the cause; the statement itself must not
    // appear.
    EXPECT_NE(l.message.find("no such table: missing_table"), std::string::npos);
    EXPECT_EQ(l.message.find("SELECT"), std::string::npos);
  }
}

TEST(DbLoggerModes, LevelsGateTheLines) {
  // Trace measures from the start time it is given, so dating the start back by 300 or 150 ms
  // produces a slow or a quick statement without sleeping.
  auto slow = std::chrono::steady_clock::now() - std::chrono::milliseconds(300);
  auto quick = std::chrono::steady_clock::now() - std::chrono::milliseconds(150);
  Error boom("boom");
  struct Case {
    DbLogLevel level;
    size_t errors, warns;
  } cases[] = {{DbLogLevel::kSilent, 0, 0},
               {DbLogLevel::kError, 1, 0},
               {DbLogLevel::kWarn, 1, 1},
               {DbLogLevel::kInfo, 1, 1}};
  for (const Case& c : cases) {
    logging::Capture cap;
    DbLogger base;
    DbLogger l = base.LogMode(c.level);
    // LogMode returns a copy, so the base logger must still be at 3, the value of kWarn.
    EXPECT_EQ(base.mode(), 3);
    l.Trace(slow, &boom);    // failure only: never also "slow"
    l.Trace(slow, nullptr);  // slow
    l.Trace(quick, nullptr);
    Error nf = RecordNotFound();
    // Were not-found treated as a failure, the error count at kError and above would be 2 and not
    // 1.
    l.Trace(quick, &nf);
    EXPECT_EQ(cap.Count(logging::Level::kError), c.errors) << static_cast<int>(c.level);
    EXPECT_EQ(cap.Count(logging::Level::kWarn), c.warns) << static_cast<int>(c.level);
  }
}

TEST(DbTime, FormatParseAndDurations) {
  // 1700000000 is 22:13:20 UTC on 14 November 2023, so an offset of +8 hours shows 06:13:20 on the
  // 15th and -5:30 shows 16:43:20 on the 14th. The second argument is nanoseconds: 120000000
  // prints as .12, and 0 prints no fraction.
  struct Case {
    Time t;
    std::string text;
  } cases[] = {
      {Time(), "0001-01-01 00:00:00+00:00"},
      {Time::FromUnix(1700000000, 0, 8 * 3600), "2023-11-15 06:13:20+08:00"},
      {Time::FromUnix(1700000000, 120000000, 8 * 3600), "2023-11-15 06:13:20.12+08:00"},
      {Time::FromUnix(1700000000, 1, -(5 * 3600 + 30 * 60)), "2023-11-14 16:43:20.000000001-05:30"},
      {Time::FromUnix(-86400, 0, 0), "1969-12-31 00:00:00+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.Format(), c.text);
    Time back = Time::Parse(c.text);
    EXPECT_EQ(back, c.t) << c.text;
    // Checked apart from equality, so that a parse which kept the instant but lost the offset
    // would be noticed.
    EXPECT_EQ(back.OffsetSec(), c.t.OffsetSec()) << c.text;
  }
  EXPECT_TRUE(Time().IsZero());
  // The T separator and Z are accepted too. 06:13:20 UTC is 28800 seconds after 1700000000, hence
  // 1700028800.
  EXPECT_EQ(Time::Parse("2023-11-15T06:13:20Z"), Time::FromUnix(1700028800, 0, 0));
  // Unreadable text gives the zero time and not an error, so callers have to test IsZero.
  EXPECT_TRUE(Time::Parse("garbage").IsZero());
  EXPECT_EQ(Time::FromUnix(1700000000, 5000, 0).Rfc3339(), "2023-11-14T22:13:20.000005Z");

  // "YYYY-MM-DD HH:MM:SS[.digits without trailing 0]+HH:MM"
  for (int i = 0; i < 20; ++i) {
    // Repeated because the fraction differs from call to call, and its length with it.
    std::string now = Time::Now().Format();
    std::string shape = now;
    for (char& ch : shape)
      if (isdigit(static_cast<unsigned char>(ch))) ch = 'd';
    std::string off = shape.substr(shape.size() - 6);
    EXPECT_TRUE(off == "+dd:dd" || off == "-dd:dd") << now;
    EXPECT_EQ(shape.substr(0, 19), "dddd-dd-dd dd:dd:dd") << now;
    // The date and time take 19 characters and the offset 6, so what lies between is the fraction:
    // a text of 28 characters leaves 3, such as ".12".
    std::string frac = now.substr(19, now.size() - 25);
    if (!frac.empty()) {
      EXPECT_EQ(frac[0], '.') << now;
      // A point plus one to nine digits gives a length of 2 to 10; a final zero would mean that
      // the fraction had not been trimmed.
      EXPECT_TRUE(frac.size() >= 2 && frac.size() <= 10 && frac.back() != '0') << now;
    }
  }
}

}  // namespace
}  // namespace tolv::models
