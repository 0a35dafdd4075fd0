// The topic-vector sweep against the fake AI service's embeddings: which terms are sent, in
// which batches, and what a failure or a closed vault leaves stored.
#include "service/topic_vectors.h"

#include <gtest/gtest.h>

#include "logging/log.h"
#include "service/ai_vault_test_fixture.h"
#include "service/embeddings.h"
#include "service/vectors.h"

namespace tolv::service {
namespace {

// Adds an embedding model to the chat configuration, without which the sweep returns at once.
class TopicVectorsTest : public AIVaultTest {
 protected:
  void SetUp() override {
    AIVaultTest::SetUp();
    auto cfg = llm::ChatConfig(fake_.Base(), "chat-model");
    cfg.slots->embed.model = "emb-test";
    Save(cfg);
  }
  // Returns the input texts of each embeddings request so far, one inner list per request. Earlier
  // sweeps in the same test are included, so a count that stays the same proves that nothing more
  // was asked.
  std::vector<std::vector<std::string>> EmbedBatches() {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : fake_.Requests()) {
      if (!r.path.ends_with("/embeddings")) continue;
      std::vector<std::string> texts;
      const base::Json body = r.JsonBody();
      for (const auto& t : body["input"]) texts.push_back(t.get<std::string>());
      out.push_back(texts);
    }
    return out;
  }
  std::vector<models::TopicVector> Vectors() {
    auto rows = models::ListTopicVectors(scope_.db);
    return rows ? *rows : std::vector<models::TopicVector>{};
  }
};

// Both spellings of redis fold to one key and produce one text. The single letter x is not sent.
TEST_F(TopicVectorsTest, MissingTermsAreEmbeddedOnceFromTheirLastSpelling) {
  Doc("a.md", "Redis, x");
  Doc("b.md", "redis");
  Conv("缓存");
  SweepTopicVectors(Context::Background(), scope_);
  // The order is that of the folded keys by bytes, so ASCII comes before Chinese.
  EXPECT_EQ(EmbedBatches(), (std::vector<std::vector<std::string>>{{"redis", "缓存"}}));
  auto rows = Vectors();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].term, "redis");
  EXPECT_EQ(rows[0].model, "emb-test");
  EXPECT_FALSE(DecodeVector(rows[0].vector).empty());
  // Nothing new: nothing asked.
  SweepTopicVectors(Context::Background(), scope_);
  EXPECT_EQ(EmbedBatches().size(), 1u);
}

TEST_F(TopicVectorsTest, AFailedBatchKeepsTheEarlierOnesAndLogsItsRange) {
  std::string tags;
  // 120 terms make three batches; the last one, 100-120, must never be requested.
  for (int i = 0; i < 120; ++i) tags += fmt::format("{}term{:03}", i ? "," : "", i);
  Doc("a.md", tags);
  // One request per batch of fifty, so the second request is the second batch.
  base::SeamOverride<EmbedTuning> tuning(EmbedSeam());
  tuning.Set(&EmbedTuning::batch_max, 50);
  base::Json data = base::Json::array();
  // Fifty vectors, one for each text of the first batch.
  for (int i = 0; i < 50; ++i) data.push_back({{"index", i}, {"embedding", {1.0, 0.0}}});
  fake_.Script("/embeddings", testing::FakeReply::Json(200, base::Json{{"data", data}}));
  fake_.Script("/embeddings",
               testing::FakeReply::Json(500, base::Json{{"error", {{"message", "down"}}}}));
  logging::Capture log;
  SweepTopicVectors(Context::Background(), scope_);
  // The first batch was stored before the second failed, and it stays.
  EXPECT_EQ(Vectors().size(), 50u);
  EXPECT_TRUE(log.Contains("[topicvec] embed batch 50-100 failed"));
}

TEST_F(TopicVectorsTest, NothingWithoutEmbeddingsOrForAnotherVault) {
  Doc("a.md", "Redis, Kafka");
  // A different generation stands for a vault that is no longer current. Embeddings are still
  // configured here, so it is the check ahead of the first batch that stops the sweep.
  VaultScope stale = scope_;
  stale.gen += 1;
  SweepTopicVectors(Context::Background(), stale);
  EXPECT_TRUE(Vectors().empty());
  Save(llm::ChatConfig(fake_.Base(), "chat-model"));  // no embedding model
  logging::Capture log;
  SweepTopicVectors(Context::Background(), scope_);
  // Covers both sweeps, as the stale one must not have sent a request either.
  EXPECT_TRUE(EmbedBatches().empty());
  EXPECT_TRUE(Vectors().empty());
  // The configuration check comes before any listing or logging, so the sweep ends silently.
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace tolv::service
