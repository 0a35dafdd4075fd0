// The metadata run against the fake AI service over a real vault database: outcomes, the
// stored summary, tags and markers, and the vault captured at scheduling.
#include "service/doc_meta_run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "llm/test_fixture.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/derived.h"
#include "models/documents.h"
#include "service/doc_meta_queue.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/meta_test_fixture.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using base::Json;
using std::chrono::seconds;
using testing::FakeReply;

// Wraps `content` as the first choice's message, the nesting of a chat completions response body.
Json ChatReply(const std::string& content) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"content", content}}}}})}};
}
// The model's answer is JSON text inside the reply's `content` string. `summary` is pasted in
// unescaped, so it must hold no quote or backslash, and `tags_json` must already be a JSON array,
// such as ["v"].
FakeReply Summary(const std::string& summary, const std::string& tags_json) {
  return FakeReply::Json(200,
                         ChatReply("{\"summary\":\"" + summary + "\",\"tags\":" + tags_json + "}"));
}
// A failure the run counts as transient: the row gets a cooldown marker, where the 401 used
// further down gives a permanent one.
FakeReply Status503() { return FakeReply::Json(503, Json{{"error", {{"message", "overloaded"}}}}); }

// Runs GenerateDocMeta with a real database and a fake chat endpoint. Only the embedding side is
// replaced, so a test scripts chat replies through `fake_` and steers the vector step through
// `embed_` and `embed_error_`.
class MetaRunTest : public llm::LlmTest {
 protected:
  // The vault is set up before InitDB because the database folder is taken from the open vault.
  // The hooks come last and capture `this`, so TearDown has to restore them.
  void SetUp() override {
    LlmTest::SetUp();
    aiconfig::AIConfig cfg = llm::ChatConfig(fake_.Base(), "chat-model");
    cfg.slots->vision.mode = "off";
    Save(cfg);
    vault::SetupVault(a_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    // Reads `embed_` at each call instead of copying it, so a test can switch embedding on after
    // SetUp has run.
    meta_.Set(&DocMetaHooks::embedding_enabled, [this] { return embed_.load(); });
    // Records the text and the time left, then either fails or stores the vector hash. The "v3:"
    // prefix has to match what the run accepts as current, or the second run of an unchanged
    // document would not be skipped.
    run_.Set(&DocMetaRunHooks::sync_doc_chunks,
             [this](const Context& ctx, const VaultScope& scope, int64_t id, const std::string&,
                    const std::string& text, const std::string& hash) -> Status {
               embedded_.push_back(text);
               if (ctx.Deadline()) embed_budget_ = *ctx.Deadline() - Context::Clock::now();
               // Returning before the write keeps the hook's contract that a failure leaves the
               // vector hash as it was.
               if (!embed_error_.empty()) return Fail(embed_error_);
               return models::UpdateDocVecHash(scope.db, id, "v3:" + hash);
             });
  }
  // Undoes SetUp in reverse: the hooks are restored while the database is still open, and the base
  // fixture goes last.
  void TearDown() override {
    run_.Restore();
    meta_.Restore();
    models::CloseDB();
    vault::ClearVault();
    LlmTest::TearDown();
  }
  // Writes the file and indexes it in the open vault. `dir` defaults to `a_`; after a switch the
  // caller must pass the folder of the vault now open, since the index step works on
  // VaultScope::Current(). A failed index step is recorded as a test failure and gives id 0.
  int64_t AddDoc(const std::string& rel, const std::string& text, testing::TempDir* dir = nullptr) {
    dir = dir ? dir : &a_;
    std::filesystem::create_directories(std::filesystem::path(dir->Join(rel)).parent_path());
    testing::WriteFile(dir->Join(rel), text);
    auto id = EnsureDocIndexed(VaultScope::Current(), *vault::RelPath::Parse(rel));
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : 0;
  }
  // The default `db` is evaluated at each call, so it follows a vault switch. Pass a handle to
  // read the database of a vault that is no longer open.
  models::Document Row(int64_t id, const models::VaultDB& db = models::CurrentDB()) {
    auto row = models::FindDocByID(db, id);
    EXPECT_TRUE(row) << row.error().message();
    return row ? *row : models::Document{};
  }
  // Captures the vault open at the time of the call, as scheduling does.
  DocMetaJob Job(int64_t id, const std::string& text) {
    return {VaultScope::Current(), id, "标题", text};
  }
  // The total since the test began, so a test compares it before and after a run to show that no
  // request was sent.
  size_t Requests() { return fake_.Requests().size(); }

  testing::TempDir a_, b_;
  // Atomic because runs also happen on queue workers and on a separate thread.
  std::atomic<bool> embed_{false};
  std::vector<std::string> embedded_;
  Context::Clock::duration embed_budget_{};
  // An empty error lets the embedding hook succeed.
  Error embed_error_;
  base::SeamOverride<DocMetaHooks> meta_{DocMetaSeam()};
  base::SeamOverride<DocMetaRunHooks> run_{DocMetaRunSeam()};
};

TEST_F(MetaRunTest, AStaleDocumentGetsSummaryTagsAndVectors) {
  const std::string text = "# 缓存\n缓存淘汰策略的笔记。";
  int64_t id = AddDoc("personal/post/a.md", text);
  // "LRU" differs from the model's "lru" only in letter case, which sets up the merge checked
  // below.
  ASSERT_TRUE(models::UpdateManualTags(models::CurrentDB(), id, "手写,LRU"));
  embed_ = true;
  // The blanks around the summary are there to be trimmed before it is stored.
  fake_.Script("/chat/completions", Summary(" 关于缓存淘汰。 ", R"(["lru","缓存"])"));
  EXPECT_EQ(GenerateDocMeta(Context::Background(), Job(id, text)), MetaOutcome::kDone);
  const std::string h = HashContent(text);
  models::Document row = Row(id);
  EXPECT_EQ(row.summary, "关于缓存淘汰。");
  // The row keeps the model's own tags apart from the manual ones; only the full-text row holds
  // the merged list.
  EXPECT_EQ(row.tags, "lru,缓存");
  EXPECT_EQ(row.meta_hash, h);
  EXPECT_EQ(row.vec_hash, "v3:" + h);
  ASSERT_EQ(embedded_.size(), 1u);
  EXPECT_EQ(embedded_[0], text);
  // The hook sees the 120 s limit less the time already spent, so the value is at most 120 s; the
  // lower bound leaves 10 s for a slow machine.
  EXPECT_GT(embed_budget_, seconds(110));
  EXPECT_LE(embed_budget_, seconds(120));
  // The full-text row carries the merged list: manual tags first, case repeats dropped.
  {
    auto s = models::CurrentDB().Acquire();
    ASSERT_TRUE(s);
    auto fts = s->QueryRows("SELECT tags FROM documents_fts WHERE rowid = ?", {id});
    ASSERT_TRUE(fts);
    ASSERT_EQ(fts->size(), 1u);
    EXPECT_EQ((*fts)[0].Text("tags"), "手写,LRU,缓存");
  }

  // Now current: nothing to do, no request.
  size_t before = Requests();
  EXPECT_EQ(GenerateDocMeta(Context::Background(), Job(id, text)), MetaOutcome::kSkipped);
  // A scheduled text that is no longer the indexed one is skipped too.
  EXPECT_EQ(GenerateDocMeta(Context::Background(), Job(id, "older text")), MetaOutcome::kSkipped);
  // No row has this id, which is the case of a document deleted after scheduling.
  EXPECT_EQ(GenerateDocMeta(Context::Background(), Job(id + 100, text)), MetaOutcome::kSkipped);
  EXPECT_EQ(Requests(), before);
}

TEST_F(MetaRunTest, TransientFailuresCoolDownThenPauseUntilTheTextChanges) {
  const std::string text = "# 文\n内容";
  int64_t id = AddDoc("personal/post/a.md", text);
  const std::string h = HashContent(text);
  // Three failures store cooldown:1, cooldown:2 and cooldown:3 with the same hash. The third
  // reaches kMaxCooldown, so the fourth run below is skipped without a request.
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    fake_.Script("/chat/completions", Status503());
    EXPECT_EQ(GenerateDocMeta(Context::Background(), Job(id, text)), MetaOutcome::kFailed);
    models::Document row = Row(id);
    EXPECT_EQ(row.meta_hash, "cooldown:" + std::to_string(n) + ":" + h);
    EXPECT_EQ(row.summary, "");
  }
  size_t before = Requests();
  EXPECT_EQ(GenerateDocMeta(Context::Background(), Job(id, text)), MetaOutcome::kSkipped);
  EXPECT_EQ(Requests(), before);

