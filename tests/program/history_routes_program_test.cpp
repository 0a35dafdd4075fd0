// The trash, version and local-history routes of `tolv server`, on a vault whose trash records,
// trashed files and local-history entries are laid down before the server starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json_util.h"
#include "history/store.h"
#include "tests/program/sqlite_probe.h"
#include "tests/support/http_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Drives the trash, version and local-history routes over HTTP and checks the replies against the
// vault's files and its trash table. The fixture's tests share one server and one vault: a first
// run creates the database, records and history entries are planted while no server runs, and a
// second run then serves the tests. Changes made by one test therefore stay for the next, so most
// steps work on a planted record or entry of their own. A last test starts its own server on a
// vault without history.
constexpr char kNote[] = "personal/post/note.md";
constexpr char kOther[] = "personal/post/other.md";
// Used in four places that must agree: the trash file's name after its "106_" prefix, the row's
// rel_path, the row's trash_name, and the file expected after the restore.
constexpr char kChatName[] = "0194a1b2-0000-7000-8000-000000000001.chat.json";
// Both the note's starting text and what the saved version must hold, so a restore can be checked
// by comparing the file with it.
constexpr char kNoteV1[] = "# Note\n\nfirst words\n";
constexpr char kConflictBody[] = "# Note\n\nwritten on this device before the conflict\n";
// Bytes a browser would run as a page, were they served with a sniffed page type.
constexpr char kPageBytes[] = "<!DOCTYPE html><html><body><script>alert(1)</script></body></html>";
constexpr char kSvgBytes[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
// Holds zero bytes, so building a string from the bare pointer would stop after the first 8 bytes.
// Prepare passes the length 16 instead, which takes in everything up to the final "IHDR".
constexpr char kPngBytes[] = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR";

const std::vector<std::string> kEnglish = {"Accept-Language: en-US"};

// Returns as soon as the process object exists; the caller must call WaitForServingPort before
// sending requests. Prepare calls this twice with the same directory, so the second run finds the
// configuration and vault the first one left.
std::unique_ptr<ProgramUnderTest> StartServer(const TempDir& dir, const std::string& vault) {
  fs::create_directories(dir.Join("work"));
  return std::make_unique<ProgramUnderTest>(
      TolvBinary(), std::vector<std::string>{"server", "--vault", vault, "--port", "0"},
      std::map<std::string, std::string>{{"TOLV_CONFIG_HOME", dir.Join("cfg")},
                                         {"HOME", dir.Join("home")},
                                         {"XDG_CONFIG_HOME", dir.Join("home/.config")},
                                         {"XDG_CACHE_HOME", dir.Join("home/.cache")},
                                         {"LANG", "C.UTF-8"},
                                         {"LC_ALL", ""},
                                         {"LC_MESSAGES", ""},
                                         {"TOLV_VAULT", ""}},
      dir.Join("work"));
}

// A body that does not parse gives a default Json, so Keys and ErrorText can take the result
// without a check of their own.
base::Json Body(const HttpReply& r) {
  auto parsed = base::ParseJson(r.body);
  return parsed ? *parsed : base::Json();
}

// When there is no error string the whole body is returned inside a marker. It matches none of the
// expected texts, and the failure message then shows what the server really sent.
std::string ErrorText(const HttpReply& r) {
  base::Json j = Body(r);
  return j.is_object() && j.contains("error") && j["error"].is_string()
             ? j["error"].get<std::string>()
             : "<no error in " + r.body + ">";
}

// Runs statements on the vault database while no server holds it; the error text, or "".
std::string Exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  // SQLite usually hands back a handle even when opening fails, so it is closed on this path too;
  // closing a null handle does nothing.
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + db_path;
  }
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // The text is copied into a std::string before sqlite3_free releases the buffer SQLite allocated
  // for it. Freeing a null err is allowed, so success needs no separate branch.
  std::string msg = rc == SQLITE_OK ? "" : (err ? err : "failed");
  sqlite3_free(err);
  sqlite3_close(db);
  return msg;
}

