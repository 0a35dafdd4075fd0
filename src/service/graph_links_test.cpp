// Links of the topic graph over a real vault database: each kind of evidence, the neighbour
// selection, one link per pair with the first kind's name and the summed weight, and the
// failures that only leave a kind out.
#include "service/graph_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numbers>
#include <random>
#include <set>

#include "logging/log.h"
#include "service/graph_test_fixture.h"
#include "service/topic_canon.h"

namespace tolv::service {
namespace {

class GraphLinksTest : public GraphDBTest {
 protected:
  void SetUp() override {
    ResetTopicCanonCache();
    GraphDBTest::SetUp();
  }
  void TearDown() override {
    ResetTopicCanonCache();
    GraphDBTest::TearDown();
  }
  GraphData Graph(double sem_min = 0) {
    auto t = SelectGraphTopics(db_, 0, 0, 0, Now());
    EXPECT_TRUE(t);
    GraphData g = AssembleGraph(db_, t ? std::move(*t) : GraphTopics{}, 0, sem_min, 0);
    ExpectWellFormed(g);
    return g;
  }
  // Every endpoint is a node of the reply; no pair carries two links.
  static void ExpectWellFormed(const GraphData& g) {
    std::set<std::string> ids;
    for (const auto& n : g.nodes) ids.insert(n.id);
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& l : g.links) {
      EXPECT_TRUE(ids.contains(l.source)) << l.source;
      EXPECT_TRUE(ids.contains(l.target)) << l.target;
      EXPECT_NE(l.source, l.target);
      EXPECT_GE(l.weight, 1);
      EXPECT_TRUE(pairs.insert(std::minmax(l.source, l.target)).second)
          << l.source << " " << l.target;
    }
  }
  static bool Has(const GraphData& g, const std::string& text) {
    auto all = LinkTexts(g);
    return std::find(all.begin(), all.end(), text) != all.end();
  }
};

TEST_F(GraphLinksTest, FirstKindNamesThePairAndWeightsAddUp) {
  Doc("a.md", "", "alpha, beta");
  Doc("b.md", "", "beta, alpha");
  for (int i = 0; i < 3; ++i) Conv("alpha, beta");
  // Shared documents where both are user tags give no "cotag" evidence.
  EXPECT_EQ(LinkTexts(Graph()), std::vector<std::string>{"alpha>beta:usertag:5"});
}

TEST_F(GraphLinksTest, StrongestNeighboursKeepFourPerKeyFromEitherEnd) {
  Doc("a.md", "", "t1, t2, t3, t4, t5, t6, t7, t8");
  auto g = Graph();
  // Every key keeps the four smallest others: all pairs among t1..t5, and t6..t8 to t1..t4.
  EXPECT_EQ(g.links.size(), 10u + 12u);
  EXPECT_FALSE(Has(g, "t6>t7:usertag:1"));
  EXPECT_FALSE(Has(g, "t5>t6:usertag:1"));
  size_t t1 = std::count_if(g.links.begin(), g.links.end(), [](const GraphLink& l) {
    return l.source == "topic:t1" || l.target == "topic:t1";
  });
  EXPECT_EQ(t1, 7u);  // more than four, through the other keys' choices
}

TEST_F(GraphLinksTest, SharedDocumentsGiveCotagUnlessBothAreUserTags) {
  Doc("a.md", "alpha, beta");
  Doc("b.md", "alpha, beta, gamma", "gamma");
  auto g = Graph();
  EXPECT_TRUE(Has(g, "alpha>beta:cotag:2"));
  EXPECT_TRUE(Has(g, "alpha>gamma:cotag:1"));
  EXPECT_TRUE(Has(g, "beta>gamma:cotag:1"));
}

TEST_F(GraphLinksTest, DocumentLinksJoinTheLowestRankedTopics) {
  const int64_t a = Doc("a.md", "alpha, zeta");
  Doc("a2.md", "alpha");
  Doc("a3.md", "alpha");
  const int64_t b = Doc("b.md", "beta");
  Doc("b2.md", "beta");
  const int64_t same1 = Doc("s1.md", "beta");
  const int64_t none = Doc("n.md", "x");
  Link(a, b);
  Link(same1, b);  // both stand for beta: nothing
  Link(none, b);   // no selected topic: nothing
  auto g = Graph();
  EXPECT_TRUE(Has(g, "beta>zeta:ref:1"));
  EXPECT_EQ(RefTopicBridges({{"p.md", {"b", "a"}}, {"q.md", {"c"}}},
                            {{"p.md", "q.md"}, {"q.md", "p.md"}, {"p.md", "gone.md"}})
                .size(),
            1u);
  auto twice = RefTopicBridges({{"p.md", {"b", "a"}}, {"q.md", {"c"}}},
                               {{"p.md", "q.md"}, {"q.md", "p.md"}});
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].source, "topic:a");
  EXPECT_EQ(twice[0].target, "topic:c");
  EXPECT_EQ(twice[0].weight, 2);
}