  // A new text starts over at 1 with its own hash.
  const std::string edited = "# 文\n新的内容";
  // The row must be indexed again before the run, because a scheduled text that differs from the
  // indexed one is skipped.
  testing::WriteFile(a_.Join("personal/post/a.md"), edited);
  ASSERT_TRUE(
      EnsureDocIndexed(VaultScope::Current(), *vault::RelPath::Parse("personal/post/a.md")));
  fake_.Script("/chat/completions", Status503());
  EXPECT_EQ(GenerateDocMeta(Context::Background(), Job(id, edited)), MetaOutcome::kFailed);
  // The stored marker carried the old text's hash, so its count of 3 does not apply to the new
  // text.
  EXPECT_EQ(Row(id).meta_hash, "cooldown:1:" + HashContent(edited));
}

TEST_F(MetaRunTest, APermanentErrorMarksTheTextAtOnce) {
  const std::string text = "# P\nbody";
  int64_t id = AddDoc("personal/post/p.md", text);
  fake_.Script("/chat/completions",
               FakeReply::Json(401, Json{{"error", {{"message", "bad key"}}}}));
  EXPECT_EQ(GenerateDocMeta(Context::Background(), Job(id, text)), MetaOutcome::kFailed);
  // One 401 is enough: no count is kept, and the next run of this text is skipped.
  EXPECT_EQ(Row(id).meta_hash, "permanent:" + HashContent(text));
  size_t before = Requests();
  EXPECT_EQ(GenerateDocMeta(Context::Background(), Job(id, text)), MetaOutcome::kSkipped);
  EXPECT_EQ(Requests(), before);

  // No chat model configured: the run fails, but the text is not marked, so it runs once the
  // model is set up.
  const std::string other = "# Q\nbody";
  int64_t unset = AddDoc("personal/post/q.md", other);
  Save(llm::ChatConfig(fake_.Base(), ""));
  EXPECT_EQ(GenerateDocMeta(Context::Background(), Job(unset, other)), MetaOutcome::kFailed);
  EXPECT_EQ(Row(unset).meta_hash, "");
  // `before` dates from the first document, so the run without a model sent nothing.
  EXPECT_EQ(Requests(), before);
}

