// The graph entry point over a real vault database: the reply's shape, the cache bound to the
// vault, its data version and ten minutes, and the warm-up step.
#include "service/graph.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/json_util.h"
#include "logging/log.h"
#include "service/graph_test_fixture.h"
#include "service/lifecycle_ports.h"
#include "service/topic_canon.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

// Runs the graph entry point on a new vault database with a clock that moves only when a test
// calls Advance, so expiry is tested without waiting. Both caches are cleared before and after, or
// an entry left by one test could answer the next.
class GraphCacheTest : public GraphDBTest {
 protected:
  void SetUp() override {
    ResetGraphCache();
    ResetTopicCanonCache();
    GraphDBTest::SetUp();
    // The lambda reads now_ at each call, so a later Advance is seen without setting the hook
    // again.
    clock_.Set(&GraphHooks::now, [this] { return now_; });
    // Has to follow the base SetUp, which opens the database that db_ refers to.
    scope_ = VaultScope{db_, {}, vault::VaultGen()};
  }
  void TearDown() override {
    ResetGraphCache();
    ResetTopicCanonCache();
    GraphDBTest::TearDown();
  }
  std::shared_ptr<const GraphData> Get(int64_t days = 0, int64_t max = 0, double sem = 0,
                                       double merge = 0) {
    // Tests compare the returned pointers: the same pointer means the cache answered, another one
    // means a new build. A failed build is recorded as a test failure and gives null.
    auto got = BuildGraph(scope_, days, max, sem, merge);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : nullptr;
  }
  void Advance(std::chrono::seconds s) { now_ = now_.Add(s); }

  // Declared before clock_, so it is destroyed after the override whose lambda reads it.
  models::Time now_ = Now();
  base::SeamOverride<GraphHooks> clock_{GraphSeam()};
  VaultScope scope_;
};

TEST_F(GraphCacheTest, EmptyVaultGivesEmptyArraysNeverNull) {
  auto g = Get();
  ASSERT_NE(g, nullptr);
  const base::Json j = ToJson(*g);
  EXPECT_TRUE(j["nodes"].is_array());
  EXPECT_TRUE(j["links"].is_array());
  EXPECT_EQ(base::DumpJsonCompact(j),
            R"({"days":0,"nodes":[],"links":[],"semantic_min":0.5,"semantic_auto":true,)"
            R"("bridge_docs":0,"merge_min":0.87,"merge_auto":true})");
}

TEST_F(GraphCacheTest, FixtureVaultHasOneLinkPerPairBetweenNodes) {
  const int64_t a = Doc("a.md", "Redis, 缓存", "redis, 数据库");
  const int64_t b = Doc("b.md", "数据库, Kafka", "数据库, redis");
  Doc("c.md", "Kafka, 消息队列");
  Link(a, b);
  Conv("Redis, Kafka, 缓存", {{"a.md", "c.md"}});
  Synonym("kafka", "kafka", "消息队列");
  Chunks(a, {At(1)});
  Chunks(b, {At(0.95)});
  Vector("redis", At(1));
  Vector("kafka", At(0.7));
  auto g = Get();
  ASSERT_NE(g, nullptr);
  std::set<std::string> ids;
  for (const auto& n : g->nodes) ids.insert(n.id);
  // After folding, the tags and topics leave redis, 缓存, 数据库, kafka and 消息队列; the second spelling
  // of Redis adds no node.
  EXPECT_EQ(ids.size(), 5u);
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& l : g->links) {
    EXPECT_TRUE(ids.contains(l.source) && ids.contains(l.target)) << l.source << l.target;
    // minmax puts the two ends in a fixed order, so a pair linked once in each direction would
    // fail as a duplicate.
    EXPECT_TRUE(pairs.insert(std::minmax(l.source, l.target)).second);
  }
  // redis and 数据库 are user tags of both documents; kafka and 消息队列 share c.md and are an
  // aspect pair, which adds to the cotag link.
  std::vector<std::string> texts = LinkTexts(*g);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "redis>数据库:usertag:2"), texts.end())
      << fmt::format("{}", fmt::join(texts, " "));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "kafka>消息队列:cotag:2"), texts.end())
      << fmt::format("{}", fmt::join(texts, " "));
}