TEST_F(GraphLinksTest, UnreadableDocumentLinksAreSkippedWithOneWarning) {
  const int64_t a = Doc("a.md", "alpha");
  const int64_t b = Doc("b.md", "beta");
  Doc("c.md", "alpha, beta");
  Link(a, b);
  {
    auto s = db_.Acquire();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->ExecScript("DROP TABLE doc_links"));
  }
  logging::Capture log;
  auto g = Graph();
  EXPECT_EQ(LinkTexts(g), std::vector<std::string>{"alpha>beta:cotag:1"});
  EXPECT_EQ(log.Count(logging::Level::kWarn), 1u);
  EXPECT_TRUE(log.Contains("[graph] ref edges skipped"));
}

TEST_F(GraphLinksTest, ConversationCoOccurrenceAndAspects) {
  Doc("k.md", "Kafka");
  Doc("q.md", "消息队列");
  Doc("r.md", "Redis");
  Doc("c.md", "缓存");
  Conv("Redis, 缓存, Kafka");
  Synonym("kafka", "kafka", "消息队列");
  Synonym("redis", "redis", "redis");  // folds onto itself: no link
  auto g = Graph();
  EXPECT_TRUE(Has(g, "redis>缓存:co:1"));
  EXPECT_TRUE(Has(g, "redis>kafka:co:1"));
  EXPECT_TRUE(Has(g, "缓存>kafka:co:1"));
  EXPECT_TRUE(Has(g, "kafka>消息队列:aspect:1"));
  EXPECT_EQ(g.links.size(), 4u);
}

TEST_F(GraphLinksTest, SemanticLinksFromDocumentCentroids) {
  const int64_t a = Doc("a.md", "alpha");
  const int64_t b = Doc("b.md", "beta");
  const int64_t c = Doc("c.md", "gamma");
  // a's centroid is At(1); b is at cosine 0.9; c is orthogonal to both.
  Chunks(a, {At(0.8), At(1.0), {1, 2}});  // the odd dimension is ignored
  Chunks(b, {At(0.9)});
  Chunks(c, {{0, 0, 1}});
  {
    auto g = Graph();
    EXPECT_EQ(g.bridge_docs, 3);
    EXPECT_DOUBLE_EQ(g.semantic_min, 0.5);
    EXPECT_TRUE(g.semantic_auto);
    EXPECT_EQ(LinkTexts(g), std::vector<std::string>{"alpha>beta:semantic:1"});
  }
  {
    auto g = Graph(0.999);
    EXPECT_DOUBLE_EQ(g.semantic_min, 0.999);
    EXPECT_FALSE(g.semantic_auto);
    EXPECT_TRUE(g.links.empty());
  }
  // Only one document with chunks: nothing to compare, but it is counted.
  ASSERT_TRUE(models::DeleteChunksByDoc(db_, b));
  ASSERT_TRUE(models::DeleteChunksByDoc(db_, c));
  {
    auto g = Graph();
    EXPECT_EQ(g.bridge_docs, 1);
    EXPECT_DOUBLE_EQ(g.semantic_min, 0.5);
  }
  ASSERT_TRUE(models::DeleteChunksByDoc(db_, a));
  EXPECT_EQ(Graph().bridge_docs, 0);
}

TEST_F(GraphLinksTest, SemanticNeighboursAreTheTwoStrongestPerDocument) {
  // Five documents at 0°, 10°, 20°, 30°, 40° on a circle, each under its own topic.
  const char* names[] = {"a", "b", "c", "d", "e"};
  std::vector<std::string> keys;
  for (int i = 0; i < 5; ++i) {
    const double rad = i * 10 * std::numbers::pi / 180;
    const int64_t id = Doc(fmt::format("{}.md", names[i]), fmt::format("k{}", names[i]));
    Chunks(id, {{static_cast<float>(std::cos(rad)), static_cast<float>(std::sin(rad))}});
  }
  auto g = Graph(0.6);
  std::vector<std::string> got = LinkTexts(g);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got,
            (std::vector<std::string>{"ka>kb:semantic:1", "ka>kc:semantic:1", "kb>kc:semantic:1",
                                      "kc>kd:semantic:1", "kc>ke:semantic:1", "kd>ke:semantic:1"}));
}