TEST_F(MetaRunTest, AnEmbeddingFailureAfterAGoodSummaryStillCoolsTheDocument) {
  const std::string text = "# V\nvectors";
  int64_t id = AddDoc("personal/post/v.md", text);
  const std::string h = HashContent(text);
  // Marks the summary as current while the row has no vector hash, so only the embedding step has
  // work to do.
  ASSERT_TRUE(models::UpdateDocMeta(models::CurrentDB(), id, "old", "x", h));
  embed_ = true;
  embed_error_ = Error("embedding endpoint down");
  size_t before = Requests();
  EXPECT_EQ(GenerateDocMeta(Context::Background(), Job(id, text)), MetaOutcome::kFailed);
  EXPECT_EQ(Requests(), before);  // the summary was current: no chat request
  models::Document row = Row(id);
  // The marker takes the place of the text hash in `meta_hash`, so the summary no longer counts as
  // current. The old summary and tags are cleared with it.
  EXPECT_EQ(row.meta_hash, "cooldown:1:" + h);
  EXPECT_EQ(row.summary, "");
  EXPECT_EQ(row.tags, "");
  // The next run makes the summary again as well as the vectors.
  embed_error_ = Error();
  fake_.Script("/chat/completions", Summary("again", R"(["v"])"));
  EXPECT_EQ(GenerateDocMeta(Context::Background(), Job(id, text)), MetaOutcome::kDone);
  row = Row(id);
  EXPECT_EQ(row.summary, "again");
  EXPECT_EQ(row.meta_hash, h);
  EXPECT_EQ(row.vec_hash, "v3:" + h);
}

