/*
 * Tests conversation storage, where a conversation lives both as a JSON file in the vault and as
 * rows in the database, tied together by a content hash. The fixture gives its tests a temporary
 * vault with an open database; a test then changes one side through service calls, or writes files
 * and rows directly, and checks that both sides agree again. ExpectInLine is the shared check for
 * that agreement. Expected bytes, row ids and hashes are read before the step under test, because
 * that step replaces them. One plain test compares the encoder that reuses earlier work with the
 * encoder that starts afresh.
 */
#include "service/conversations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "base/hash.h"
#include "base/json_util.h"
#include "base/private_file.h"
#include "coordination/editor_errors.h"
#include "coordination/sync_freeze.h"
#include "logging/log.h"
#include "models/conversations.h"
#include "models/db.h"
#include "models/derived.h"
#include "service/conversation_files.h"
#include "service/lifecycle_ports.h"
#include "service/trash.h"
#include "tests/support/plain_user.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

namespace fs = std::filesystem;

// Canonical lower-case form with version 7 and the RFC variant.
bool IsUuidV7(const std::string& u) {
  // The length is checked first so that the fixed indexes 14 and 19 below stay in range.
  if (u.size() != 36) return false;
  for (size_t i = 0; i < u.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Comparing the two flags catches both a missing dash and a dash in the wrong place.
    if (dash != (u[i] == '-')) return false;
    // The cast matters because the ctype functions are undefined for negative char values.
    if (!dash && !std::isxdigit(static_cast<unsigned char>(u[i]))) return false;
    if (!dash && std::isupper(static_cast<unsigned char>(u[i]))) return false;
  }
  // Index 14 opens the third group and holds the version. Index 19 opens the fourth and holds the
  // variant, whose top bits 10 leave only 8, 9, a or b.
  return u[14] == '7' && std::string_view("89ab").find(u[19]) != std::string_view::npos;
}

// A failed read returns a marker instead of stopping, so a comparison with expected bytes fails
// and shows the reason.
std::string ReadAll(const std::string& path) {
  auto r = base::ReadPrivateFile(path);
  return r ? *r : std::string("<unreadable>");
}

class ConversationStore : public ::testing::Test {
 protected:
  // DatabaseDir() takes no argument, so the vault has to be set up before the database is opened.
  // The scope is taken last, once both are in place.
  void SetUp() override {
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    scope_ = VaultScope::Current();
  }
  // Undoes SetUp in reverse: the database is closed while its vault is still set. The folder
  // itself outlives both, since dir_ is destroyed only with the fixture.
  void TearDown() override {
    models::CloseDB();
    vault::ClearVault();
  }

  std::string FileOf(const models::Conversation& c) const { return ChatFilePath(scope_, c.uuid); }
  // A function that returns a value cannot use ASSERT, so a failed lookup is recorded and the test
  // goes on with an empty row. Rows are copies, so call this again after a change.
  models::Conversation Row(int64_t id) {
    auto r = models::GetConversation(scope_.db, id);
    EXPECT_TRUE(r);
    return r ? *r : models::Conversation{};
  }
  std::vector<models::Message> Messages(int64_t id) {
    auto r = models::GetMessages(scope_.db, id);
    EXPECT_TRUE(r);
    return r ? *r : std::vector<models::Message>{};
  }
  // The rows' hash is the hash of the file on disk.
  void ExpectInLine(int64_t id) {
    // The file is found through the row's uuid, so this needs a row that exists. An ASSERT here
    // ends only this helper, not the calling test.
    models::Conversation row = Row(id);
    auto file = ReadConversationFile(scope_, row.uuid);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(row.content_hash, ContentHashOf(*file));
    auto msgs = Messages(id);
    // Equal counts are needed before the loop may index both lists with one counter. Comparing by
    // position means the order has to match as well.
    ASSERT_EQ(msgs.size(), file->messages.size());
    for (size_t i = 0; i < msgs.size(); ++i) {
      EXPECT_EQ(msgs[i].msg_uuid, file->messages[i].id);
      EXPECT_EQ(msgs[i].content, file->messages[i].content);
    }
  }
  models::Conversation Create(std::string_view title) {
    auto c = CreateConversation(scope_, title);
    // The message is evaluated only when the check fails, so error() is never asked of a
    // successful result.
    EXPECT_TRUE(c) << c.error().message();
    return c ? *c : models::Conversation{};
  }
  // Appends through the real service call, so file, rows and hash change together. Tests that
  // expect a refusal call AddMessage themselves.
  models::Message Add(int64_t id, std::string role, std::string content) {
    auto m = AddMessage(Context::Background(), scope_, id,
                        NewMessage{.role = std::move(role), .content = std::move(content)});
    EXPECT_TRUE(m) << m.error().message();
    return m ? *m : models::Message{};
  }
  // Writes past the store: no row or hash is touched, which is how the tests imitate a hand edit.
  // The parent folder is created because a test may have removed it.
  void WriteRaw(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(base::WritePrivateFile(path, bytes));
  }

