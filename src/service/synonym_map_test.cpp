// The synonym sweeps against the fake AI service and a real vault database: when the model is
// called, with which batches and concepts, and how the answers extend or replace the rows.
#include "service/synonym_map.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logging/log.h"
#include "service/ai_vault_test_fixture.h"

namespace tolv::service {
namespace {

class SynonymSweepTest : public AIVaultTest {
 protected:
  // Returns once the sweep is over, so a test can read the table and the request count straight
  // afterwards.
  void Sweep(bool full = false) { SweepSynonymMap(Context::Background(), scope_, full); }
  size_t Calls() { return fake_.Requests().size(); }
  // Seeds a row as an earlier sweep would have left it, with a fixed creation time. The tag is a
  // model name with a version suffix; whether it equals the current model's tag decides if a sweep
  // extends the rows or replaces them.
  void OldRow(const std::string& term, const std::string& canonical, const std::string& tag) {
    ASSERT_TRUE(models::UpsertSynonymMap(
        scope_.db, {{.term_key = term,
                     .canonical_key = canonical,
                     .model = tag,
                     .created_at = models::Time::FromUnix(1'600'000'000, 0, 0)}}));
  }
};

// The terms "x", "2024" and "md" must not reach the vocabulary. Each key is the folded term and
// its value a written form; here the later source supplies it, "redis" from b.md and "KAFKA" from
// the conversation.
TEST_F(SynonymSweepTest, VocabularyTakesAITagsAndConversationTopics) {
  Doc("a.md", "Redis, x, 2024, md");
  Doc("b.md", "redis, Kafka");
  Conv("KAFKA, 缓存");
  const GraphVocab vocab = BuildGraphVocab(scope_.db);
  EXPECT_EQ(vocab, (GraphVocab{{"redis", "redis"}, {"kafka", "KAFKA"}, {"缓存", "缓存"}}));
}

TEST_F(SynonymSweepTest, NoCallWithoutTwoTermsOrAChatModel) {
  Doc("a.md", "Redis");
  Sweep();
  EXPECT_EQ(Calls(), 0u);
  // The second term is added before the model name is blanked, so from here on only the missing
  // model can hold the call back.
  Doc("b.md", "Kafka");
  Save(llm::ChatConfig(fake_.Base(), "  "));
  Sweep();
  EXPECT_EQ(Calls(), 0u);
}

TEST_F(SynonymSweepTest, FirstSweepIsOneFullCallThenNothingNewMeansNoCall) {
  Doc("a.md", "IM系统, im, 即时通讯, Kafka");
  OldRow("stale", "stale", "other-model@v3");  // another tag's rows are replaced
  // Kafka is in no group of the answer, so the sweep itself has to give it a row with its own key
  // as canonical.
  Answer(R"({"groups":[{"canonical":"即时通讯","members":["IM系统","im","即时通讯"]}]})");
  Sweep();
  ASSERT_EQ(Calls(), 1u);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.model, "chat-model@v3");
    EXPECT_EQ(r.canonical_key, r.term_key == "kafka" ? "kafka" : "即时通讯") << r.term_key;
  }
  // Capturing starts after the first sweep, so the check below covers the second one alone: it
  // must log nothing as well as call nothing.
  logging::Capture log;
  Sweep();
  EXPECT_EQ(Calls(), 1u);
  for (const auto& l : log.Lines()) EXPECT_EQ(l.message.find("[synonym]"), std::string::npos);
}

TEST_F(SynonymSweepTest, NewTermsGoInBatchesThatSeeEarlierConcepts) {
  std::string tags = "im, 即时通讯";
  // One term more than a batch of 160 holds, which forces a second call carrying t160 alone.
  for (int i = 0; i < 161; ++i) tags += fmt::format(",t{:03}", i);
  Doc("a.md", "im, 即时通讯");
  // Both rows carry the current model's tag, so the sweep is incremental and treats these two
  // terms as already done.
  OldRow("im", "即时通讯", "chat-model@v3");
  OldRow("即时通讯", "即时通讯", "chat-model@v3");
  Doc("b.md", tags);
  // 161 new terms: the first batch folds t000 onto a new concept t001.
  Answer(R"({"groups":[{"canonical":"t001","members":["t000","t001"]}]})");
  Answer(R"({"groups":[]})");
  Sweep();
  ASSERT_EQ(Calls(), 2u);
  auto [s0, first] = Prompts(0);
  auto [s1, second] = Prompts(1);
  EXPECT_TRUE(
      first.starts_with("已有概念代表词（新词若与其中某个指向同一概念，就把该代表词作为 "
                        "canonical）：\n即时通讯、\n\n"));
  // The concept made by the first batch is listed ahead of the older one. Terms that stayed on
  // their own, t002 to t159, are not offered as concepts.
  EXPECT_TRUE(
      second.starts_with("已有概念代表词（新词若与其中某个指向同一概念，就把该代表词作为 "
                         "canonical）：\nt001、即时通讯、\n\n"))
      << second;
  // 160 term lines plus four more line ends: the concept heading, the concept list, the blank line
  // and the heading of the terms.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 160 + 4);
  EXPECT_TRUE(second.ends_with("待归类的词：\nt160\n"));
  EXPECT_EQ(Rows().size(), 2u + 161u);
}

TEST_F(SynonymSweepTest, AFailedFullCallLeavesTheTableAsItWas) {
  Doc("a.md", "Redis, Kafka");
  // The old tag differs from the current model's, yet the row must survive: old rows go only once
  // a full call has produced new ones.
  OldRow("redis", "缓存", "old@v3");
  fake_.Script("/chat/completions",
               testing::FakeReply::Json(400, base::Json{{"error", {{"message", "bad"}}}}));
  logging::Capture log;
  Sweep(true);
  EXPECT_EQ(Calls(), 1u);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].canonical_key, "缓存");
  EXPECT_TRUE(log.Contains("[synonym] full clustering produced no rows"));
}

TEST_F(SynonymSweepTest, FailedIncrementalBatchStaysUnprocessed) {
  Doc("a.md", "Redis, Kafka");
  OldRow("redis", "redis", "chat-model@v3");
  // A reply without JSON is a failed batch and writes no row for kafka. The empty group list
  // further down is a valid answer, which stores kafka as its own concept.
  Answer("no json here");
  Sweep();
  EXPECT_EQ(Rows().size(), 1u);  // kafka is tried again at the next sweep
  Answer(R"({"groups":[]})");
  Sweep();
  EXPECT_EQ(Rows().size(), 2u);
}

TEST_F(SynonymSweepTest, ASweepThatOutlivesItsVaultWritesNothing) {
  Doc("a.md", "Redis, Kafka");
  // A copy, so that scope_ stays current and the second half fails to write because of the
  // cancelled context alone.
  VaultScope stale = scope_;
  stale.gen += 1;  // the vault it was started for is no longer the current one
  SweepSynonymMap(Context::Background(), stale, true);
  EXPECT_TRUE(Rows().empty());
  Context cancelled = Context::WithCancel(Context::Background());
  cancelled.Cancel();
  SweepSynonymMap(cancelled, scope_, true);
  EXPECT_TRUE(Rows().empty());
}

TEST_F(SynonymSweepTest, DeepSeekChatModelsClusterWithTheProModel) {
  // The mixed case shows that the model name is matched without regard to case.
  Save(llm::ChatConfig(fake_.Base(), "DeepSeek-Chat"));
  Doc("a.md", "Redis, Kafka");
  Answer(R"({"groups":[]})");
  Sweep();
  ASSERT_EQ(Calls(), 1u);
  EXPECT_EQ(fake_.Requests()[0].JsonBody()["model"], "deepseek-v4-pro");
  // Rows are tagged with the model that was really called, not with the configured name.
  for (const auto& r : Rows()) EXPECT_EQ(r.model, "deepseek-v4-pro@v3");
  aiconfig::AIConfig other;
  other.model = "qwen-max";
  EXPECT_EQ(SynonymCallModel(other), "qwen-max");
}

TEST_F(SynonymSweepTest, LargeVocabularyIsBatchedWithASecondPassOverRepresentatives) {
  std::string tags;
  // 1501 terms in batches of 160 make ten calls, the last with 61 terms; the pass over
  // representatives is the eleventh.
  for (int i = 0; i < 1501; ++i) tags += fmt::format("{}w{:04}", i ? "," : "", i);
  Doc("a.md", tags);
  // Batch 1 folds w0000 → w0001, batch 2 folds w0160 → w0161; the second pass folds w0001 →
  // w0161, so w0000 follows the chain.
  Answer(R"({"groups":[{"canonical":"w0001","members":["w0000","w0001"]}]})");
  Answer(R"({"groups":[{"canonical":"w0161","members":["w0160","w0161"]}]})");
  // Answers for batches three to ten, none of which groups anything.
  for (int i = 0; i < 8; ++i) Answer(R"({"groups":[]})");
  Answer(R"({"groups":[{"canonical":"w0161","members":["w0001","w0161"]}]})");
  Sweep(true);
  EXPECT_EQ(Calls(), 11u);
  auto [s, last] = Prompts(10);
  // Only representatives that took in another term go to the second pass; the 1497 terms left
  // alone are not sent again.
  EXPECT_EQ(last, "待归类的词：\nw0001\nw0161\n");
  std::map<std::string, std::string> canon;
  for (const auto& r : Rows()) canon[r.term_key] = r.canonical_key;
  ASSERT_EQ(canon.size(), 1501u);
  EXPECT_EQ(canon["w0000"], "w0161");
  EXPECT_EQ(canon["w0001"], "w0161");
  EXPECT_EQ(canon["w0160"], "w0161");
  EXPECT_EQ(canon["w1500"], "w1500");
}

// The list passed in is already sorted. The cases are an insertion in the middle, a value that is
// present, and an empty list.
TEST(AppendUniqueSortedTest, InsertsOnceInPlace) {
  EXPECT_EQ(AppendUniqueSorted({"a", "c"}, "b"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(AppendUniqueSorted({"a", "c"}, "c"), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(AppendUniqueSorted({}, "x"), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace tolv::service