TEST_F(MetaRunTest, ASwitchedVaultGetsNoRequestAndNoWrite) {
  const std::string text = "# S\nswitch";
  int64_t id = AddDoc("personal/post/s.md", text);
  // Time moves only through Advance, so the vault can be switched with the timer still pending.
  auto timers = std::make_shared<ManualTimers>(TenOClock());
  DocMetaQueue queue({.timers = timers, .run = GenerateDocMeta, .workers = 5, .failure_limit = 3});
  queue.ScheduleAfter(VaultScope::Current(), id, "标题", text, seconds(1));

  // Vault B opens (its own database, a row of the same id) before the timer fires.
  models::CloseDB();
  vault::SetupVault(b_.path());
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  int64_t id_b = AddDoc("personal/post/s.md", text, &b_);
  // Equal ids matter: a job that wrote by id into whichever database is open would hit this row
  // and be noticed.
  ASSERT_EQ(id_b, id);
  const models::Document before_b = Row(id_b);
  // Passes the 1 s delay, so the job becomes due while vault B is open.
  timers->Advance(seconds(2));
  ASSERT_TRUE(queue.WaitIdle(seconds(5)));
  EXPECT_EQ(Requests(), 0u);
  const models::Document after_b = Row(id_b);
  EXPECT_EQ(after_b.meta_hash, before_b.meta_hash);
  // The time stamp also catches a write that stores the same hash again.
  EXPECT_EQ(after_b.updated_at, before_b.updated_at);

  // A run whose vault switches while the model answers writes nothing either.
  FakeReply slow = Summary("late", R"(["x"])");
  // Holds the reply back long enough for the switch to happen between request and answer.
  slow.delay = std::chrono::milliseconds(300);
  fake_.Script("/chat/completions", slow);
  VaultScope b = VaultScope::Current();
  std::thread run([&] {
    // Both skipped and failed are accepted; what matters is that the late answer is not reported
    // as done.
    EXPECT_NE(GenerateDocMeta(Context::Background(), DocMetaJob{b, id_b, "t", text}),
              MetaOutcome::kDone);
  });
  // Waiting for the request to arrive makes this the mid-request case. Switching sooner could end
  // the run before it asks the model. The count starts from 0, as checked above.
  ASSERT_TRUE(fake_.WaitForRequests(1));
  vault::SetupVault(a_.path());  // the switch; B's handle stays open meanwhile
  run.join();
  // Reads through B's own handle, since the run could still have written there.
  EXPECT_EQ(Row(id_b, b.db).meta_hash, before_b.meta_hash);
  EXPECT_EQ(Row(id_b, b.db).summary, "");
}

TEST(CooldownMarker, ParsesTheCountUpToTheLastColon) {
  struct Case {
    const char* marker;
    bool ok;
    int64_t count;
    const char* hash;
  } cases[] = {
      {"cooldown:2:abc", true, 2, "abc"}, {"cooldown:-1:abc", true, -1, "abc"},
      {"cooldown:3:", true, 3, ""},       {"cooldown:x:abc", false, 0, ""},
      {"cooldown::abc", false, 0, ""},    {"cooldown:abc", false, 0, ""},
      {"permanent:abc", false, 0, ""},    {"cooldown:1:2:abc", false, 0, ""},
  };
  // In "cooldown:1:2:abc" the count is the text up to the last colon, "1:2", which is no number,
  // so the marker is rejected. An empty hash and a negative count still parse.
  for (const Case& c : cases) {
    auto cd = internal::ParseCooldown(c.marker);
    ASSERT_EQ(cd.has_value(), c.ok) << c.marker;
    if (!cd) continue;
    EXPECT_EQ(cd->count, c.count) << c.marker;
    EXPECT_EQ(cd->hash, c.hash) << c.marker;
  }
  // Either marker pauses only the text whose hash it carries. A cooldown also needs a count of at
  // least 3, so 7 pauses and 2 does not.
  EXPECT_TRUE(internal::MetaPaused("permanent:h", "h"));
  EXPECT_FALSE(internal::MetaPaused("permanent:h", "g"));
  EXPECT_TRUE(internal::MetaPaused("cooldown:3:h", "h"));
  EXPECT_TRUE(internal::MetaPaused("cooldown:7:h", "h"));
  EXPECT_FALSE(internal::MetaPaused("cooldown:2:h", "h"));
  EXPECT_FALSE(internal::MetaPaused("cooldown:3:h", "g"));
}

}  // namespace
}  // namespace tolv::service