class HistoryRoutesProgram : public ::testing::Test {
 protected:
  // A failure here is kept and reported by every test: an assertion in SetUpTestSuite would
  // only mark them skipped.
  static void SetUpTestSuite() { setup_error_ = new std::string(Prepare()); }
  // Returns the first problem as text, or "" when everything is in place. The order matters: the
  // first run must make the database before rows can be inserted, and the trash files, rows and
  // history entries must be there before the second run starts. On an early return the later
  // pointers stay null, which TearDownTestSuite allows for.
  static std::string Prepare() {
    dir_ = new TempDir();
    vault_ = dir_->Join("vault");
    WriteFile(vault_ + "/" + kNote, kNoteV1);
    WriteFile(vault_ + "/" + kOther, "# Other\n");
    WriteFile(vault_ + "/personal/attachments/2026/page.html", kPageBytes);
    WriteFile(vault_ + "/personal/attachments/2026/icon.svg", kSvgBytes);
    WriteFile(vault_ + "/personal/attachments/2026/dot.png", std::string(kPngBytes, 16));
    {
      // A first run creates the database; the records are added while nothing holds it.
      auto first = StartServer(*dir_, vault_);
      // A port of 0 or less means the server never came up. The enclosing block destroys this
      // first process object before Exec opens the database.
      if (first->WaitForServingPort() <= 0) return "first start: " + first->Stderr();
      first->Signal(SIGTERM);
      // Only the database it made matters here, not how the process ended.
      if (int status = first->Wait(seconds(10)); status != 0 && status != 128 + SIGTERM)
        return "first stop: status " + std::to_string(status) + " " + first->Stderr();
    }
    WriteFile(vault_ + "/.trash/100_kept.md", "# Kept\n\nfrom the trash\n");
    // Row 2 below names this file as its trash copy. With the file gone again, the listing test
    // has a record whose copy is missing.
    WriteFile(vault_ + "/.trash/101_lost.md", "# Lost\n");
    fs::remove(vault_ + "/.trash/101_lost.md");  // removed from the trash by hand
    WriteFile(vault_ + "/.trash/102_plan.sheet.json", "{\"sheets\":[]}\n");
    WriteFile(vault_ + "/.trash/103_board.excalidraw.json", "{\"elements\":[]}\n");
    WriteFile(vault_ + "/.trash/104_purged.md", "# Purged\n");
    WriteFile(vault_ + "/.trash/105_keep.md", "# Keep me\n");
    WriteFile(vault_ + "/.trash/106_" + kChatName,
              "{\"id\":\"c1\",\"title\":\"Chat\",\"messages\":[]}\n");
    // Each row's trash_name must match a file written above. The deletion dates rise with the ids,
    // one day apart from 1 to 7 December, so a listing with the newest first puts id 6 ahead of id
    // 1. Ids 1, 3 and 7 are there to be restored, 5 to be purged, and 4 and 6 to survive refused
    // requests.
    std::string planted = Exec(
        vault_ + "/.tolv/tolv.db",
        "INSERT INTO trash_docs (id, kind, title, rel_path, trash_name, file_size, deleted_at) "
        "VALUES "
        "(1, 'doc', 'Kept', 'personal/post/kept.md', '100_kept.md', 24, "
        "'2026-12-01 10:00:00+00:00'),"
        "(2, 'doc', 'Lost', 'personal/post/lost.md', '101_lost.md', 7, "
        "'2026-12-02 10:00:00+00:00'),"
        "(3, 'sheet', 'plan', 'personal/sheet/plan.sheet.json', '102_plan.sheet.json', 14, "
        "'2026-12-03 10:00:00+00:00'),"
        "(4, 'whiteboard', 'board', 'personal/whiteboard/board.excalidraw.json', "
        "'103_board.excalidraw.json', 16, '2026-12-04 10:00:00+00:00'),"
        "(5, 'doc', 'Purged', 'personal/post/purged.md', '104_purged.md', 9, "
        "'2026-12-05 10:00:00+00:00'),"
        "(6, 'doc', 'Keep me', 'personal/post/keep.md', '105_keep.md', 10, "
        "'2026-12-06 10:00:00+00:00'),"
        "(7, 'chat', 'Chat', 'personal/chat/" +
            std::string(kChatName) + "', '106_" + kChatName +
            "', 40, '2026-12-07 10:00:00+00:00')");
    if (!planted.empty()) return "trash records: " + planted;

    // Captured with the reason "sync-conflict-copy", which is what makes the version list flag
    // this entry as a conflict copy and the restore route ask for a confirmation.
    auto copy = history::Capture(vault_, kNote, kConflictBody, "sync-conflict-copy", {});
    if (!copy) return "capture: " + copy.error().message();
    conflict_id_ = new std::string(*copy);
    // An entry captured as "cloud-install" is listed as pinned, which the removal tests rely on:
    // both ways of deleting it must be refused.
    auto pinned =
        history::Capture(vault_, kNote, "# Note\n\nbefore a cloud install\n", "cloud-install", {});
    if (!pinned) return "capture: " + pinned.error().message();
    pinned_id_ = new std::string(*pinned);
    // Belongs to the other document. Tests send its id together with the note's path to show that
    // an entry cannot be read or purged through another item.
    auto other = history::Capture(vault_, kOther, "# Other\n\nolder\n", "cloud-install", {});
    if (!other) return "capture: " + other.error().message();
    other_id_ = new std::string(*other);
    // The document itself is not written to the vault; the entry exists for its three attachments,
    // which were written above. The asset route is later asked for these same paths.
    auto assets = history::Capture(
        vault_, "personal/post/assets.md", "![](x)", "cloud-install",
        {"personal/attachments/2026/page.html", "personal/attachments/2026/icon.svg",
         "personal/attachments/2026/dot.png"});
    if (!assets) return "capture: " + assets.error().message();
    assets_id_ = new std::string(*assets);

    // Ownership passes to a raw static pointer, since the server must outlive this function and
    // each single test. TearDownTestSuite stops and deletes it.
    server_ = StartServer(*dir_, vault_).release();
    port_ = server_->WaitForServingPort();
    if (port_ <= 0) return "start: " + server_->Stderr();
    return "";
  }
  // A fatal failure here keeps the test body from running, so no test sends requests to a server
  // that did not start, and each one prints the reason.
  void SetUp() override { ASSERT_TRUE(setup_error_->empty()) << *setup_error_; }
  // Also runs after a failed Prepare, so server_ may be null; deleting the null id pointers is
  // harmless. The directory goes last because the server works inside it until it has stopped.
  static void TearDownTestSuite() {
    if (server_) {
      server_->Signal(SIGTERM);
      int status = server_->Wait(seconds(10));
      // Either status counts as a normal stop: 0, or 143, which is 128 plus SIGTERM's 15.
      EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status << " " << server_->Stderr();
    }
    delete server_;
    delete conflict_id_;
    delete pinned_id_;
    delete other_id_;
    delete assets_id_;
    delete setup_error_;
    delete dir_;
  }

