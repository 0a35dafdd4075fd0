// Topic canonicalisation against a real vault database: synonym and vector folding, the choice
// of representatives and display forms, and the fingerprint cache with its reset at close.
#include "service/topic_canon.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "models/derived.h"
#include "models/documents.h"
#include "service/lifecycle_ports.h"
#include "service/vectors.h"
#include "tests/support/temp_dir.h"

namespace tolv::service {
namespace {

using models::SynonymMap;
using models::TopicVector;

class TopicCanonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTopicCanonCache();
    ASSERT_TRUE(models::InitDB(tmp_.Join("vault/.tolv")));
    db_ = models::CurrentDB();
  }
  void TearDown() override {
    ResetTopicCanonCache();
    models::CloseDB();
  }
  void Synonym(const std::string& term, const std::string& canonical, int64_t sec = 1'700'000'000) {
    ASSERT_TRUE(models::UpsertSynonymMap(db_, {{.term_key = term,
                                                .canonical_key = canonical,
                                                .model = "m@v3",
                                                .created_at = models::Time::FromUnix(sec, 0, 0)}}));
  }
  void Vector(const std::string& term, std::vector<float> v, int64_t sec = 1'700'000'000) {
    ASSERT_TRUE(
        models::UpsertTopicVectors(db_, {{.term = term,
                                          .vector = EncodeVector(v),
                                          .model = "e",
                                          .created_at = models::Time::FromUnix(sec, 0, 0)}}));
  }
  void Doc(const std::string& rel, const std::string& ai_tags) {
    models::Document d{.title = rel, .rel_path = rel, .tags = ai_tags};
    ASSERT_TRUE(models::UpsertDoc(db_, d));
  }
  // Empties the tables and the cache: rows rewritten with equal counts and times would keep
  // the fingerprint.
  void Clear() {
    ResetTopicCanonCache();
    auto s = db_.Acquire();
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->ExecScript(
        "DELETE FROM topic_vectors; DELETE FROM synonym_map; DELETE FROM documents;"));
  }
  // A unit vector at cosine `c` to (1, 0).
  static std::vector<float> At(double c) {
    return {static_cast<float>(c), static_cast<float>(std::sqrt(1 - c * c))};
  }
  static CanonMap Map(const std::shared_ptr<const CanonMap>& m) { return m ? *m : CanonMap{}; }

  tolv::testing::TempDir tmp_;
  models::VaultDB db_;
};

TEST_F(TopicCanonTest, NothingFoldsWithoutSynonymsOrVectors) {
  Doc("a.md", "Redis,K8s");
  for (double merge : {0.0, 0.9, -1.0}) {
    auto got = BuildTopicCanon(db_, merge);
    EXPECT_EQ(got.canon, nullptr) << merge;
    EXPECT_EQ(got.display, nullptr) << merge;
    EXPECT_EQ(got.gate, TopicMergeGate(merge));
  }
  // One vector alone has nothing to fold with.
  Vector("redis", {1, 0});
  EXPECT_EQ(BuildTopicCanon(db_, 0).canon, nullptr);
}

TEST_F(TopicCanonTest, GateFollowsTheRequestedThreshold) {
  struct Case {
    double merge, gate;
  };
  const Case cases[] = {{0, 0.87}, {-0.0, 0.87}, {0.93, 0.93}, {-1, 0}, {NAN, 0}};
  for (const auto& c : cases) EXPECT_EQ(TopicMergeGate(c.merge), c.gate) << c.merge;
}

TEST_F(TopicCanonTest, SynonymGroupsFoldOntoTheirCanonicalTerm) {
  Synonym("im系统", "即时通讯");
  Synonym("im", "即时通讯");
  Synonym("即时通讯", "即时通讯");  // a term pointing at itself links nothing
  Synonym("redis", "");
  // Frequency never beats a canonical term: im is the commonest tag here.
  Doc("a.md", "IM,即时通讯");
  Doc("b.md", "im");
  Doc("c.md", "IM系统");
  auto got = BuildTopicCanon(db_, 0);
  EXPECT_EQ(Map(got.canon), (CanonMap{{"im", "即时通讯"}, {"im系统", "即时通讯"}}));
  EXPECT_EQ(Map(got.display), (CanonMap{{"即时通讯", "即时通讯"}}));
  EXPECT_EQ(TopicKey("IM系统", got.canon.get()), "即时通讯");
  EXPECT_EQ(TopicKey("Redis", got.canon.get()), "redis");
}

