// The monthly report's AI sections against the fake AI service: which pairs are judged, how
// a verdict is read, and the narrative's facts, language and quiet-month text.
#include "service/report_ai.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "llm/test_fixture.h"
#include "models/db.h"
#include "models/derived.h"
#include "models/documents.h"
#include "service/hooks.h"
#include "service/monthly_report.h"
#include "service/vectors.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service::internal {
namespace {

using base::Json;
using testing::FakeReply;
using Clock = std::chrono::system_clock;

// The sole choice's assistant message. A verdict is thus JSON text inside a JSON string, which the
// code under test has to parse a second time.
Json ChatReply(const std::string& content) {
  return Json{
      {"choices",
       Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", content}}}}})}};
}

// Local midnight of the given date. std::tm counts years from 1900 and months from 0, so (2024, 3,
// 1) is stored as 124, 2, 1.
models::Time Local(int y, int mo, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  // Lets mktime work out daylight saving time. A fixed 0 could shift summer dates by an hour.
  tm.tm_isdst = -1;
  return models::Time::FromSys(Clock::from_time_t(std::mktime(&tm)));
}

// Joins the fake chat service to a real database in a temporary vault. Vectors are written
// straight into the chunk rows, so a test sets the similarity of two documents by the angle
// between them.
class ReportAITest : public llm::LlmTest {
 protected:
  void SetUp() override {
    LlmTest::SetUp();
    Save(llm::ChatConfig(fake_.Base(), "chat-m"));
    vault::SetupVault(vault_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    // DetectContradictions returns before it forms any pair unless this hook says yes.
    meta_.Set(&DocMetaHooks::embedding_enabled, std::function<bool()>([] { return true; }));
  }
  // Undoes SetUp in reverse order: hook, database, vault, base fixture.
  void TearDown() override {
    meta_.Restore();
    models::CloseDB();
    vault::ClearVault();
    LlmTest::TearDown();
  }
  // A document with one chunk whose vector points at `angle` radians in the plane.
  int64_t Doc(const std::string& rel, const std::string& summary, models::Time created,
              double angle) {
    models::Document d;
    d.rel_path = rel;
    d.title = rel.substr(rel.rfind('/') + 1);
    // The detection filters on the category and not on the path, so it has to be set to match the
    // folder.
    d.category = rel.starts_with("system/") ? "system" : "personal";
    d.summary = summary;
    // Equal times keep an old document from counting as touched through its update time.
    d.created_at = d.updated_at = created;
    auto id = models::UpsertDoc(models::CurrentDB(), d);
    EXPECT_TRUE(id);
    // A unit vector, so the cosine of two documents is the cosine of the difference of their
    // angles. With a single chunk the centroid points the same way.
    std::vector<float> v{static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    auto bytes = EncodeVector(v);
    std::vector<models::DocChunk> chunks{
        {.doc_id = *id, .chunk_hash = "h", .model = "e", .text = "t", .vector = bytes}};
    EXPECT_TRUE(models::ReplaceDocChunks(models::CurrentDB(), *id, chunks));
    return *id;
  }
  // The window is March 2024: documents dated 2024-03-05 are touched, those from 2023 are not.
  std::vector<ReportContradiction> Detect() {
    auto docs = models::ListAllDocs(models::CurrentDB());
    EXPECT_TRUE(docs);
    return DetectContradictions(Context::Background(), VaultScope::Current(), *docs,
                                Local(2024, 3, 1), Local(2024, 4, 1));
  }
  // Only chat requests count, so the size is the number of pairs judged when Detect is the sole
  // caller.
  std::vector<Json> Bodies() {
    std::vector<Json> out;
    for (const auto& r : fake_.Requests())
      if (r.path.ends_with("/chat/completions")) out.push_back(r.JsonBody());
    return out;
  }
  // One touched document at angle 0 and ten older ones, the i-th at cosine 0.99 - i/100 to it.
  void TouchedAmongTenOlder() {
    // Inserted first, so it has the lowest row id and is doc_a of every pair it is in.
    Doc("personal/post/本月.md", "本月的结论", Local(2024, 3, 5), 0);
    // The cosines run from 0.99 for 旧0 down to 0.90 for 旧9, all above the 0.55 floor, so it is the
    // cut at eight that drops 旧8 and 旧9. Two old documents are similar to each other as well, but
    // such a pair is untouched.
    for (int i = 0; i < 10; ++i)
      Doc(fmt::format("personal/post/旧{}.md", i), "旧结论", Local(2023, 1, 1),
          std::acos(0.99 - i / 100.0));
  }

  testing::TempDir vault_;
  base::SeamOverride<DocMetaHooks> meta_{DocMetaSeam()};
};

TEST_F(ReportAITest, JudgesTheEightMostSimilarTouchedPairsAndListsTheContradictory) {
  TouchedAmongTenOlder();
  // Never judged: no summary, a system document, two similar documents both untouched.
  Doc("personal/post/无摘要.md", " ", Local(2024, 3, 6), 0);
  // Like the document without a summary, it has a March date and the same direction as 本月.md. If
  // its filter failed, it would rank first with a similarity of 1.
  Doc("system/sys.md", "系统", Local(2024, 3, 6), 0);
  // Replies are used in order, so reply i answers the pair with 旧i. fmt prints the bool as true or
  // false, which is valid JSON, and the doubled braces come out as single ones.
  for (int i = 0; i < 8; ++i) {
    bool contradict = i == 2 || i == 5;
    fake_.Script(
        "/chat/completions",
        FakeReply::Json(200, ChatReply(fmt::format(R"({{"contradict": {}, "detail": " 第{}处 "}})",
                                                   contradict, i))));
  }
  auto found = Detect();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].doc_a.rel_path, "personal/post/本月.md");
  // The extension stays because it is part of the stored title; only a title made from the path
  // loses it.
  EXPECT_EQ(found[0].doc_a.title, "本月.md");
  EXPECT_EQ(found[0].doc_b.rel_path, "personal/post/旧2.md");
  EXPECT_EQ(found[0].detail, "第2处");
  EXPECT_EQ(found[1].doc_b.rel_path, "personal/post/旧5.md");
  auto bodies = Bodies();
  // Negative verdicts use up the limit too: six of them and two contradictions make eight calls,
  // and no ninth pair takes their place.
  ASSERT_EQ(bodies.size(), 8u);
  EXPECT_NE(bodies[0]["messages"][0]["content"].get<std::string>().find("知识库审校助手"),
            std::string::npos);
  EXPECT_EQ(bodies[0]["messages"][1]["content"],
            "笔记A 标题：本月.md\n摘要：本月的结论\n\n笔记B 标题：旧0.md\n摘要：旧结论");
  EXPECT_EQ(bodies[0]["model"], "chat-m");
}

TEST_F(ReportAITest, StopsJudgingAfterFiveContradictions) {
  TouchedAmongTenOlder();
  // Eight replies are ready, but the loop checks its count before each call, so the last three are
  // never asked for.
  for (int i = 0; i < 8; ++i)
    fake_.Script("/chat/completions",
                 FakeReply::Json(200, ChatReply(R"({"contradict":true,"detail":"x"})")));
  EXPECT_EQ(Detect().size(), 5u);
  EXPECT_EQ(Bodies().size(), 5u);
}

TEST_F(ReportAITest, NothingIsJudgedWithoutEmbeddingsOrWithoutCandidates) {
  TouchedAmongTenOlder();
  meta_.Set(&DocMetaHooks::embedding_enabled, std::function<bool()>([] { return false; }));
  EXPECT_TRUE(Detect().empty());
  meta_.Set(&DocMetaHooks::embedding_enabled, std::function<bool()>([] { return true; }));
  // Below the similarity floor.
  models::CloseDB();
  // A new database keeps the eleven documents above out of the next Detect.
  vault::SetupVault(vault_.Join("other"));
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  Doc("personal/post/a.md", "甲", Local(2024, 3, 5), 0);
  // One document is touched and the cosine is 0.54, so the 0.55 floor alone rules the pair out.
  Doc("personal/post/b.md", "乙", Local(2023, 3, 5), std::acos(0.54));
  EXPECT_TRUE(Detect().empty());
  // Covers both halves of the test, as the fake service keeps its requests across the change of
  // vault.
  EXPECT_TRUE(Bodies().empty());
}

TEST_F(ReportAITest, AVerdictIsReadFromTheReplysJsonObjectAndFailuresMeanNone) {
  struct Case {
    FakeReply reply;
    bool contradicts;
    std::string detail;
  };
  // In order: a fenced object with a padded detail, a missing detail, a negative verdict that
  // keeps its detail, prose without an object, a value of the wrong type, and a failed request.
  const Case cases[] = {
      {FakeReply::Json(200,
                       ChatReply("```json\n{\"contradict\": true, \"detail\": \"  相反 \"}\n```")),
       true, "相反"},
      {FakeReply::Json(200, ChatReply(R"({"contradict": true})")), true, ""},
      {FakeReply::Json(200, ChatReply(R"({"contradict": false, "detail": "无"})")), false, "无"},
      {FakeReply::Json(200, ChatReply("没有矛盾")), false, ""},
      {FakeReply::Json(200, ChatReply(R"({"contradict": "yes"})")), false, ""},
      {FakeReply::Json(400, Json{{"error", Json{{"message", "bad"}}}}), false, ""},
  };
  models::Document a{.title = "Go is fast", .summary = "Go compiles quickly"};
  models::Document b{.title = "Go is slow", .summary = "Go compiles slowly"};
  for (const auto& c : cases) {
    // Scripted one at a time, so that each case meets its own reply.
    fake_.Script("/chat/completions", c.reply);
    Judgement j = JudgeContradiction(Context::Background(), a, b);
    EXPECT_EQ(j.contradicts, c.contradicts) << c.reply.body;
    EXPECT_EQ(j.detail, c.detail) << c.reply.body;
  }
  // English notes get the English texts.
  auto body = Bodies().front();
  EXPECT_EQ(body["messages"][1]["content"],
            "Note A title: Go is fast\nSummary: Go compiles quickly\n\nNote B title: Go is "
            "slow\nSummary: Go compiles slowly");
  // rfind with position 0 can match only at the start, so a result of 0 means the prompt begins
  // with this text.
  EXPECT_EQ(body["messages"][0]["content"].get<std::string>().rfind("Compare the core facts", 0),
            0u);
}

TEST_F(ReportAITest, AQuietMonthGetsTheFixedTextInItsLanguageWithoutACall) {
  ReportData zh;
  // The stats stay at zero, which makes the month quiet; the topic is there only to settle the
  // language.
  zh.rising_topics = {{.topic = "数据库", .count = 0}};
  EXPECT_EQ(GenerateReportNarrative(Context::Background(), zh),
            "这个月知识库比较安静，没有新增或更新。随时回来记录你的想法吧。");
  ReportData en;
  en.new_topics = {"Docker"};
  EXPECT_EQ(GenerateReportNarrative(Context::Background(), en),
            "Your vault was quiet this month, with no new or updated documents. Come back "
            "whenever you have an idea to capture.");
  EXPECT_TRUE(Bodies().empty());
}

TEST_F(ReportAITest, NarrativeFactsFollowTheContentLanguage) {
  ReportData en;
  en.month = "2024-03";
  en.month_label = "2024 年 3 月";
  en.stats = {.new_docs = 2, .updated_docs = 1, .new_topics = 1, .total_docs = 9};
  en.new_docs = {{.title = "Weekly notes"}, {.title = "Docker setup"}};
  en.rising_topics = {{.topic = "Docker", .count = 2}, {.topic = "Go", .count = 1}};
  en.new_topics = {"Go"};
  // Blank entries will do, since only their number reaches the facts.
  en.neglected = {{}, {}};
  // Links have no line in the expected facts below.
  en.new_links = {{}};
  fake_.SetReplyText("  A good month.  \n");
  EXPECT_EQ(GenerateReportNarrative(Context::Background(), en), "A good month.");

  // The copy keeps the month and the stats; the titles and topics that decide the language are
  // replaced.
  ReportData zh = en;
  zh.new_docs = {{.title = "周报"}, {.title = "部署笔记"}};
  zh.rising_topics = {{.topic = "部署", .count = 2}};
  // Drops the line that lists the topics, while the count line still says 1 because it comes from
  // the stats.
  zh.new_topics = {};
  zh.neglected = {};
  zh.blind_spots = {{.topic = "孤岛", .docs = 1}};
  // The failed request is still recorded, so its facts can be checked below.
  fake_.Script("/chat/completions", FakeReply::Json(400, Json{{"error", Json{{"message", "no"}}}}));
  EXPECT_EQ(GenerateReportNarrative(Context::Background(), zh), "");

  auto bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["messages"][1]["content"],
            "Month: 2024-03\nNew documents: 2\nUpdated documents: 1\nNew topics: 1\nTotal "
            "documents: 9\nFrequent topics: Docker, Go\nFirst-time topics: Go\nLong-unupdated "
            "areas: 2\n");
  EXPECT_EQ(bodies[0]["messages"][0]["content"].get<std::string>().rfind("Write a warm", 0), 0u);
  EXPECT_EQ(bodies[1]["messages"][1]["content"],
            "月份：2024 年 3 月\n新增文档：2 篇\n更新文档：1 篇\n首次出现的新主题：1 "
            "个\n知识库文档总数：9 篇\n本月高频主题：部署\n尚未与其它知识连接的孤立主题：1 个\n");
}

TEST_F(ReportAITest, AnExpiredContextLeavesBothSectionsEmpty) {
  TouchedAmongTenOlder();
  // Cancelled before the first call. Candidate pairs still exist, but each judgement fails and
  // counts as no contradiction.
  Context done = Context::WithCancel(Context::Background());
  done.Cancel();
  auto docs = models::ListAllDocs(models::CurrentDB());
  ASSERT_TRUE(docs);
  EXPECT_TRUE(
      DetectContradictions(done, VaultScope::Current(), *docs, Local(2024, 3, 1), Local(2024, 4, 1))
          .empty());
  ReportData r;
  // One new document gets past the quiet-month text, which would be returned without any call.
  r.stats.new_docs = 1;
  EXPECT_EQ(GenerateReportNarrative(done, r), "");
}

}  // namespace
}  // namespace tolv::service::internal