  // Sends no Accept-Language unless the caller adds one. Replies then carry their Chinese text, so
  // a test that compares an English message must pass kEnglish.
  static HttpReply Get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return HttpDo(port_, "GET", target, headers);
  }
  // The headers are taken by value, so adding the content type does not change the caller's list,
  // such as kEnglish.
  static HttpReply Post(const std::string& target, const std::string& body,
                        std::vector<std::string> headers = {}) {
    headers.push_back("Content-Type: application/json");
    return HttpDo(port_, "POST", target, headers, body);
  }
  // Counts rows in the database file itself while the server runs, so a test need not trust the
  // route under test. The argument is pasted into the SQL and must be a complete condition, such
  // as "id = 2".
  static int64_t TrashRows(const std::string& where) {
    return QueryInt(vault_ + "/.tolv/tolv.db", "SELECT count(*) FROM trash_docs WHERE " + where);
  }

  // Static because SetUpTestSuite fills them once for the whole suite. Most are pointers, so that
  // TearDownTestSuite decides when each object is destroyed instead of leaving it to program exit.
  static inline TempDir* dir_ = nullptr;
  static inline std::string vault_;
  static inline ProgramUnderTest* server_ = nullptr;
  static inline int port_ = 0;
  static inline std::string* conflict_id_ = nullptr;
  static inline std::string* pinned_id_ = nullptr;
  static inline std::string* other_id_ = nullptr;
  static inline std::string* assets_id_ = nullptr;
  static inline std::string* setup_error_ = nullptr;
};

// Keys come in the order the object yields them and are compared as a vector, so a reply with the
// right keys in another order fails too. Anything but an object gives an empty list.
std::vector<std::string> Keys(const base::Json& j) {
  std::vector<std::string> keys;
  if (j.is_object())
    for (auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// A record without an id shows up as -1, which no planted record uses. A value that is not an
// array gives an empty list, so comparing with a non-empty expectation also catches a missing
// section.
std::vector<int64_t> Ids(const base::Json& list) {
  std::vector<int64_t> ids;
  if (list.is_array())
    for (const auto& rec : list) ids.push_back(rec.value("id", int64_t{-1}));
  return ids;
}

TEST_F(HistoryRoutesProgram, TrashListingBySection) {
  HttpReply bogus = Get("/api/trash?section=bogus");
  EXPECT_EQ(bogus.status, 400);
  EXPECT_EQ(bogus.body, "");

  HttpReply records = Get("/api/trash?section=records");
  ASSERT_EQ(records.status, 200) << records.body;
  EXPECT_EQ(records.Header("Cache-Control"), "no-store");
  base::Json r = Body(records);
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"conversations", "docs", "mindmaps", "sheets",
                                               "whiteboards"}));
  // Most recently deleted first; the document whose trash copy is gone is left out.
  auto docs = Ids(r["docs"]);
  EXPECT_EQ(std::count(docs.begin(), docs.end(), 2), 0) << r.dump();
  // Compares positions, with an id that is not found counting as the end of the list. A missing id
  // 6 therefore fails, while id 1 may already have been restored by another test.
  EXPECT_LT(std::find(docs.begin(), docs.end(), 6) - docs.begin(),
            std::find(docs.begin(), docs.end(), 1) - docs.begin())
      << r.dump();
  // Id 4 stays the sole whiteboard during the whole suite: the one request that names it elsewhere
  // is refused for its type.
  EXPECT_EQ(Ids(r["whiteboards"]), std::vector<int64_t>{4}) << r.dump();
  EXPECT_TRUE(r["mindmaps"].is_array() && r["mindmaps"].empty());
  // A listed record carries exactly these keys: its trash name stays on the server.
  for (const auto& rec : r["docs"])
    EXPECT_EQ(Keys(rec), (std::vector<std::string>{"id", "kind", "title", "rel_path", "file_size",
                                                   "deleted_at"}));
  // The record is not deleted by the listing.
  EXPECT_EQ(TrashRows("id = 2"), 1);

  HttpReply attachments = Get("/api/trash?section=attachments");
  ASSERT_EQ(attachments.status, 200) << attachments.body;
  EXPECT_EQ(attachments.Header("Cache-Control"), "no-store");
  base::Json a = Body(attachments);
  EXPECT_EQ(Keys(a), (std::vector<std::string>{"attachment_local_scope", "attachment_warning",
                                               "attachments", "vault_path"}));
  EXPECT_TRUE(a["attachments"].is_array());
  EXPECT_EQ(a["vault_path"], vault_);

  HttpReply both = Get("/api/trash");
  ASSERT_EQ(both.status, 200);
  EXPECT_EQ(both.Header("Cache-Control"), "no-store");
  // Without a section the reply joins both halves: 5 keys from the records and 4 from the
  // attachments make 9.
  EXPECT_EQ(Keys(Body(both)).size(), 9u) << both.body;
}