TEST_F(TopicCanonTest, VectorMergeIsOffBelowZeroButSynonymsStillFold) {
  Synonym("kubernetes", "k8s");
  Vector("redis", {1, 0});
  Vector("valkey", {1, 0});  // identical: would fold at any gate
  auto got = BuildTopicCanon(db_, -1);
  EXPECT_EQ(got.gate, 0);
  EXPECT_EQ(Map(got.canon), (CanonMap{{"kubernetes", "k8s"}}));
}

TEST_F(TopicCanonTest, VectorsFoldAtOrAboveTheGateAndChainThroughUnion) {
  Vector("a-term", {1, 0});
  Vector("b-term", At(0.9));
  struct Case {
    double merge;
    CanonMap want;
  };
  const Case cases[] = {
      {0, {{"b-term", "a-term"}}},  // automatic gate 0.87
      {0.95, {}},
      {0.89, {{"b-term", "a-term"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Map(BuildTopicCanon(db_, c.merge).canon), c.want) << c.merge;

  // c is at 0.9 to b but only ~0.62 to a: union still puts all three in one group.
  const double angle = 2 * std::acos(0.9);
  Vector("c-term", {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))});
  // Mismatched lengths, zero vectors and short blobs never fold.
  Vector("d-term", {1, 0, 0});
  Vector("e-term", {0, 0});
  ASSERT_TRUE(models::UpsertTopicVectors(db_, {{.term = "f-term", .vector = {0, 0, 0x80}}}));
  EXPECT_EQ(Map(BuildTopicCanon(db_, 0).canon),
            (CanonMap{{"b-term", "a-term"}, {"c-term", "a-term"}}));
}

TEST_F(TopicCanonTest, RepresentativeByFrequencyThenLengthThenByteOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> terms;  // all get the same vector
    std::vector<std::pair<std::string, std::string>> docs;
    std::string rep, display;
  };
  const Case cases[] = {
      {"shorter wins at equal frequency", {"kubernetes", "k8s"}, {}, "k8s", "k8s"},
      {"higher frequency wins over length",
       {"kubernetes", "k8s"},
       {{"a.md", "Kubernetes"}, {"b.md", "kubernetes,KUBERNETES"}, {"c.md", "K8s"}},
       "kubernetes",
       "Kubernetes"},
      // Code points count, not bytes: two Chinese characters are shorter than three letters.
      {"code points, not bytes", {"abc", "数据"}, {}, "数据", "数据"},
      {"byte order last", {"zz", "ab"}, {{"a.md", "AB,ZZ"}}, "ab", "AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    for (const auto& t : c.terms) Vector(t, {0.6f, 0.8f});
    for (const auto& [rel, tags] : c.docs) Doc(rel, tags);
    auto got = BuildTopicCanon(db_, 0);
    CanonMap want;
    for (const auto& t : c.terms) {
      if (t != c.rep) want[t] = c.rep;
    }
    EXPECT_EQ(Map(got.canon), want);
    EXPECT_EQ(Map(got.display), (CanonMap{{c.rep, c.display}}));
  }
}

TEST_F(TopicCanonTest, ManyVectorsGroupByClusterLikeFewDo) {
  // 20 clusters of 30 terms around the axes of a 20-dimensional space: enough terms to compare
  // on several threads. Members lie within a few degrees of their axis, clusters at right angles.
  constexpr int kClusters = 20, kMembers = 30;
  std::vector<TopicVector> rows;
  for (int c = 0; c < kClusters; ++c) {
    for (int m = 0; m < kMembers; ++m) {
      std::vector<float> v(kClusters, 0.0f);
      v[c] = 1.0f;
      v[(c + 1 + m % 3) % kClusters] = 0.01f * static_cast<float>(m % 7);
      rows.push_back({.term = fmt::format("c{:02}-m{:02}", c, m),
                      .vector = EncodeVector(v),
                      .model = "e",
                      .created_at = models::Time::FromUnix(1'700'000'000, 0, 0)});
    }
  }
  ASSERT_TRUE(models::UpsertTopicVectors(db_, rows));
  CanonMap want;
  for (int c = 0; c < kClusters; ++c) {
    for (int m = 1; m < kMembers; ++m) {
      want[fmt::format("c{:02}-m{:02}", c, m)] = fmt::format("c{:02}-m00", c);
    }
  }
  auto got = BuildTopicCanon(db_, 0.95);
  EXPECT_EQ(Map(got.canon), want);
  EXPECT_EQ(got.display->size(), static_cast<size_t>(kClusters));
}

TEST(TopicCanonFP, CountsNewestTimesAndThreshold) {
  const auto at = [](int64_t sec, int32_t ns) { return models::Time::FromUnix(sec, ns, 3600); };
  const std::vector<TopicVector> vectors = {{.term = "a", .created_at = at(10, 5)},
                                            {.term = "b", .created_at = at(2, 0)}};
  const std::vector<SynonymMap> synonyms = {{.term_key = "x", .created_at = at(-5, 0)}};
  EXPECT_EQ(TopicCanonFP(vectors, synonyms, 0), "2:10000000005:1:0:0.0000");
  EXPECT_EQ(TopicCanonFP({}, {}, 0.87), "0:0:0:0:0.8700");
  EXPECT_EQ(TopicCanonFP({}, {}, -1), "0:0:0:0:-1.0000");
  // The zero time (year 1) counts as before 1970.
  EXPECT_EQ(TopicCanonFP({{.term = "z"}}, {}, 0.9), "1:0:0:0:0.9000");
}

TEST_F(TopicCanonTest, CacheHoldsUntilSynonymsOrVectorsChangeOrTheVaultCloses) {
  Vector("kubernetes", {1, 0});
  Vector("k8s", {1, 0});
  Doc("a.md", "K8s");
  auto first = BuildTopicCanon(db_, 0);
  EXPECT_EQ(Map(first.display), (CanonMap{{"k8s", "K8s"}}));

  // Tags alone are not in the fingerprint: the cached maps are served, the very same ones.
  models::Document d{.title = "a.md", .rel_path = "a.md", .tags = "K8S"};
  ASSERT_TRUE(models::UpsertDoc(db_, d));
  auto cached = BuildTopicCanon(db_, 0);
  EXPECT_EQ(cached.display, first.display);
  EXPECT_EQ(Map(cached.display), (CanonMap{{"k8s", "K8s"}}));

  // Another threshold is an entry of its own and sees the tags as they are now.
  EXPECT_EQ(Map(BuildTopicCanon(db_, 0.9).display), (CanonMap{{"k8s", "K8S"}}));
  EXPECT_EQ(Map(BuildTopicCanon(db_, 0).display), (CanonMap{{"k8s", "K8s"}}));

  // A new synonym row changes the fingerprint.
  Synonym("x-term", "y-term", 1'700'000'100);
  auto changed = BuildTopicCanon(db_, 0);
  EXPECT_EQ(Map(changed.display), (CanonMap{{"k8s", "K8S"}, {"y-term", "y-term"}}));

  // So does closing the vault, through the close hook.
  d.tags = "k8S";
  ASSERT_TRUE(models::UpsertDoc(db_, d));
  EXPECT_EQ(Map(BuildTopicCanon(db_, 0).display).at("k8s"), "K8S");
  Ports()->reset_graph_caches();
  EXPECT_EQ(Map(BuildTopicCanon(db_, 0).display).at("k8s"), "k8S");
}

TEST_F(TopicCanonTest, ConcurrentBuildsAndResetsAgree) {
  Synonym("im", "即时通讯");
  Vector("kubernetes", {1, 0});
  Vector("k8s", {1, 0});
  const CanonMap want = {{"im", "即时通讯"}, {"kubernetes", "k8s"}};
  std::vector<std::jthread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (t == 0 && i % 5 == 0) ResetTopicCanonCache();
        auto got = BuildTopicCanon(db_, i % 2 == 0 ? 0 : 0.9);
        if (!got.canon || *got.canon != want) ++wrong;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tolv::service
