// History compaction against the fake AI service and a real vault database: the recent
// window, what goes into a transcript, the bound it advances, its per-run byte limit, and
// the answers that are stored, cut or dropped.
#include "service/conv_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/test_fixture.h"
#include "models/conversations.h"
#include "models/db.h"
#include "service/conversations.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using base::Json;
using tolv::testing::FakeReply;
using tolv::testing::TempDir;

// Counts pieces, not bytes: Repeat("字", 6000) is 6,000 code points in 18,000 bytes.
std::string Repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The smallest chat completion the tests need: one choice whose message carries the text.
FakeReply Answer(std::string_view text) {
  return FakeReply::Json(
      200,
      Json{{"choices",
            Json::array({Json{{"index", 0},
                              {"message", Json{{"role", "assistant"}, {"content", text}}}}})}});
}

TEST(RecentWindowStartTest, CountsCodePointsFromTheNewest) {
  struct Case {
    const char* name;
    std::vector<std::string> contents;
    size_t want;
  };
  // In the code point case 5,999 and 6,000 give 11,999, and only "x" at index 0 brings the 12,000.
  // Counting bytes would stop at the newest message, with 17,997, and return 2.
  const std::vector<Case> cases = {
      {"no messages", {}, 0},
      {"11,999 in all", {Repeat("a", 5999), Repeat("b", 6000)}, 0},
      {"the message that reaches 12,000 stays in the window",
       {"old", Repeat("a", 6000), Repeat("b", 6000)},
       1},
      {"code points, not bytes", {"x", Repeat("字", 6000), Repeat("字", 5999)}, 0},
      {"one long newest message", {"a", "b", Repeat("c", 12000)}, 2},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all cases share one assertion.
    SCOPED_TRACE(c.name);
    std::vector<models::Message> msgs;
    for (const auto& text : c.contents) msgs.push_back({.content = text});
    EXPECT_EQ(RecentWindowStart(msgs), c.want);
  }
}

// Each test gets a fresh vault directory and database, and a chat model configuration that points
// at the fake service, so the requests sent can be read back word for word.
class CompactionTest : public llm::LlmTest {
 protected:
  void SetUp() override {
    LlmTest::SetUp();
    Save(llm::ChatConfig(fake_.Base(), "m1"));
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    // Taken after InitDB, so that the scope refers to the database just opened.
    scope_ = VaultScope::Current();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the database is closed before the vault paths it was opened from
    // are cleared.
    models::CloseDB();
    vault::ClearVault();
    LlmTest::TearDown();
  }
  int64_t NewConversation(std::string_view title) {
    auto c = CreateConversation(scope_, title);
    EXPECT_TRUE(c) << c.error().message();
    // A failed call is recorded by the line above; the 0 merely lets the test go on to its next
    // assertion.
    return c ? c->id : 0;
  }
  int64_t Add(int64_t conv, std::string role, std::string content) {
    auto m = AddMessage(Context::Background(), scope_, conv,
                        {.role = std::move(role), .content = std::move(content)});
    EXPECT_TRUE(m) << m.error().message();
    return m ? m->id : 0;
  }
  // Runs on the test's thread without the topic timer, so rows and requests can be checked as soon
  // as it returns.
  void Compact(int64_t conv) { internal::CompactConvHistory(Context::Background(), scope_, conv); }
  models::Conversation Row(int64_t id) {
    auto r = models::GetConversation(scope_.db, id);
    EXPECT_TRUE(r);
    return r ? *r : models::Conversation{};
  }
  std::string SentUser(size_t i) const {
    // Message 0 of a request is the system prompt and message 1 the user text. at(i) throws when
    // fewer requests were sent, which fails the test.
    return fake_.Requests().at(i).JsonBody()["messages"][1]["content"].get<std::string>();
  }
  std::string SentSystem(size_t i) const {
    return fake_.Requests().at(i).JsonBody()["messages"][0]["content"].get<std::string>();
  }

  TempDir dir_;
  VaultScope scope_;
};