  tolv::testing::TempDir dir_;
  VaultScope scope_;
};

TEST_F(ConversationStore, CreateWritesTheFileFormAndHash) {
  models::Conversation c = Create("t");
  EXPECT_TRUE(IsUuidV7(c.uuid)) << c.uuid;
  std::string path = FileOf(c);
  EXPECT_EQ(path, dir_.path() + "/personal/chat/" + c.uuid + ".chat.json");
  std::string created = c.created_at.Rfc3339();
  // Pins the exact bytes: two-space indent, key order, an empty list on one line and a final
  // newline. A new conversation has the same time in both fields.
  EXPECT_EQ(ReadAll(path), "{\n  \"id\": \"" + c.uuid + "\",\n  \"title\": \"t\",\n" +
                               "  \"created_at\": \"" + created + "\",\n  \"updated_at\": \"" +
                               created + "\",\n  \"messages\": []\n}\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type but keeps the special bits, so 0600 means owner read and write
  // and nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0600);
  // Only title and messages enter the hash. The id and the times stay out, so a change to them
  // alone does not count as new content.
  EXPECT_EQ(Row(c.id).content_hash, base::Sha256Hex(R"({"title":"t","messages":[]})"));
}

TEST_F(ConversationStore, MessagesAreEscapedAndHashedInTheirFileForm) {
  models::Conversation c = Create("a<b");
  // The content holds each kind of character that gets escaped: angle brackets, an ampersand and
  // the line separator U+2028.
  auto user = AddMessage(Context::Background(), scope_, c.id,
                         NewMessage{.role = "user",
                                    .content = "x<y>&z\u2028",
                                    .images = {"/images/a.png"},
                                    .linked_doc = "mindmap:m"});
  ASSERT_TRUE(user);
  models::ToolEvent ev{.kind = "search", .path = "p.md", .hits = {"h"}};
  auto reply = AddMessage(Context::Background(), scope_, c.id,
                          NewMessage{.role = "assistant",
                                     .content = "",
                                     .usage = models::TokenUsage{3, 4},
                                     .tool_events = {ev},
                                     .model = "m1"});
  ASSERT_TRUE(reply);
  std::string text = ReadAll(FileOf(c));
  EXPECT_NE(text.find(R"("title": "a\u003cb")"), std::string::npos) << text;
  // In a raw string the backslash sequences are plain text, so this looks for the six characters
  // of each escape in the file, not for the character it stands for.
  EXPECT_NE(text.find(R"("content": "x\u003cy\u003e\u0026z\u2028")"), std::string::npos) << text;

  auto json = base::ParseJson(text);
  ASSERT_TRUE(json);
  const auto& msgs = (*json)["messages"];
  ASSERT_EQ(msgs.size(), 2u);
  // Optional members appear only when set, in the file's key order.
  auto keys = [](const base::Json& o) {
    std::vector<std::string> k;
    for (const auto& [key, v] : o.items()) k.push_back(key);
    return k;
  };
  // Comparing lists checks order as well as presence. The user message has no model, usage or tool
  // events, so those keys must be missing.
  EXPECT_EQ(keys(msgs[0]), (std::vector<std::string>{"id", "role", "content", "images",
                                                     "linked_doc", "created_at"}));
  // The reply's content is empty yet its key is still written; content is not one of the optional
  // members.
  EXPECT_EQ(keys(msgs[1]), (std::vector<std::string>{"id", "role", "content", "tool_events",
                                                     "model", "usage", "created_at"}));
  EXPECT_EQ(msgs[1]["usage"].dump(), R"({"prompt":3,"completion":4})");
  EXPECT_EQ(msgs[1]["tool_events"].dump(), R"([{"kind":"search","path":"p.md","hits":["h"]}])");

  // The hash is taken over the escaped compact form.
  std::string compact =
      R"({"title":"a\u003cb","messages":[)" + msgs[0].dump() + "," + msgs[1].dump() + "]}";
  // Parsing decoded the escapes and dump() does not put these back, so they are restored by hand.
  // The title was typed in escaped form and passes through unchanged, as it holds none of the
  // three characters.
  std::string escaped;
  for (char ch : compact) {
    if (ch == '<')
      escaped += "\\u003c";
    else if (ch == '>')
      escaped += "\\u003e";
    else if (ch == '&')
      escaped += "\\u0026";
    else
      escaped += ch;
  }
  // U+2028 takes three bytes in UTF-8, hence the length 3 in the replacement. It occurs once, so
  // one search is enough.
  size_t ls = escaped.find("\u2028");
  ASSERT_NE(ls, std::string::npos);
  escaped.replace(ls, 3, "\\u2028");
  EXPECT_EQ(Row(c.id).content_hash, base::Sha256Hex(escaped));
  // Appending moves the conversation's time to the creation time of the newest message.
  EXPECT_EQ(Row(c.id).updated_at, reply->created_at);
  ExpectInLine(c.id);

  // Rows carry the fields back.
  auto rows = Messages(c.id);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].images, std::vector<std::string>{"/images/a.png"});
  EXPECT_EQ(rows[1].model, "m1");
  ASSERT_TRUE(rows[1].usage);
  EXPECT_EQ(rows[1].usage->completion, 4);
}

