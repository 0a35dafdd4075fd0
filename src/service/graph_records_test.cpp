// The topic graph's wire records and its term rules.
#include "service/graph_records.h"

#include <gtest/gtest.h>

#include "base/json_util.h"

namespace tolv::service {
namespace {

// Length and letter are separate conditions: "2024" is long enough but has no letter, "a" has a
// letter but is too short, and "3D" passes because one letter is enough.
TEST(KeepGraphTerm, WantsTwoCodePointsWithALetterAndNoStopTerm) {
  struct Case {
    const char* term;
    bool want;
  };
  const Case cases[] = {
      {"a", false},        {"  md  ", false},  // a stop term once trimmed
      {"Post", false},                         // stop terms compare in lower case
      {"PERSONAL", false}, {"2024", false},   {"#1", false},  {"++", false},   {"", false},
      {" x ", false},      {"中", false},  // one code point, though three bytes
      {"\xff\xfe", false},                 // invalid bytes are no letters
      {"AI", true},        {"3D", true},      {"数据", true}, {"posts", true}, {" Redis ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(KeepGraphTerm(c.term), c.want) << c.term;
}

TEST(TopicKey, LowerCasesThenFollowsTheCanonicalMap) {
  // The map's keys are written in lower case because the term is folded before the lookup; an
  // entry under "Kubernetes" would never be found.
  const CanonMap canon = {{"kubernetes", "k8s"}, {"im系统", "即时通讯"}};
  struct Case {
    const char* term;
    const CanonMap* canon;
    const char* want;
  };
  // A term missing from the map keeps its folded form, and a null map skips the lookup, so the
  // same "Kubernetes" gives k8s or kubernetes. The last row needs folding beyond ASCII.
  const Case cases[] = {
      {"Kubernetes", &canon, "k8s"}, {"IM系统", &canon, "即时通讯"},
      {"Redis", &canon, "redis"},    {"Kubernetes", nullptr, "kubernetes"},
      {"ÄRGER", nullptr, "ärger"},
  };
  for (const auto& c : cases) EXPECT_EQ(TopicKey(c.term, c.canon), c.want) << c.term;
}

TEST(SemanticBridgeMinFor, RisesAlongTheLogarithmBetweenItsBounds) {
  struct Case {
    int64_t n;
    double want;
  };
  // Values are rounded to four decimals, hence the tolerance of 5e-5. For 16 the logarithm is 4,
  // so 0.5 + 0.22 * (4 - 3.907) / 3.773 = 0.5054. Zero and negative counts stop at the lower bound
  // and never reach the logarithm.
  const Case cases[] = {
      {-3, 0.5},    {0, 0.5},      {1, 0.5},    {15, 0.5},     {16, 0.5054},
      {55, 0.6093}, {204, 0.7196}, {205, 0.72}, {10000, 0.72},
  };
  for (const auto& c : cases) EXPECT_NEAR(SemanticBridgeMinFor(c.n), c.want, 5e-5) << c.n;
  // Continuous at both ends and increasing in between.
  EXPECT_NEAR(SemanticBridgeMinFor(16), 0.5, 0.01);
  EXPECT_NEAR(SemanticBridgeMinFor(204), 0.72, 0.001);
  // The pairs run from 15 and 16 to 204 and 205, so the strict comparison also covers the joins
  // with both flat parts.
  for (int64_t n = 15; n < 205; ++n)
    EXPECT_LT(SemanticBridgeMinFor(n), SemanticBridgeMinFor(n + 1));
}

TEST(GraphJson, KeepsKeyOrderWritesEmptyListsAndOmitsEmptyDocs) {
  GraphData empty;
  empty.merge_min = 0.87;
  empty.merge_auto = true;
  empty.semantic_min = 0.5;
  // The whole text is compared, so a moved key, a missing key or a number written in another form
  // fails the test.
  EXPECT_EQ(base::DumpJsonCompact(ToJson(empty)),
            R"({"days":0,"nodes":[],"links":[],"semantic_min":0.5,"semantic_auto":false,)"
            R"("bridge_docs":0,"merge_min":0.87,"merge_auto":true})");

  // merge_min keeps its default here and is expected as 0, not 0.0, which covers the whole-number
  // form of a threshold.
  GraphData data;
  data.days = 30;
  data.semantic_min = 0.6093;
  data.semantic_auto = true;
  data.bridge_docs = 4;
  data.nodes.push_back({.id = GraphNodeId("redis"),
                        .label = "Redis",
                        .docs = {{.path = "a/b.md", .title = "B"}},
                        .val = 1});
  data.nodes.push_back({.id = GraphNodeId("k8s"), .label = "k8s", .val = 1});
  data.links.push_back(
      {.source = "topic:redis", .target = "topic:k8s", .kind = "cotag", .weight = 3});
  EXPECT_EQ(base::DumpJsonCompact(ToJson(data)),
            R"({"days":30,"nodes":[)"
            R"({"id":"topic:redis","type":"topic","label":"Redis",)"
            R"("docs":[{"path":"a/b.md","title":"B"}],"val":1,"time":"0001-01-01T00:00:00Z"},)"
            R"({"id":"topic:k8s","type":"topic","label":"k8s","val":1,)"
            R"("time":"0001-01-01T00:00:00Z"}],)"
            R"("links":[{"source":"topic:redis","target":"topic:k8s","kind":"cotag","weight":3}],)"
            R"("semantic_min":0.6093,"semantic_auto":true,"bridge_docs":4,"merge_min":0,)"
            R"("merge_auto":false})");
}

}  // namespace
}  // namespace tolv::service