TEST_F(CompactionTest, SummarisesWhatLeftTheWindowWithoutPatchFences) {
  int64_t conv = NewConversation("Plans");
  Add(conv, "user", "  I want a plan  ");
  // Consists of a fence alone, so it must leave no trace in the transcript, not even its speaker
  // label.
  Add(conv, "assistant", "```tolv-patch\n<<<<<<< SEARCH\na\n=======\nb\n>>>>>>> REPLACE\n```");
  int64_t third = Add(conv, "assistant", "Sure.\n```tolv-patch \n x\n```\nDone");
  // Reaches the window size by itself, which pushes the three messages before it out.
  Add(conv, "user", Repeat("w", kRecentWindowChars));
  fake_.Script("/chat/completions", Answer("  - wants a plan\n"));
  Compact(conv);

  ASSERT_EQ(fake_.Requests().size(), 1u);
  EXPECT_EQ(SentUser(0),
            "对话标题：Plans\n\n【需要纳入摘要的对话内容】\n"
            "用户：I want a plan\n\n助手：Sure.\n\nDone\n\n");
  EXPECT_TRUE(SentSystem(0).starts_with("Summarize this conversation")) << SentSystem(0);
  models::Conversation row = Row(conv);
  // The scripted answer has blanks around it; the stored one is trimmed.
  EXPECT_EQ(row.history_summary, "- wants a plan");
  EXPECT_EQ(row.summary_upto_msg_id, third);

  Compact(conv);  // nothing new left the window
  EXPECT_EQ(fake_.Requests().size(), 1u);
}

TEST_F(CompactionTest, FencesAloneOnlyAdvanceTheBound) {
  int64_t conv = NewConversation("t");
  // Starts from a stored summary with bound 0, to show that the text survives while the bound
  // moves.
  ASSERT_TRUE(models::UpdateConvHistorySummary(scope_.db, conv, "old summary", 0));
  // Without its two fences only line feeds are left, and trimming removes those.
  int64_t patch = Add(conv, "assistant", "```tolv-patch\nx\n```\n\n```tolv-patch\ny\n```");
  Add(conv, "user", Repeat("字", kRecentWindowChars));
  Compact(conv);
  EXPECT_TRUE(fake_.Requests().empty());
  models::Conversation row = Row(conv);
  EXPECT_EQ(row.history_summary, "old summary");
  EXPECT_EQ(row.summary_upto_msg_id, patch);
}

TEST_F(CompactionTest, ALongBacklogIsTakenInPartsAndMerged) {
  int64_t conv = NewConversation("长对话");
  std::vector<int64_t> ids;
  for (int i = 0; i < 8; ++i)
    ids.push_back(Add(conv, i % 2 ? "assistant" : "user", Repeat(i % 2 ? "答" : "问", 4000)));
  // Window: the newest three (12,000 code points); candidates 0-4, each 12,000 bytes long.
  fake_.Script("/chat/completions", Answer("第一段摘要"));
  // Scripted answers are used up in order: this one belongs to the second run.
  fake_.Script("/chat/completions", Answer("合并后的摘要"));
  // With its label and line feeds each message takes 12,011 bytes. Three make 36,033, still under
  // the limit, and the fourth brings 48,044 and ends the run.
  Compact(conv);
  models::Conversation row = Row(conv);
  EXPECT_EQ(row.history_summary, "第一段摘要");
  EXPECT_EQ(row.summary_upto_msg_id, ids[3]);  // the message that crossed 40,000 bytes
  // Title and messages are Chinese, so the Chinese prompt is used.
  EXPECT_TRUE(SentSystem(0).starts_with("你在为一段较长的对话生成「前情摘要」")) << SentSystem(0);

  Compact(conv);
  row = Row(conv);
  EXPECT_EQ(row.history_summary, "合并后的摘要");
  EXPECT_EQ(row.summary_upto_msg_id, ids[4]);
  // Only message 4 is left for this run, and the first summary goes along to be merged with it.
  EXPECT_EQ(SentUser(1),
            "对话标题：长对话\n\n"
            "【已有摘要】（在其基础上合并下面的新增对话，输出更新后的完整摘要）\n"
            "第一段摘要\n\n【需要纳入摘要的对话内容】\n用户：" +
                Repeat("问", 4000) + "\n\n");
}