// Reusing the last encoding gives the bytes and hash of a fresh one, whatever changed.
TEST(ConversationEncodingMemoTest, MatchesAFreshEncodingThroughEveryKindOfChange) {
  // The steps build on one another: f keeps its state from step to step, so their order matters
  // and a step may index messages that an earlier one added.
  ConversationFile f;
  f.id = "u";
  f.title = "a<b";
  f.created_at = f.updated_at = models::Time::Now();
  auto msg = [](std::string id, std::string content) {
    return ConversationFileMessage{
        .id = std::move(id), .role = "user", .content = std::move(content)};
  };
  struct Step {
    const char* name;
    std::function<void(ConversationFile&)> change;
  };
  const std::vector<Step> steps = {
      {"no messages", [](ConversationFile&) {}},
      {"a first message",
       [&](ConversationFile& x) { x.messages.push_back(msg("1", "x&y\u2028")); }},
      {"a reply with every optional member",
       [&](ConversationFile& x) {
         // Sets every optional member at once, with empty content, so that later steps can change
         // a nested value inside an already encoded message.
         ConversationFileMessage m = msg("2", "");
         m.role = "assistant";
         m.images = {"/images/a.png"};
         m.linked_doc = "doc.md";
         m.tool_events = {{.kind = "search", .path = "p.md", .hits = {"h"}}};
         m.model = "m1";
         m.usage = models::TokenUsage{3, 4};
         x.messages.push_back(std::move(m));
       }},
      {"two at once",
       [&](ConversationFile& x) {
         // Adds two messages between encodings, so the memo is behind by more than one.
         x.messages.push_back(msg("3", "c"));
         x.messages.push_back(msg("4", "d"));
       }},
      {"only the times change", [](ConversationFile& x) { x.updated_at = models::Time::Now(); }},
      {"the trailing message dropped", [](ConversationFile& x) { x.messages.pop_back(); }},
      {"an earlier message edited", [](ConversationFile& x) { x.messages[0].content = "edited"; }},
      {"a tool event's hits changed",
       [](ConversationFile& x) { x.messages[1].tool_events[0].hits.push_back("i"); }},
      {"the title changed", [](ConversationFile& x) { x.title = "new"; }},
      {"an append after the rebuild",
       [&](ConversationFile& x) { x.messages.push_back(msg("5", "e")); }},
      {"every message dropped", [](ConversationFile& x) { x.messages.clear(); }},
      {"one again", [&](ConversationFile& x) { x.messages.push_back(msg("6", "f")); }},
  };
  // One memo serves all steps, so each encoding meets what the previous state left behind. A fresh
  // memo per step would test no reuse at all.
  ConversationEncodingMemo memo;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(f);
    EncodedConversationFile got = EncodeConversationFile(f, memo);
    // These two functions take no memo, which makes them the reference for both bytes and hash.
    EXPECT_EQ(got.bytes, MarshalConversationFile(f));
    EXPECT_EQ(got.hash, ContentHashOf(f));
  }
}