// Walks through successful and refused restores. After a success the file is back at its old path
// and, where checked, its row is gone; after a refusal that names a planted record the row must
// still be there.
TEST_F(HistoryRoutesProgram, TrashRestoreByType) {
  HttpReply doc = Post("/api/trash/restore", R"({"type":"doc","id":1})");
  ASSERT_EQ(doc.status, 200) << doc.body;
  EXPECT_EQ(Body(doc)["path"], "personal/post/kept.md");
  EXPECT_EQ(ReadFile(vault_ + "/personal/post/kept.md"), "# Kept\n\nfrom the trash\n");
  EXPECT_EQ(TrashRows("id = 1"), 0);

  // The type picks the restore; a sheet sent as a document is refused and stays in the trash.
  HttpReply mismatch = Post("/api/trash/restore", R"({"type":"doc","id":3})", kEnglish);
  EXPECT_EQ(mismatch.status, 400) << mismatch.body;
  EXPECT_TRUE(ErrorText(mismatch).starts_with("Failed to restore document: ")) << mismatch.body;
  EXPECT_EQ(TrashRows("id = 3"), 1);
  EXPECT_TRUE(fs::exists(vault_ + "/.trash/102_plan.sheet.json"));

  // The same record that was refused as a document succeeds once the type matches, which shows
  // that the refusal left both the row and the trash file usable.
  HttpReply sheet = Post("/api/trash/restore", R"({"type":"sheet","id":3})");
  ASSERT_EQ(sheet.status, 200) << sheet.body;
  EXPECT_EQ(Body(sheet)["path"], "personal/sheet/plan.sheet.json");
  EXPECT_EQ(Body(sheet)["message"], "已恢复");
  EXPECT_TRUE(fs::is_regular_file(vault_ + "/personal/sheet/plan.sheet.json"));

  // A conversation is filed under its own list and restored without a path in the reply.
  EXPECT_EQ(Ids(Body(Get("/api/trash?section=records"))["conversations"]), std::vector<int64_t>{7});
  HttpReply chat = Post("/api/trash/restore", R"({"type":"chat","id":7})");
  ASSERT_EQ(chat.status, 200) << chat.body;
  EXPECT_EQ(chat.body, R"({"message":"会话已恢复"})");
  EXPECT_TRUE(fs::is_regular_file(vault_ + "/personal/chat/" + kChatName));
  EXPECT_EQ(TrashRows("id = 7"), 0);

  // Id 4 is a real whiteboard record, so the unknown type alone causes the refusal, and the row
  // count shows that nothing was touched.
  HttpReply unknown = Post("/api/trash/restore", R"({"type":"note","id":4})", kEnglish);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(ErrorText(unknown), "Unknown Trash item type: note");
  EXPECT_EQ(TrashRows("id = 4"), 1);

  HttpReply no_id = Post("/api/trash/restore", R"({"type":"doc"})", kEnglish);
  EXPECT_EQ(no_id.status, 400);
  EXPECT_EQ(ErrorText(no_id), "Please provide the type of item to be recycled with ID");

  // The type is valid but no row has id 999. The request is well formed and fails during the
  // restore itself, so the expected status is 500 rather than 400. Just the start of the text is
  // compared because a detail follows it.
  HttpReply missing = Post("/api/trash/restore", R"({"type":"whiteboard","id":999})", kEnglish);
  EXPECT_EQ(missing.status, 500) << missing.body;
  EXPECT_TRUE(ErrorText(missing).starts_with("Could not restore whiteboard: ")) << missing.body;
}

// Uses ids 5 and 6, which the restore test leaves alone. Id 6 must survive the refused requests
// with its row and file, while id 5 loses both.
TEST_F(HistoryRoutesProgram, TrashPurgeOfOneItem) {
  // Emptying everything is not this route's job, even with a valid target.
  for (const char* body :
       {R"({"type":"doc","id":6,"all":true})", R"({"type":"doc","id":6,"job_id":"j1"})"}) {
    HttpReply r = Post("/api/trash/purge", body);
    EXPECT_EQ(r.status, 400) << body;
  }
  EXPECT_EQ(TrashRows("id = 6"), 1);
  EXPECT_TRUE(fs::exists(vault_ + "/.trash/105_keep.md"));

  // Id 5 is a real record that is purged just below, so this refusal must come from the type and
  // must leave the record in place.
  HttpReply unknown = Post("/api/trash/purge", R"({"type":"folder","id":5})", kEnglish);
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(ErrorText(unknown), "Unknown Trash item type: folder");

  HttpReply purged = Post("/api/trash/purge", R"({"type":"doc","id":5})");
  ASSERT_EQ(purged.status, 200) << purged.body;
  EXPECT_EQ(Body(purged)["message"], "已彻底删除");
  EXPECT_EQ(TrashRows("id = 5"), 0);
  EXPECT_FALSE(fs::exists(vault_ + "/.trash/104_purged.md"));
}

// The id of the listed document record that lived at `rel`, or -1.
int64_t ListedDocId(const base::Json& listing, const std::string& rel) {
  for (const auto& rec : listing["docs"])
    if (rec.value("rel_path", "") == rel) return rec.value("id", int64_t{-1});
  // Row ids are positive, so -1 fails the ASSERT_GT(id, 0) checks and serves as the expected value
  // once a record is gone.
  return -1;
}