TEST_F(CompactionTest, OneHugeMessageIsCutSoTheSummaryMovesOn) {
  int64_t conv = NewConversation("t");
  int64_t huge = Add(conv, "user", Repeat("大", 50000));  // 150,000 bytes
  int64_t next = Add(conv, "assistant", "short");
  Add(conv, "user", Repeat("z", kRecentWindowChars));
  fake_.Script("/chat/completions", Answer("s1"));
  fake_.Script("/chat/completions", Answer("s2"));
  Compact(conv);
  std::string sent = SentUser(0);
  std::string want_start = "对话标题：t\n\n【需要纳入摘要的对话内容】\n用户：";
  ASSERT_TRUE(sent.starts_with(want_start));
  // 40,000 divided by 3 is 13,333 characters, or 39,999 bytes. Byte 40,000 lies inside the next
  // character, so the cut moves back to that character's start.
  EXPECT_EQ(sent.substr(want_start.size()),
            Repeat("大", kMaxCompactionTranscriptBytes / 3) + "…\n\n");  // whole characters
  // The cut text, its ellipsis, label and line feeds come to 40,013 bytes. That passes the limit,
  // so the short message after it is left to the second run.
  EXPECT_EQ(Row(conv).summary_upto_msg_id, huge);

  Compact(conv);
  EXPECT_EQ(Row(conv).summary_upto_msg_id, next);
  EXPECT_EQ(Row(conv).history_summary, "s2");
}

TEST_F(CompactionTest, AnswersThatAreCutOrDropped) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string want_summary;  // empty: the row keeps "before"
  };
  // The long answer is 100 characters over the maximum. The other two differ in kind, a successful
  // but blank reply and an error status, and must have the same effect on the row.
  const std::vector<Case> cases = {
      {"a long answer is cut to 1,500 code points", Answer(Repeat("长", 1600)),
       Repeat("长", kMaxHistorySummaryChars)},
      {"a blank answer stores nothing", Answer(" \n "), ""},
      {"a model error stores nothing",
       FakeReply::Json(400, Json{{"error", Json{{"message", "bad"}}}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one database, so each gets its own conversation.
    int64_t conv = NewConversation("t");
    ASSERT_TRUE(models::UpdateConvHistorySummary(scope_.db, conv, "before", 0));
    int64_t first = Add(conv, "user", "hello there");
    // Fills the window, leaving "hello there" as the one message to summarise.
    Add(conv, "user", Repeat("z", kRecentWindowChars));
    fake_.Script("/chat/completions", c.reply);
    Compact(conv);
    models::Conversation row = Row(conv);
    if (c.want_summary.empty()) {
      EXPECT_EQ(row.history_summary, "before");
      // The bound must stay with the old summary. Were it advanced, the messages would count as
      // covered without being in it.
      EXPECT_EQ(row.summary_upto_msg_id, 0);
    } else {
      EXPECT_EQ(row.history_summary, c.want_summary);
      EXPECT_EQ(row.summary_upto_msg_id, first);
    }
  }
}

TEST_F(CompactionTest, SummaryRequestBlocks) {
  fake_.SetReplyText("ok");
  // A title of white space and an empty previous summary each drop their whole block, label
  // included.
  ASSERT_TRUE(GenerateHistorySummary(Context::Background(), " \t", "", "用户：你好\n\n"));
  // A title that is not blank goes in as given, with its outer spaces.
  ASSERT_TRUE(GenerateHistorySummary(Context::Background(), " 标题 ", "旧的", "用户：你好\n\n"));
  EXPECT_EQ(SentUser(0), "【需要纳入摘要的对话内容】\n用户：你好\n\n");
  EXPECT_EQ(
      SentUser(1),
      "对话标题： 标题 \n\n【已有摘要】（在其基础上合并下面的新增对话，输出更新后的完整摘要）\n"
      "旧的\n\n【需要纳入摘要的对话内容】\n用户：你好\n\n");
  // The model name comes from the configuration saved in SetUp.
  EXPECT_EQ(fake_.Requests().at(0).JsonBody()["model"], "m1");
}

}  // namespace
}  // namespace tolv::service