TEST_F(ConversationStore, MessageRowWithoutUuidGetsAFreshOneInEachFile) {
  models::Message m;
  m.role = "user";
  models::Conversation row;
  row.uuid = "u";
  // The same row is converted twice and the ids differ, so the id is not derived from the content.
  // A caller that wants a stable id has to store the one it got.
  auto a = ConversationFileOf(row, {m});
  auto b = ConversationFileOf(row, {m});
  EXPECT_EQ(a.messages[0].id.size(), 36u);
  EXPECT_NE(a.messages[0].id, b.messages[0].id);
}

TEST_F(ConversationStore, DeleteTrailingAssistant) {
  models::Conversation c = Create("t");
  // Nothing to drop: no messages, then a user message last.
  for (bool with_user : {false, true}) {
    if (with_user) Add(c.id, "user", "q");
    std::string before = ReadAll(FileOf(c));
    auto r = DeleteTrailingAssistant(Context::Background(), scope_, c.id);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(ReadAll(FileOf(c)), before);
  }
  Add(c.id, "assistant", "a");
  // Read after the append, as that moves the time. Dropping the reply must not move it again.
  models::Time updated = Row(c.id).updated_at;
  auto r = DeleteTrailingAssistant(Context::Background(), scope_, c.id);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(Row(c.id).updated_at, updated);
  auto msgs = Messages(c.id);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].role, "user");
  ExpectInLine(c.id);
}

TEST_F(ConversationStore, ConcurrentAppendsLoseNothing) {
  models::Conversation c = Create("t");
  // 8 threads with 12 appends each make 96 messages, all to one conversation, so every append
  // competes for the same file.
  constexpr int kThreads = 8, kEach = 12;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t. The rest is
    // shared by reference and stays alive until the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto m = AddMessage(Context::Background(), scope_, c.id,
                            NewMessage{.role = "user", .content = fmt::format("{}-{}", t, i)});
        if (!m) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto file = ReadConversationFile(scope_, c.uuid);
  ASSERT_TRUE(file);
  std::set<std::string> seen;
  for (const auto& m : file->messages) seen.insert(m.content);
  // Contents such as "3-7" are unique per thread and step, so 96 distinct ones mean none was lost.
  // The list length of 96 then rules out duplicates.
  EXPECT_EQ(seen.size(), size_t{kThreads * kEach});
  EXPECT_EQ(file->messages.size(), size_t{kThreads * kEach});
  ExpectInLine(c.id);
}