// A document deleted through its own route comes back through the trash, and a second
// deletion is purged for good.
TEST_F(HistoryRoutesProgram, DeletedDocumentRestoredThenPurged) {
  // Goes into the query string without escaping, so it must keep to characters that need none. The
  // word "roundtrip" in it is also what the search of the trash directory looks for at the end.
  const std::string rel = "personal/post/roundtrip.md";
  const std::string text = "# Round trip\n\nkept through the trash\n";
  HttpReply saved =
      Post("/api/doc", base::DumpJsonCompact(base::Json{{"path", rel}, {"content", text}}));
  ASSERT_EQ(saved.status, 200) << saved.body;
  HttpReply deleted = HttpDo(port_, "DELETE", "/api/doc?path=" + rel);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  ASSERT_FALSE(fs::exists(vault_ + "/" + rel));

  // The delete reply is not used for the id; it is looked up in the trash listing by the
  // document's old path.
  int64_t id = ListedDocId(Body(Get("/api/trash?section=records")), rel);
  ASSERT_GT(id, 0);
  HttpReply restored =
      Post("/api/trash/restore", R"({"type":"doc","id":)" + std::to_string(id) + "}");
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(Body(restored)["path"], rel);
  EXPECT_EQ(ReadFile(vault_ + "/" + rel), text);
  EXPECT_EQ(ListedDocId(Body(Get("/api/trash?section=records")), rel), -1);

  ASSERT_EQ(HttpDo(port_, "DELETE", "/api/doc?path=" + rel).status, 200);
  // Looked up again, because the restore removed the first record and the second deletion made one
  // of its own.
  id = ListedDocId(Body(Get("/api/trash?section=records")), rel);
  ASSERT_GT(id, 0);
  HttpReply purged = Post("/api/trash/purge", R"({"type":"doc","id":)" + std::to_string(id) + "}");
  ASSERT_EQ(purged.status, 200) << purged.body;
  EXPECT_EQ(ListedDocId(Body(Get("/api/trash?section=records")), rel), -1);
  // Counts by path instead of by id, so a row left over from either of the two deletions would be
  // found.
  EXPECT_EQ(TrashRows("rel_path = '" + rel + "'"), 0);
  // The listing does not reveal trash names, so the directory is searched for any file name that
  // still contains the document's.
  for (const auto& e : fs::directory_iterator(vault_ + "/.trash"))
    EXPECT_EQ(e.path().filename().string().find("roundtrip"), std::string::npos) << e.path();
  EXPECT_FALSE(fs::exists(vault_ + "/" + rel));
}

// The path is not escaped, so callers must pass one that can stand in a query as it is.
std::string VersionsOf(const std::string& path) { return "/api/versions?kind=doc&path=" + path; }

// Saves a named version, finds it in the list, reads it and restores it. The saved content is
// expected to be kNoteV1, so the note must still hold its starting text; the conflict-copy test
// below replaces that text and therefore has to run later.
TEST_F(HistoryRoutesProgram, VersionSaveListReadAndRestore) {
  HttpReply saved =
      Post("/api/version/save", R"({"kind":"doc","path":"personal/post/note.md","label":"v1"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(Body(saved)["message"], "已保存版本");

  HttpReply listed = Get(VersionsOf(kNote));
  ASSERT_EQ(listed.status, 200) << listed.body;
  base::Json list = Body(listed);
  ASSERT_TRUE(list["current"].is_object()) << listed.body;
  std::string number;
  bool conflict_listed = false;
  for (const auto& v : list["versions"]) {
    // The label and the named flag must both match, since the list also holds history entries. The
    // id arrives as a string and goes unchanged into the later queries.
    if (v.value("label", "") == "v1" && v.value("named", false)) number = v["id"];
    if (v.value("id", "") == *conflict_id_) {
      conflict_listed = v.value("conflict_copy", false);
      EXPECT_EQ(v["label"], "最近一次冲突前的本机副本");
    }
  }
  ASSERT_FALSE(number.empty()) << listed.body;
  EXPECT_TRUE(conflict_listed) << listed.body;
  // A conflict copy is listed, so the current content's hash is there for the confirmation.
  ASSERT_TRUE(list["current"].contains("hash")) << listed.body;
  std::string current_hash = list["current"]["hash"];

  HttpReply one = Get("/api/version?kind=doc&path=personal/post/note.md&id=" + number);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(Body(one)["content"], kNoteV1);
  EXPECT_EQ(Keys(Body(one)), (std::vector<std::string>{"content", "id", "kind", "path"}));

  struct Case {
    std::string query;
    int status;
    std::string error;
  };
  // The query begins with "version" or "versions", which picks the route. Malformed ids such as 31
  // letters or "12x" give 400. A well-formed id that names nothing here gives 404, whether it is
  // the number 4242 or an entry that belongs to the other document.
  const Case cases[] = {
      {"version?kind=folder&path=personal/post/note.md&id=1", 400, "Parameters incomplete"},
      {"version?kind=doc&path=&id=1", 400, "Parameters incomplete"},
      {"version?kind=doc&path=personal/post/note.md&id=", 400, "Version number invalid"},
      {"version?kind=doc&path=personal/post/note.md&id=" + std::string(31, 'a'), 400,
       "Version number invalid"},
      {"version?kind=doc&path=personal/post/note.md&id=12x", 400, "Version number invalid"},
      {"version?kind=doc&path=personal/post/note.md&id=" + *other_id_, 404,
       "history belongs to another file"},
      {"version?kind=doc&path=personal/post/note.md&id=4242", 404, "Version does not exist: "},
      {"versions?kind=folder&path=personal/post/note.md", 400, "Unknown type"},
      {"versions?kind=doc&path=", 400, "Please provide a path."},
      {"versions?kind=doc&path=../outside.md", 400, "Failed to read version list: "},
  };
  for (const auto& c : cases) {
    HttpReply r = Get("/api/" + c.query, kEnglish);
    EXPECT_EQ(r.status, c.status) << c.query << " " << r.body;
    // A text ending in ": " is the start of a message with its detail after it.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(ErrorText(r).starts_with(c.error)) << c.query << " " << r.body;
    } else {
      EXPECT_EQ(ErrorText(r), c.error) << c.query;
    }
  }
  // An item that never existed has no current state and no versions.
  EXPECT_EQ(Get(VersionsOf("personal/post/never.md")).body, R"({"current":null,"versions":[]})");

  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"kind":"folder","path":"personal/post/note.md"})", "Unknown type"},
           {R"({"kind":"doc"})", "Please provide the type and path"},
           {R"({"kind":"doc","path":"personal/post/never.md"})", "Could not save the version: "}}) {
    HttpReply r = Post("/api/version/save", body, kEnglish);
    // The expected text also tells the status: one ending in ": " marks a save that was tried and
    // failed, so 500, and the others are refused input, so 400. The document that was never
    // written is the case that gives 500.
    EXPECT_EQ(r.status, error.ends_with(": ") ? 500 : 400) << body << " " << r.body;
    EXPECT_TRUE(ErrorText(r).starts_with(error)) << body << " " << r.body;
  }

  // The numbered version goes back through the ordinary save.
  WriteFile(vault_ + "/" + kNote, "# Note\n\nrewritten by hand\n");
  // The file was just changed on disk behind the server's back, so finding kNoteV1 in it
  // afterwards proves that the restore wrote it.
  HttpReply restored =
      Post("/api/version/restore",
           R"({"kind":"doc","path":"personal/post/note.md","id":")" + number + R"("})");
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(ReadFile(vault_ + "/" + kNote), kNoteV1);

  // Kind and path are valid, so the id "1.5" is the one thing that can be refused here.
  HttpReply bad_number =
      Post("/api/version/restore", R"({"kind":"doc","path":"personal/post/note.md","id":"1.5"})",
           kEnglish);
  EXPECT_EQ(bad_number.status, 400);
  EXPECT_EQ(ErrorText(bad_number), "Version number invalid");
}