TEST_F(GraphCacheTest, RepeatWithinTenMinutesAndSameVersionComesFromTheCache) {
  Doc("a.md", "alpha");
  auto first = Get();
  // At 599 seconds the entry still serves; one second more makes the full 600, and it no longer
  // does.
  Advance(std::chrono::seconds(599));
  EXPECT_EQ(Get(), first);
  Advance(std::chrono::seconds(1));
  auto rebuilt = Get();
  // first still owns the old graph, so a new one cannot sit at the same address and the comparison
  // is reliable.
  EXPECT_NE(rebuilt, first);
  EXPECT_EQ(Get(), rebuilt);
  // A new document changes the version.
  Doc("b.md", "beta");
  auto fresh = Get();
  EXPECT_NE(fresh, rebuilt);
  EXPECT_EQ(fresh->nodes.size(), 2u);
}

TEST_F(GraphCacheTest, EveryParameterSetHasItsOwnEntry) {
  Doc("a.md", "alpha");
  auto zero = Get(0, 0);
  auto minus = Get(0, -5);
  EXPECT_NE(zero, minus);  // same behaviour, separate entries
  EXPECT_EQ(Get(0, -5), minus);
  EXPECT_EQ(Get(0, 0), zero);
  EXPECT_NE(Get(7, 0), zero);
}

TEST_F(GraphCacheTest, CloseOrAnotherVaultNeverServesTheOldGraph) {
  Doc("a.md", "alpha");
  auto first = Get();
  // Data, clock and parameters are unchanged here, so nothing but the reset can account for a new
  // graph.
  Ports()->reset_graph_caches();  // what a close runs
  auto after_close = Get();
  EXPECT_NE(after_close, first);
  // The same version text under another vault generation is not this vault's graph.
  scope_.gen += 1;
  EXPECT_NE(Get(), after_close);
}

TEST_F(GraphCacheTest, MergeThresholdReportsGateAndMode) {
  Doc("a.md", "alpha");
  // Zero asks for the automatic gate, a negative value is reported as a gate of 0 in manual mode,
  // and a positive one is reported as given.
  const struct {
    double merge;
    double gate;
    bool automatic;
  } cases[] = {{0, kTopicMergeAuto, true}, {-1, 0, false}, {0.9, 0.9, false}};
  for (const auto& c : cases) {
    auto g = Get(0, 0, 0, c.merge);
    EXPECT_DOUBLE_EQ(g->merge_min, c.gate) << c.merge;
    EXPECT_EQ(g->merge_auto, c.automatic) << c.merge;
  }
}

TEST_F(GraphCacheTest, BuildFailureIsReturnedAndNothingCached) {
  {
    auto s = db_.Acquire();
    ASSERT_TRUE(s);
    // Without this table the window's conversations cannot be listed, which is one of the failures
    // SelectGraphTopics passes on instead of treating the data as absent.
    ASSERT_TRUE(s->ExecScript("DROP TABLE conversations"));
  }
  logging::Capture log;
  EXPECT_FALSE(BuildGraph(scope_, 0, 0, 0, 0));
  // The warm-up has no result to check, so its failure is read from the log. It fails as well
  // because the first attempt left no entry behind.
  WarmGraphCache(scope_);
  EXPECT_TRUE(log.Contains("graph warm-up for 0d window failed"));
}

TEST_F(GraphCacheTest, AnUnreadableVersionCostsOnlyTheCache) {
  Doc("a.md", "alpha");
  {
    auto s = db_.Acquire();
    ASSERT_TRUE(s);
    ASSERT_TRUE(
        s->ExecScript("DROP TABLE synonym_map"));  // the version reads it; the build needs it not
  }
  auto first = Get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->nodes.size(), 1u);
  EXPECT_NE(Get(), first);  // built again, never stored
}

TEST_F(GraphCacheTest, WarmUpFillsTheEntryTheHomePageAsksFor) {
  Doc("a.md", "alpha");
  // Capturing starts before the warm-up, so the single "built" line counted below is the warm-up's
  // own and the later Get added none.
  logging::Capture log;
  WarmGraphCache(scope_);
  EXPECT_TRUE(log.Contains("graph warm-up: cached 0d window in "));
  // The default arguments have to be the parameter set the warm-up used, since another set would
  // have its own entry and cause a second build.
  auto again = Get();
  ASSERT_NE(again, nullptr);
  auto lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto& l) { return l.message.starts_with("[graph] built"); }),
            1);  // served from the warm entry
}

}  // namespace
}  // namespace tolv::service