TEST_F(ConversationStore, DeleteMovesTheFileToTheTrashWithARecord) {
  models::Conversation c = Create("title");
  Add(c.id, "user", "hello");
  // Taken before the delete, to prove that the trashed file has the same bytes.
  std::string bytes = ReadAll(FileOf(c));
  ASSERT_TRUE(DeleteConversation(scope_, c.id));
  EXPECT_FALSE(fs::exists(FileOf(c)));
  auto recs = models::ListTrashDocs(scope_.db);
  ASSERT_TRUE(recs);
  ASSERT_EQ(recs->size(), 1u);
  const models::TrashDoc& rec = recs->front();
  EXPECT_EQ(rec.kind, "chat");
  EXPECT_EQ(rec.title, "title");
  EXPECT_EQ(rec.rel_path, "personal/chat/" + c.uuid + ".chat.json");
  // The trash name is a run of digits, an underscore and the original file name. Cutting off this
  // suffix leaves the digits to check.
  std::string suffix = "_" + c.uuid + ".chat.json";
  ASSERT_TRUE(rec.trash_name.ends_with(suffix)) << rec.trash_name;
  std::string digits = rec.trash_name.substr(0, rec.trash_name.size() - suffix.size());
  EXPECT_TRUE(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos)
      << rec.trash_name;
  EXPECT_EQ(rec.file_size, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(ReadAll(dir_.path() + "/.trash/" + rec.trash_name), bytes);
  EXPECT_FALSE(models::GetConversation(scope_.db, c.id));
  EXPECT_TRUE(Messages(c.id).empty());

  // Restoring indexes it again, messages included.
  Relocated back = RestoreTrashAsset(scope_, rec.id);
  ASSERT_TRUE(back.status) << back.status.error().message();
  // Looked up by uuid, because the old row was deleted and the restored one need not have its
  // number. The result and the optional inside it are checked separately.
  auto row = models::FindConvByUUID(scope_.db, c.uuid);
  ASSERT_TRUE(row && *row);
  ASSERT_EQ(Messages((*row)->id).size(), 1u);
  ExpectInLine((*row)->id);
}

TEST_F(ConversationStore, DeletingARowWithoutFileKeepsItsMessagesInTheTrash) {
  models::Conversation c = Create("t");
  Add(c.id, "user", "only copy");
  // With the file gone the rows hold the only copy, so the delete has to write the trashed file
  // from them instead of moving one.
  fs::remove(FileOf(c));
  ASSERT_TRUE(DeleteConversation(scope_, c.id));
  auto recs = models::ListTrashDocs(scope_.db);
  ASSERT_TRUE(recs);
  ASSERT_EQ(recs->size(), 1u);
  std::string kept = ReadAll(dir_.path() + "/.trash/" + recs->front().trash_name);
  EXPECT_NE(kept.find("only copy"), std::string::npos);
  // The recorded size must describe the bytes written from the rows.
  EXPECT_EQ(recs->front().file_size, static_cast<int64_t>(kept.size()));
  EXPECT_FALSE(models::GetConversation(scope_.db, c.id));
}

TEST_F(ConversationStore, FailedMoveToTrashTakesBackTheRecordAndKeepsTheRows) {
  models::Conversation c = Create("t");
  Add(c.id, "user", "q");
  std::string chat = dir_.path() + "/personal/chat";
  // Moving a file out of a folder needs write permission on the folder, so mode 0500 makes the
  // move fail while the file stays readable.
  ASSERT_EQ(::chmod(chat.c_str(), 0500), 0);
  Status st;
  // Permission bits do not hold back root, so the delete runs as a plain user; otherwise the move
  // could succeed when the tests run as root.
  tolv::testing::AsPlainUser([&] { st = DeleteConversation(scope_, c.id); });
  ::chmod(chat.c_str(), 0755);
  // The mode is put back before this first check, since a failing ASSERT returns at once and would
  // leave the folder unwritable.
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("move to trash"), std::string::npos);
  EXPECT_TRUE(fs::exists(FileOf(c)));
  // An empty list shows that no record is left pointing at a file that never reached the trash.
  auto recs = models::ListTrashDocs(scope_.db);
  ASSERT_TRUE(recs);
  EXPECT_TRUE(recs->empty());
  EXPECT_EQ(Messages(c.id).size(), 1u);
}