// A conflict copy replaces the current file after two conditions are met: an explicit
// confirmation, and a current_hash equal to the one the version list shows. The steps go from
// neither, to a confirmation with a stale hash, to both, and the file must not change before the
// last one.
TEST_F(HistoryRoutesProgram, ConflictCopyNeedsConfirmationAndTheListedHash) {
  std::string path = "personal/post/note.md";
  HttpReply listed = Get(VersionsOf(path));
  ASSERT_EQ(listed.status, 200);
  std::string hash = Body(listed)["current"].value("hash", "");
  // The hash is 64 characters long. An absent one would read as "" and stop the test here, before
  // it is sent back as the confirmation.
  ASSERT_EQ(hash.size(), 64u) << listed.body;
  std::string before = ReadFile(vault_ + "/" + path);

  // Left without its closing brace on purpose, so that each request can end it with "}" or add the
  // confirmation fields first.
  std::string target = R"({"kind":"doc","path":")" + path + R"(","id":")" + *conflict_id_ + "\"";
  HttpReply unconfirmed = Post("/api/version/restore", target + "}", kEnglish);
  EXPECT_EQ(unconfirmed.status, 400);
  EXPECT_EQ(ErrorText(unconfirmed), "Confirm before replacing cloud content with the local copy.");
  HttpReply unconfirmed_zh = Post("/api/version/restore", target + "}");
  EXPECT_EQ(ErrorText(unconfirmed_zh), "请先确认是否用本机副本覆盖云端");

  // Has the right length but differs from the listed hash, so the request is well formed and is
  // refused with 409 as a conflict, not with 400 as bad input.
  std::string stale(64, '0');
  HttpReply stale_reply =
      Post("/api/version/restore",
           target + R"(,"confirm_conflict_copy":true,"current_hash":")" + stale + "\"}", kEnglish);
  EXPECT_EQ(stale_reply.status, 409) << stale_reply.body;
  EXPECT_EQ(ReadFile(vault_ + "/" + path), before);

  HttpReply adopted =
      Post("/api/version/restore",
           target + R"(,"confirm_conflict_copy":true,"current_hash":")" + hash + "\"}");
  ASSERT_EQ(adopted.status, 200) << adopted.body;
  EXPECT_EQ(Body(adopted)["message"], "已采用本机副本，将在同步时更新云端。");
  // The note keeps this text for the rest of the suite; the tests below need its path but not its
  // content.
  EXPECT_EQ(ReadFile(vault_ + "/" + path), kConflictBody);
}