// Enough documents to be compared on several threads and in several tiles: the semantic links
// are those of each document's two best neighbours by exact score, ties to the earlier path.
TEST(SemanticBridgesTest, ManyDocumentsLinkTheirTwoBestNeighboursByExactScore) {
  constexpr size_t kDocs = 300, kDims = 48;
  std::mt19937 rng(21);
  std::normal_distribution<float> g;
  std::vector<std::vector<float>> axes(30, std::vector<float>(kDims));
  for (auto& axis : axes) {
    for (auto& x : axis) x = g(rng);
  }
  DocTopics doc_topics;
  std::map<std::string, int64_t> ids;
  std::vector<models::DocChunk> chunks;
  std::vector<std::vector<float>> vs;
  for (size_t d = 0; d < kDocs; ++d) {
    const std::string path = fmt::format("d{:03}.md", d);
    // Documents of one axis share a topic in pairs, so some neighbour pairs give no link.
    doc_topics[path] = {fmt::format("k{:03}", d / 2)};
    ids[path] = static_cast<int64_t>(d + 1);
    std::vector<float> v = axes[d % axes.size()];
    for (auto& x : v) x += 0.6f * g(rng);
    chunks.push_back({.doc_id = static_cast<int64_t>(d + 1), .vector = EncodeVector(v)});
    vs.push_back(std::move(v));
  }
  auto expected = [&](double threshold) {
    std::set<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0; i < kDocs; ++i) {
      std::vector<std::pair<double, size_t>> near;  // (-score, index): best first
      for (size_t j = 0; j < kDocs; ++j) {
        const double score = CosineSim(vs[i], vs[j]);
        if (j != i && score >= threshold) near.emplace_back(-score, j);
      }
      std::sort(near.begin(), near.end());
      for (size_t k = 0; k < std::min<size_t>(2, near.size()); ++k)
        pairs.insert(std::minmax(i, near[k].second));
    }
    std::vector<std::string> out;
    for (const auto& [i, j] : pairs) {
      if (i / 2 != j / 2) out.push_back(fmt::format("topic:k{:03}>topic:k{:03}", i / 2, j / 2));
    }
    return out;
  };
  const double at_a_pair = CosineSim(vs[0], vs[30]);
  for (double threshold : {0.5, at_a_pair, std::nextafter(at_a_pair, 2.0)}) {
    const SemanticBridges got = SemanticTopicBridges(doc_topics, ids, chunks, threshold);
    std::vector<std::string> texts;
    for (const auto& l : got.links) {
      EXPECT_EQ(l.kind, "semantic");
      texts.push_back(l.source + ">" + l.target);
    }
    EXPECT_EQ(got.docs, static_cast<int64_t>(kDocs));
    EXPECT_EQ(texts, expected(threshold)) << threshold;
  }
}

TEST_F(GraphLinksTest, ConceptEdgesKeepTwoNearestTermsEach) {
  auto unit = [](double deg) {
    const double rad = deg * std::numbers::pi / 180;
    return std::vector<float>{static_cast<float>(std::cos(rad)), static_cast<float>(std::sin(rad))};
  };
  Vector("a", unit(0));
  Vector("b", unit(10));
  Vector("c", unit(20));
  Vector("d", unit(30));
  Vector("e", unit(40));
  Vector("old", {1, 0, 0});  // another length: never similar
  auto links = ConceptTopicEdges(db_, {"e", "d", "c", "b", "a", "old", "novector"});
  std::vector<std::string> got;
  for (const auto& l : links) got.push_back(l.source + ">" + l.target + ":" + l.kind);
  EXPECT_EQ(got, (std::vector<std::string>{"topic:a>topic:b:concept", "topic:a>topic:c:concept",
                                           "topic:b>topic:c:concept", "topic:c>topic:d:concept",
                                           "topic:c>topic:e:concept", "topic:d>topic:e:concept"}));
  EXPECT_TRUE(ConceptTopicEdges(db_, {"a"}).empty());
  EXPECT_TRUE(ConceptTopicEdges(db_, {"novector", "other"}).empty());
  // Far apart terms (cosine below 0.6) stay unlinked.
  EXPECT_TRUE(ConceptTopicEdges(db_, {"a", "e", "old"}).size() == 1u);
}

TEST_F(GraphLinksTest, ConceptEdgesJoinGraphNodes) {
  Doc("a.md", "alpha");
  Doc("b.md", "beta");
  Vector("alpha", {1, 0});
  Vector("beta", {0.8f, 0.6f});
  EXPECT_EQ(LinkTexts(Graph()), std::vector<std::string>{"alpha>beta:concept:1"});
}

}  // namespace
}  // namespace tolv::service