TEST_F(ConversationStore, ReconcileRebuildsHandEditsAndKeepsUnhashedChanges) {
  models::Conversation c = Create("t");
  Add(c.id, "user", "before");
  // Fills the columns computed from the messages with visible values, so that both keeping and
  // clearing them can be seen.
  auto set_derived = [&] {
    ASSERT_TRUE(models::UpdateConvTopics(scope_.db, c.id, "a,b", "ab", models::Time::Now()));
    ASSERT_TRUE(models::UpdateConvHistorySummary(scope_.db, c.id, "sum", 7));
  };
  set_derived();
  // The row id tells whether rows were rebuilt: it stays when they are left alone and changes when
  // they are replaced, even if the text were equal.
  int64_t old_msg_id = Messages(c.id)[0].id;

  // Only id and updated_at change: not hashed, nothing rebuilt.
  auto file = ReadConversationFile(scope_, c.uuid);
  ASSERT_TRUE(file);
  file->id = "something-else";
  file->updated_at = file->updated_at.Add(std::chrono::hours(1));
  WriteRaw(FileOf(c), MarshalConversationFile(*file));
  ReconcileConversations(scope_);
  EXPECT_EQ(Row(c.id).topics, "a,b");
  EXPECT_EQ(Row(c.id).history_summary, "sum");
  EXPECT_EQ(Messages(c.id)[0].id, old_msg_id);

  // A hand edit of a message: new rows, derived columns cleared.
  file->messages[0].content = "after";
  WriteRaw(FileOf(c), MarshalConversationFile(*file));
  ReconcileConversations(scope_);
  // Topics and summary described the old text, and summary_upto_msg_id goes from 7 back to 0
  // because it refers to message rows that were replaced.
  models::Conversation row = Row(c.id);
  EXPECT_EQ(row.topics, "");
  EXPECT_EQ(row.topic_tokens, "");
  EXPECT_TRUE(row.topics_at.IsZero());
  EXPECT_EQ(row.history_summary, "");
  EXPECT_EQ(row.summary_upto_msg_id, 0);
  auto msgs = Messages(c.id);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].content, "after");
  EXPECT_NE(msgs[0].id, old_msg_id);
  ExpectInLine(c.id);
}

TEST_F(ConversationStore, ReconcileIndexesNewFilesAndLogsOrphans) {
  logging::Capture log;
  // No chat folder yet: nothing happens, nothing is logged.
  fs::remove_all(dir_.path() + "/personal/chat");
  ReconcileConversations(scope_);
  EXPECT_TRUE(log.Lines().empty());

  std::string chat = dir_.path() + "/personal/chat/";
  // The inner id differs from the file name, and the row is later found as "stem-1", so the name
  // decides the uuid. The extra key is ignored.
  WriteRaw(
      chat + "stem-1.chat.json",
      R"({"id":"inner","title":"hand","created_at":"2024-01-02T03:04:05Z",)"
      R"("messages":[{"id":"m1","role":"user","content":"hi","created_at":"2024-01-02T03:04:05Z","extra":1}]})");
  // This entry and the next two must be skipped silently: a temporary file, a file with another
  // suffix, and a folder whose name has the right suffix.
  WriteRaw(chat + ".chat-123.tmp", "{}");
  WriteRaw(chat + "notes.json", "{}");
  fs::create_directories(chat + "dir.chat.json");
  // The name fits but the content does not parse. It must be logged and must not stop the other
  // files from being indexed.
  WriteRaw(chat + "broken.chat.json", "{not json");
  models::Conversation orphan = Create("orphan");
  fs::remove(FileOf(orphan));

  ReconcileConversations(scope_);
  auto row = models::FindConvByUUID(scope_.db, "stem-1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->title, "hand");
  EXPECT_EQ((*row)->created_at.Rfc3339(), "2024-01-02T03:04:05Z");
  auto msgs = Messages((*row)->id);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].msg_uuid, "m1");
  ExpectInLine((*row)->id);
  auto all = models::ListConversations(scope_.db);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);  // the orphan and the new one, nothing for the other entries
  EXPECT_TRUE(models::GetConversation(scope_.db, orphan.id));
  EXPECT_TRUE(
      log.Contains(fmt::format("orphan conversation {} (uuid=\"{}\") has no file; leaving in place",
                               orphan.id, orphan.uuid)));
  EXPECT_TRUE(log.Contains("parse conversation file broken"));
  // Both messages above were logged but only one counts as a warning, which also shows that the
  // skipped entries raised none.
  EXPECT_EQ(log.Count(logging::Level::kWarn), 1u);
}

TEST_F(ConversationStore, AppendToAFileEditedMeanwhileKeepsTheEdit) {
  models::Conversation c = Create("t");
  Add(c.id, "user", "one");
  auto file = ReadConversationFile(scope_, c.uuid);
  ASSERT_TRUE(file);
  // The edit is written without a reconcile, so the rows still say "one" when the append starts.
  // The append has to build on the file, not on the rows.
  file->messages[0].content = "edited";
  WriteRaw(FileOf(c), MarshalConversationFile(*file));
  Add(c.id, "assistant", "two");
  auto after = ReadConversationFile(scope_, c.uuid);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->messages.size(), 2u);
  EXPECT_EQ(after->messages[0].content, "edited");
  // The rows must have taken over the edit too, not just the new message.
  ExpectInLine(c.id);
}