// Checks the totals, the limits of the policy, and that a pinned entry stays. The policy set here
// remains in force for the tests that follow.
TEST_F(HistoryRoutesProgram, LocalHistoryListingPolicyAndRemoval) {
  HttpReply listed = Get("/api/local-history");
  ASSERT_EQ(listed.status, 200) << listed.body;
  base::Json h = Body(listed);
  EXPECT_EQ(Keys(h),
            (std::vector<std::string>{"entries", "legacy_bytes", "policy", "scope", "used_bytes"}));
  EXPECT_EQ(h["scope"], "local_device");
  // The total is built up from the legacy bytes plus each entry's bytes and must equal used_bytes,
  // so no entry may be left out of the sum or counted twice.
  int64_t sum = h["legacy_bytes"].get<int64_t>();
  bool pinned_seen = false;
  for (const auto& e : h["entries"]) {
    sum += e["bytes"].get<int64_t>();
    if (e["id"] == *pinned_id_) pinned_seen = e["pinned"].get<bool>();
  }
  EXPECT_EQ(h["used_bytes"].get<int64_t>(), sum);
  EXPECT_TRUE(pinned_seen) << listed.body;

  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // Two kinds of refusal have different texts. Numbers out of range, such as days of 0 or 36501,
  // give "invalid history policy", while a wrong type such as "30" in quotes, or a body that is
  // not JSON, gives "Invalid history settings". The accepted row, with days at the limit of 36500,
  // comes last because the policy read back below must be its values.
  const Case cases[] = {
      {R"({"max_bytes":1048576,"days":0,"per_file":5})", 400, "invalid history policy"},
      {R"({"max_bytes":1048576,"days":36501,"per_file":5})", 400, "invalid history policy"},
      {R"({"max_bytes":0,"days":30,"per_file":5})", 400, "invalid history policy"},
      {R"({"max_bytes":1048576,"days":"30","per_file":5})", 400, "Invalid history settings"},
      {"not json", 400, "Invalid history settings"},
      {R"({"max_bytes":1048576,"days":36500,"per_file":5})", 200, ""},
  };
  for (const auto& c : cases) {
    HttpReply r = Post("/api/local-history/policy", c.body, kEnglish);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorText(r), c.error) << c.body;
    }
  }
  base::Json policy = Body(Get("/api/local-history"))["policy"];
  EXPECT_EQ(policy["days"], 36500);
  EXPECT_EQ(policy["per_file"], 5);
  EXPECT_EQ(policy["max_bytes"], 1048576);

  HttpReply prune = Post("/api/local-history/prune", "");
  EXPECT_EQ(prune.status, 200) << prune.body;
  EXPECT_EQ(prune.body, R"({"ok":true})");

  // A pinned entry survives both ways of deleting it.
  HttpReply remove_pinned =
      Post("/api/local-history/remove", R"({"id":")" + *pinned_id_ + "\"}", kEnglish);
  EXPECT_EQ(remove_pinned.status, 400);
  EXPECT_EQ(ErrorText(remove_pinned), "history is required for recovery");
  HttpReply purge_pinned = Post(
      "/api/version/purge",
      R"({"kind":"doc","path":"personal/post/note.md","id":")" + *pinned_id_ + "\"}", kEnglish);
  EXPECT_EQ(purge_pinned.status, 400);
  EXPECT_EQ(ErrorText(purge_pinned), "history is required for recovery");
  // An entry of another item is not deleted through this item's history.
  HttpReply purge_foreign =
      Post("/api/version/purge",
           R"({"kind":"doc","path":"personal/post/note.md","id":")" + *other_id_ + "\"}", kEnglish);
  EXPECT_EQ(purge_foreign.status, 400);
  // An entry lies under its id in the local-history directory, so its presence there shows that
  // the refused purge removed nothing. The pinned entry is checked the same way, after a prune and
  // two refusals.
  EXPECT_TRUE(fs::exists(vault_ + "/.tolv/local-history/" + *other_id_));
  EXPECT_TRUE(fs::exists(vault_ + "/.tolv/local-history/" + *pinned_id_));
}

// Stored copies come back byte for byte, but the HTML page and the SVG are labelled as plain text
// so that a browser shows their source instead of running their scripts. The PNG keeps its image
// type.
TEST_F(HistoryRoutesProgram, AssetCopiesAreNeverServedAsPages) {
  struct Case {
    std::string path;
    std::string type;
  };
  const Case cases[] = {
      {"personal/attachments/2026/page.html", "text/plain"},
      {"personal/attachments/2026/icon.svg", "text/plain"},
      {"personal/attachments/2026/dot.png", "image/png"},
  };
  for (const auto& c : cases) {
    HttpReply r = Get("/api/local-history/asset?id=" + *assets_id_ + "&path=" + c.path);
    ASSERT_EQ(r.status, 200) << c.path << " " << r.body;
    EXPECT_EQ(r.Header("Content-Type"), c.type) << c.path;
    // Tells the browser to keep to the declared type. Without it, a browser could guess from the
    // bytes that a text/plain reply is a page.
    EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.Header("Cache-Control"), "private, no-store");
    EXPECT_EQ(r.body, ReadFile(vault_ + "/" + c.path));
  }
  // Covers a path the entry does not hold, an entry captured without attachments, and an id that
  // is not an entry. The last item is wrapped in std::string because the list needs one common
  // type, and the first two are already strings.
  for (const std::string& query :
       {"id=" + *assets_id_ + "&path=personal/attachments/2026/other.png",
        "id=" + *pinned_id_ + "&path=personal/attachments/2026/dot.png",
        std::string("id=../../etc&path=passwd")}) {
    HttpReply r = Get("/api/local-history/asset?" + query, kEnglish);
    EXPECT_EQ(r.status, 404) << query;
    EXPECT_EQ(ErrorText(r), "Local history attachment unavailable") << query;
  }
}

