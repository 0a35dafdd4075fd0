// Re-ranking against the fake service under the re-ranking provider's host name.
#include "service/search_rerank.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_util.h"
#include "llm/test_fixture.h"
#include "logging/log.h"

namespace tolv::service {
namespace {

using base::Json;
using testing::FakeReply;
using testing::RecordedRequest;

// Configure names only a model for the rerank slot, so this chat endpoint decides whether
// re-ranking is available; the last test saves another endpoint and finds it unavailable.
constexpr const char* kDashscope = "https://dashscope.aliyuncs.com/compatible-mode/v1";

class RerankTest : public llm::LlmPresetTest {
 protected:
  void SetUp() override {
    LlmPresetTest::SetUp();
    Configure("gte-rerank-v2");
  }
  // Saves a whole configuration, so a test can call it again to replace the one from SetUp; an
  // empty name leaves the rerank slot without a model.
  void Configure(const std::string& rerank_model) {
    auto cfg = llm::ChatConfig(kDashscope, "qwen3.7-plus");
    cfg.slots->embed.model = "text-embedding-v4";
    cfg.slots->rerank.model = rerank_model;
    Save(cfg);
  }
  // Ids are one more than the position, while hits name zero-based positions: a hit on index 2
  // must come back as id 3.
  static std::vector<SearchResult> Results(int n) {
    std::vector<SearchResult> out;
    for (int i = 0; i < n; ++i)
      out.push_back({i + 1, "T" + std::to_string(i), "p" + std::to_string(i), "", ""});
    return out;
  }
  // Wraps (index, score) pairs as a 200 reply with the list under output.results, in the order
  // given, so that a test controls the service's ranking.
  static FakeReply Hits(const std::vector<std::pair<int64_t, double>>& hits) {
    Json results = Json::array();
    for (const auto& [i, s] : hits) results.push_back(Json{{"index", i}, {"relevance_score", s}});
    return FakeReply::Json(200, Json{{"output", Json{{"results", results}}}});
  }
  std::vector<RecordedRequest> Reranks() {
    std::vector<RecordedRequest> out;
    for (auto& r : fake_.Requests())
      if (r.path.ends_with("/text-rerank")) out.push_back(r);
    return out;
  }
};

std::vector<int64_t> Ids(const std::vector<SearchResult>& rs) {
  std::vector<int64_t> out;
  for (const auto& r : rs) out.push_back(r.id);
  return out;
}

TEST_F(RerankTest, WalksTheHitsUntilRelevanceFallsBelowTheFloor) {
  struct Case {
    std::string name;
    std::vector<std::pair<int64_t, double>> hits;
    std::vector<int64_t> want;
  };
  // With four results the usable indices are 0 to 3. In the first case 0.2 ends the walk, so index
  // 3 is lost despite its 0.8; in the second 0.1 is kept as the first hit and 0.05 then ends the
  // list, leaving id 4 alone.
  const std::vector<Case> cases = {
      {"stops at 0.2", {{0, 0.9}, {1, 0.5}, {2, 0.2}, {3, 0.8}}, {1, 2}},
      {"a weak first hit stays alone", {{3, 0.1}, {0, 0.05}}, {4}},
      {"service order", {{2, 0.9}, {0, 0.8}}, {3, 1}},
      {"unusable indices keep the fused list", {{-1, 0.9}, {4, 0.9}, {99, 0.9}}, {1, 2, 3, 4}},
      {"a repeated index counts once", {{1, 0.9}, {1, 0.8}, {0, 0.7}}, {2, 1}},
      {"no hits keep the fused list", {}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    fake_.Script("/text-rerank", Hits(c.hits));
    EXPECT_EQ(Ids(RerankSearchResults("q", Results(4))), c.want) << c.name;
  }
}

TEST_F(RerankTest, SendsTheFirstTwentyCandidatesAsTitleAndBareSnippet) {
  // Snippets not set below stay empty, and the expected body shows such a candidate sent as its
  // title alone: "T1" without a newline.
  auto results = Results(25);
  results[0].snippet = "  see <mark>zebra</mark> here ";
  results[2].snippet = std::string(900, 'x');
  std::vector<std::pair<int64_t, double>> hits;
  // Ten hits from index 19, the last candidate sent, down to 10. Each index maps to the id one
  // higher, hence 20 to 11 below.
  for (int64_t i = 19; i >= 10; --i) hits.emplace_back(i, 0.9);
  fake_.Script("/text-rerank", Hits(hits));
  auto got = RerankSearchResults("斑马", results);
  EXPECT_EQ(Ids(got), (std::vector<int64_t>{20, 19, 18, 17, 16, 15, 14, 13, 12, 11}));

  auto reqs = Reranks();
  ASSERT_EQ(reqs.size(), 1u);
  // The re-ranking path does not lie beneath the chat endpoint's /compatible-mode/v1; only the
  // host is shared.
  EXPECT_EQ(reqs[0].path, "/api/v1/services/rerank/text-rerank/text-rerank");
  EXPECT_EQ(reqs[0].Header("Authorization"), std::string("Bearer ") + llm::kTestKey);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // Compact, keys in ascending order.
  EXPECT_TRUE(reqs[0].body.starts_with(R"({"input":{"documents":["T0\nsee zebra here","T1",)"))
      << reqs[0].body.substr(0, 80);
  EXPECT_TRUE(reqs[0].body.ends_with(
      R"("query":"斑马"},"model":"gte-rerank-v2","parameters":{"return_documents":false,"top_n":10}})"))
      << reqs[0].body;
  Json body = reqs[0].JsonBody();
  ASSERT_EQ(body["input"]["documents"].size(), 20u);
  // The 800-rune limit covers title and snippet together: "T2" and the newline take 3, which
  // leaves 797 of the 900 characters.
  EXPECT_EQ(body["input"]["documents"][2].get<std::string>(), "T2\n" + std::string(797, 'x'));
}

TEST_F(RerankTest, AFailedCallKeepsTheFusedOrder) {
  fake_.Script("/text-rerank",
               FakeReply::Json(401, Json{{"code", "InvalidApiKey"}, {"message", "bad key"}}));
  logging::Capture log;
  EXPECT_EQ(Ids(RerankSearchResults("q", Results(3))), (std::vector<int64_t>{1, 2, 3}));
  bool warned = false;
  // The time the call took stands in the middle of the message, so only its start and end are
  // compared.
  for (const auto& line : log.Lines())
    warned |= line.level == logging::Level::kWarn &&
              line.message.starts_with("[llm] rerank failed after ") &&
              line.message.ends_with(
                  ", keeping fused order: \"rerank API status 401: "
                  "InvalidApiKey bad key\"");
  EXPECT_TRUE(warned);

  // Only the body is set: the malformed-response error expected below arises once the status has
  // been accepted.
  FakeReply garbled;
  garbled.body = "{not json";
  fake_.Script("/text-rerank", garbled);
  EXPECT_EQ(Ids(RerankSearchResults("q", Results(3))), (std::vector<int64_t>{1, 2, 3}));
  // The capture still holds the line of the 401 failure, but that one has no such text, so a match
  // must come from the second call.
  EXPECT_TRUE(log.Contains("rerank API malformed response: "));
}

TEST_F(RerankTest, AsksNothingWhenItCannotHelp) {
  // The configuration from SetUp is still usable here, so the single result alone is what prevents
  // the request.
  EXPECT_EQ(Ids(RerankSearchResults("q", Results(1))), (std::vector<int64_t>{1}));
  Configure("");
  EXPECT_FALSE(RerankConfig().available);
  EXPECT_EQ(Ids(RerankSearchResults("q", Results(3))), (std::vector<int64_t>{1, 2, 3}));
  // An endpoint whose provider has no re-ranking.
  auto cfg = llm::ChatConfig("https://api.openai.com/v1", "gpt-4o");
  cfg.slots->rerank.model = "gte-rerank-v2";
  Save(cfg);
  EXPECT_FALSE(RerankConfig().available);
  // Checked last so that it covers both searches above.
  EXPECT_TRUE(Reranks().empty());
}

}  // namespace
}  // namespace tolv::service