// Appends reuse the last encoding of a file; whatever happened to the file or the rows since,
// the file written is the one its rows describe.
TEST_F(ConversationStore, AppendsAfterEveryKindOfChangeWriteWhatTheRowsSay) {
  std::vector<models::Conversation> convs;
  for (int i = 0; i < 6; ++i) convs.push_back(Create(fmt::format("c{}", i)));  // more than memos
  // Rebuilds the file from the rows and compares bytes, so ids and times have to match too, which
  // the hash alone would not show.
  auto expect_file_of_rows = [&](const models::Conversation& c) {
    ExpectInLine(c.id);
    EXPECT_EQ(ReadAll(FileOf(c)),
              MarshalConversationFile(ConversationFileOf(Row(c.id), Messages(c.id))));
  };
  // Each change happens between two appends, behind the back of any encoding kept from the first.
  // A failed ASSERT inside one of them ends only that lambda.
  const std::vector<std::pair<const char*, std::function<void(const models::Conversation&)>>>
      changes = {
          {"nothing", [](const models::Conversation&) {}},
          {"the trailing reply dropped",
           [&](const models::Conversation& c) {
             ASSERT_TRUE(DeleteTrailingAssistant(Context::Background(), scope_, c.id));
           }},
          {"a hand edit of the file",
           [&](const models::Conversation& c) {
             auto file = ReadConversationFile(scope_, c.uuid);
             ASSERT_TRUE(file);
             file->messages.front().content += " (edited)";
             WriteRaw(FileOf(c), MarshalConversationFile(*file));
           }},
          {"only the file's times changed",
           [&](const models::Conversation& c) {
             auto file = ReadConversationFile(scope_, c.uuid);
             ASSERT_TRUE(file);
             file->updated_at = models::Time::Now();
             WriteRaw(FileOf(c), MarshalConversationFile(*file));
           }},
          {"the file removed", [&](const models::Conversation& c) { fs::remove(FileOf(c)); }},
      };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Going through all conversations for each change means that others are written before the
    // same one comes round again.
    for (const auto& c : convs) {
      Add(c.id, "user", fmt::format("q {}", name));
      Add(c.id, "assistant", fmt::format("a {}", name));
      change(c);
      Add(c.id, "user", "after");
      expect_file_of_rows(c);
    }
  }
  auto file = ReadConversationFile(scope_, convs[0].uuid);
  ASSERT_TRUE(file);
  // Five changes with three appends each give 15 messages, less the one reply dropped: 14. The
  // count also shows that removing the file lost nothing, as the next append restored it from the
  // rows.
  EXPECT_EQ(file->messages.size(), 14u);
  // The first message dates from the first round and was edited in the third, so the edit survived
  // all later appends.
  EXPECT_EQ(file->messages[0].content, "q nothing (edited)");
}