// Every write route meets bodies that do not fit its record with a 4xx and keeps serving.
TEST_F(HistoryRoutesProgram, BadBodiesAreRefusedNeverFailed) {
  const std::vector<std::string> routes = {"/api/trash/restore",       "/api/trash/purge",
                                           "/api/version/save",        "/api/version/restore",
                                           "/api/version/purge",       "/api/local-history/policy",
                                           "/api/local-history/remove"};
  // Bodies that fit no route's record.
  const std::vector<std::string> bodies = {
      "",
      "not json",
      "[1,2]",
      "\"text\"",
      "null",
      "{}",
      R"({"type":5,"id":"1","kind":[],"path":{},"days":true,"max_bytes":1.5})",
      R"({"type":"doc","id":-3})",
      R"({"type":"doc","id":18446744073709551616})",
      R"({"id":"../../../etc"})",
      std::string("{\"type\":\"doc\",\"id\":1") + std::string(1 << 16, ' '),  // unterminated
  };
  // Sends 77 requests, 7 routes by 11 bodies. A range of statuses is checked because routes may
  // refuse the same body differently. Bodies are cut to 80 characters in the messages since the
  // last one carries 65536 spaces.
  for (const auto& route : routes)
    for (const auto& body : bodies) {
      HttpReply r = Post(route, body);
      EXPECT_GE(r.status, 400) << route << " " << body.substr(0, 80);
      EXPECT_LT(r.status, 500) << route << " " << body.substr(0, 80) << " -> " << r.body;
    }
  // Bodies of the right shape whose path or id can name nothing.
  const std::string entry_id(32, '0');
  // These bodies parse and have the expected fields, so the refusal must come from what they name:
  // paths outside the vault, an unknown kind, a number too large for 64 bits, an entry id with no
  // entry behind it, or a document record asked for as a chat.
  const std::vector<std::pair<std::string, std::string>> pointed = {
      {"/api/version/save", R"({"kind":"doc","path":"../../etc/passwd"})"},
      {"/api/version/save", R"({"kind":"sheet","path":"../plan"})"},
      {"/api/version/save", R"({"kind":"folder","path":"personal/post/note.md"})"},
      {"/api/version/restore", R"({"kind":"doc","path":"../../etc/passwd","id":"1"})"},
      {"/api/version/restore", R"({"kind":"doc","path":"/etc/passwd","id":")" + entry_id + "\"}"},
      {"/api/version/restore",
       R"({"kind":"doc","path":"personal/post/note.md","id":"99999999999999999999"})"},
      {"/api/version/purge", R"({"kind":"doc","path":"../../etc/passwd","id":"1"})"},
      {"/api/version/purge",
       R"({"kind":"doc","path":"personal/post/note.md","id":")" + entry_id + "\"}"},
      {"/api/local-history/remove", R"({"id":")" + entry_id + "\"}"},
      {"/api/trash/restore", R"({"type":"chat","id":6})"},  // a document record
  };
  for (const auto& [route, body] : pointed) {
    HttpReply r = Post(route, body);
    EXPECT_GE(r.status, 400) << route << " " << body;
    EXPECT_LT(r.status, 500) << route << " " << body << " -> " << r.body;
  }
  // The same rule for GET: missing parameters, paths outside the vault and a section name made of
  // one encoded zero byte must each give a 4xx.
  const std::vector<std::string> queries = {"/api/versions?kind=doc&path=../../etc/passwd",
                                            "/api/versions?kind=doc",
                                            "/api/versions?path=personal/post/note.md",
                                            "/api/version?kind=doc&path=/etc/passwd&id=1",
                                            "/api/local-history/asset",
                                            "/api/trash?section=%00"};
  for (const auto& q : queries) {
    HttpReply r = Get(q);
    EXPECT_GE(r.status, 400) << q;
    EXPECT_LT(r.status, 500) << q << " -> " << r.body;
  }
  // Comes after the whole run of bad requests: the same process must still answer, and the other
  // document must hold exactly the text Prepare gave it.
  EXPECT_EQ(Get("/api/health").status, 200);
  EXPECT_EQ(ReadFile(vault_ + "/personal/post/other.md"), "# Other\n");
}

// Runs outside the fixture with a directory and server of its own, because the shared vault
// already has history entries and a changed policy. The server is declared after the directory and
// so is destroyed before it, even if an assertion returns early.
TEST(HistoryRoutesEmptyVault, LocalHistoryShowsTheDefaultPolicy) {
  TempDir dir;
  WriteFile(dir.Join("vault/personal/post/a.md"), "# A\n");
  auto server = StartServer(dir, dir.Join("vault"));
  int port = server->WaitForServingPort();
  ASSERT_GT(port, 0) << server->Stderr();
  HttpReply r = HttpDo(port, "GET", "/api/local-history");
  ASSERT_EQ(r.status, 200) << r.body << server->Stderr();
  // The whole body is compared as text, which fixes the order of the keys as well as the defaults.
  // The size limit of 1073741824 bytes is 1024 * 1024 * 1024, or 1 GiB.
  EXPECT_EQ(r.body, R"({"entries":[],"legacy_bytes":0,"policy":{"max_bytes":1073741824,"days":30,)"
                    R"("per_file":30},"scope":"local_device","used_bytes":0})");
  server->Signal(SIGTERM);
  int status = server->Wait(seconds(10));
  EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status << " " << server->Stderr();
}

}  // namespace
}  // namespace tolv::testing