TEST_F(ConversationStore, MigrationWritesFilesAndTrashesSoftDeletedOnes) {
  // Inserts rows directly, with no file, hash or message uuid, as the migration expects to find
  // them. The conversation goes in first because the message needs its id.
  auto insert = [&](std::string title, std::string uuid, bool deleted) {
    models::Conversation c;
    c.title = std::move(title);
    c.uuid = std::move(uuid);
    c.created_at = c.updated_at = models::Time::Now();
    if (deleted) c.deleted_at = models::Time::Now();
    EXPECT_TRUE(models::InsertConversation(scope_.db, c));
    models::Message m;
    m.conversation_id = c.id;
    m.role = "user";
    m.content = "from " + c.title;
    m.created_at = models::Time::Now();
    EXPECT_TRUE(models::InsertMessage(scope_.db, m));
    return c;
  };
  models::Conversation live = insert("live", "", false);
  models::Conversation gone = insert("gone", "old-gone", true);  // uuids are unique

  Ports()->migrate_conversations_to_files();
  models::Conversation row = Row(live.id);
  // The migration gives the conversation and its message a uuid where they had none.
  ASSERT_EQ(row.uuid.size(), 36u);
  ASSERT_EQ(Messages(live.id)[0].msg_uuid.size(), 36u);
  ExpectInLine(live.id);
  EXPECT_FALSE(models::GetConversation(scope_.db, gone.id));
  EXPECT_TRUE(Messages(gone.id).empty());
  auto recs = models::ListTrashDocs(scope_.db);
  ASSERT_TRUE(recs);
  ASSERT_EQ(recs->size(), 1u);
  EXPECT_EQ(recs->front().kind, "chat");
  std::string trashed = ReadAll(dir_.path() + "/.trash/" + recs->front().trash_name);
  // No file ever existed for this one, so the trashed text can only come from its rows.
  EXPECT_NE(trashed.find("from gone"), std::string::npos);
  EXPECT_EQ(recs->front().file_size, static_cast<int64_t>(trashed.size()));

  // A second run changes nothing.
  std::string bytes = ReadAll(FileOf(row));
  Ports()->migrate_conversations_to_files();
  EXPECT_EQ(ReadAll(FileOf(row)), bytes);
  EXPECT_EQ(Row(live.id).content_hash, row.content_hash);
  recs = models::ListTrashDocs(scope_.db);
  ASSERT_TRUE(recs);
  // Still one record: the deleted conversation is not trashed a second time.
  EXPECT_EQ(recs->size(), 1u);

  // The boot step reaches the reconcile.
  fs::remove(FileOf(row));
  // A title and a list are enough for a file to be indexed; id and times may be missing.
  WriteRaw(ChatFilePath(scope_, "from-boot"), R"({"title":"b","messages":[]})");
  Ports()->reconcile_conversations(scope_);
  auto booted = models::FindConvByUUID(scope_.db, "from-boot");
  ASSERT_TRUE(booted && *booted);
}

TEST_F(ConversationStore, AFrozenPathRefusesTheWriteAndChangesNothing) {
  models::Conversation c = Create("t");
  Add(c.id, "user", "q");
  // File, hash and rows are all compared with their state before the attempt, since a refusal
  // halfway would leave them out of step.
  std::string before = ReadAll(FileOf(c));
  std::string hash = Row(c.id).content_hash;
  ASSERT_TRUE(coordination::FreezeSyncEditors(FileOf(c), "tok"));
  auto m = AddMessage(Context::Background(), scope_, c.id,
                      NewMessage{.role = "assistant", .content = "a"});
  // Released before the checks, with the path and token it was taken with, so that a failing
  // ASSERT cannot leave the freeze behind.
  coordination::ReleaseSyncFreeze(FileOf(c), "tok");
  ASSERT_FALSE(m);
  EXPECT_TRUE(Is(m.error(), coordination::kErrSyncEditorCheckpointRequired)) << m.error().message();
  EXPECT_EQ(ReadAll(FileOf(c)), before);
  EXPECT_EQ(Row(c.id).content_hash, hash);
  EXPECT_EQ(Messages(c.id).size(), 1u);
}

TEST_F(ConversationStore, BadIdsAndBadFilesAreRefused) {
  // The id becomes part of a file name, so an empty one, a parent reference and both kinds of
  // slash are refused.
  for (std::string_view bad : {"", "..", "a/b", "a\\b"}) EXPECT_FALSE(ChatFileRel(bad)) << bad;
  // Each text is valid JSON with one value of the wrong type: the top level, the title, the
  // messages, the images and a token count.
  const char* files[] = {R"([])", R"({"title":5})", R"({"messages":{}})",
                         R"({"messages":[{"images":"x"}]})",
                         R"({"messages":[{"usage":{"prompt":"1"}}]})"};
  for (const char* f : files) EXPECT_FALSE(ParseConversationFile(f)) << f;
  // An unknown key and a missing message list are both accepted; the list is then empty.
  auto ok = ParseConversationFile(R"({"title":"x","future":[1,2]})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->messages.empty());
  // A missing file is the not-exist error, so callers can tell it apart.
  auto missing = ReadConversationFile(scope_, "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), base::kErrNotExist)) << missing.error().message();
}

}  // namespace
}  // namespace tolv::service
