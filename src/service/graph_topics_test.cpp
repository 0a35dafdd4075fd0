// Topic gathering and node selection over a real vault database: windows, case folding,
// conversation reads and keyword matches, scores, order and the node limit.
#include "service/graph_topics.h"

#include <gtest/gtest.h>

#include "service/graph_test_fixture.h"
#include "service/topic_canon.h"

namespace tolv::service {
namespace {

class GraphTopicsTest : public GraphDBTest {
 protected:
  void SetUp() override {
    ResetTopicCanonCache();
    GraphDBTest::SetUp();
  }
  void TearDown() override {
    ResetTopicCanonCache();
    GraphDBTest::TearDown();
  }
  GraphTopics Select(int64_t days = 0, int64_t max_nodes = 0) {
    auto got = SelectGraphTopics(db_, days, max_nodes, 0, Now());
    EXPECT_TRUE(got) << got.error().message();
    return got ? std::move(*got) : GraphTopics{};
  }
  static const GraphNode* Node(const GraphTopics& t, const std::string& key) {
    auto it = t.node_index.find(key);
    return it == t.node_index.end() ? nullptr : &t.nodes[it->second];
  }
  static std::vector<std::string> DocPaths(const GraphNode& n) {
    std::vector<std::string> out;
    for (const auto& d : n.docs) out.push_back(d.path);
    return out;
  }
};

TEST_F(GraphTopicsTest, TagsFoldByCaseAndLabelComesFromTheNewestDocument) {
  Doc("old.md", "redis", "", DaysAgo(3));
  Doc("new.md", "", "Redis", DaysAgo(1));  // a manual tag counts like an AI tag
  Doc("stop.md", "md, Post, x, 2024, AI", "", DaysAgo(2));
  auto t = Select();
  EXPECT_EQ(NodeKeys(t.nodes), (std::vector<std::string>{"redis", "ai"}));
  const GraphNode* redis = Node(t, "redis");
  ASSERT_NE(redis, nullptr);
  EXPECT_EQ(redis->id, "topic:redis");
  EXPECT_EQ(redis->label, "Redis");
  EXPECT_EQ(DocPaths(*redis), (std::vector<std::string>{"new.md", "old.md"}));
  EXPECT_EQ(redis->val, 2);
  EXPECT_EQ(t.doc_topics.at("new.md"), std::vector<std::string>{"redis"});
}

TEST_F(GraphTopicsTest, SynonymFoldingGivesOneNodeWithTheCanonicalDisplay) {
  Doc("a.md", "IM系统");
  Doc("b.md", "即时通讯");
  Doc("c.md", "im");
  Synonym("im系统", "即时通讯");
  Synonym("im", "即时通讯");
  auto t = Select();
  ASSERT_EQ(t.nodes.size(), 1u);
  EXPECT_EQ(t.nodes[0].id, "topic:即时通讯");
  EXPECT_EQ(t.nodes[0].label, "即时通讯");
  EXPECT_EQ(t.nodes[0].val, 3);
}

TEST_F(GraphTopicsTest, WindowKeepsOldDocumentsOnlyThroughConversationReads) {
  Doc("old.md", "Kafka", "", DaysAgo(31));
  Doc("fresh.md", "Go", "", DaysAgo(29));
  Conv("kafka", {{"old.md"}}, DaysAgo(2));
  auto month = Select(30);
  EXPECT_EQ(NodeKeys(month.nodes), (std::vector<std::string>{"go", "kafka"}));
  const GraphNode* kafka = Node(month, "kafka");
  ASSERT_NE(kafka, nullptr);
  EXPECT_EQ(DocPaths(*kafka), std::vector<std::string>{"old.md"});
  EXPECT_EQ(month.infos.at("kafka").docs.size(), 0u);  // no tag of the window
  EXPECT_EQ(month.infos.at("kafka").read_docs.at("old.md"), 1);

  auto all = Select(0);
  EXPECT_EQ(all.infos.at("kafka").docs.size(), 1u);
  // The window start is a calendar day count back from now.
  EXPECT_EQ(GraphWindowStart(0, Now()), models::Time{});
  EXPECT_LE(Now().Sub(GraphWindowStart(30, Now())), std::chrono::hours(24 * 30 + 1));
  EXPECT_GE(Now().Sub(GraphWindowStart(30, Now())), std::chrono::hours(24 * 30 - 1));
}

TEST_F(GraphTopicsTest, ConversationReadsMatchTopicsByTextOrKeywords) {
  Doc("party.md", "", "", DaysAgo(5), "Party plans");
  Doc("db.md", "", "", DaysAgo(5), "Notes");
  Doc("notes.md", "", "", DaysAgo(5), "");
  ASSERT_TRUE(models::UpdateDocMeta(db_, Doc("db.md", ""), "About PostgreSQL tuning", "", "h"));
  // "art" is a plain substring of "party"; "数据库" matches db.md by its keyword.
  Conv("art, 数据库, Ghost", {{"party.md", "db.md", "party.md", "gone.md"}, {"party.md"}},
       DaysAgo(2), R"({"数据库":["postgresql",""]})");
  // A created document counts like a read one; a title-less document is named by its file.
  Conv("Notes", {{"notes.md"}}, DaysAgo(2), "", "doc_created");
  auto t = Select();
  const GraphNode* art = Node(t, "art");
  ASSERT_NE(art, nullptr);
  EXPECT_EQ(DocPaths(*art), std::vector<std::string>{"party.md"});
  EXPECT_EQ(t.infos.at("art").read_docs.at("party.md"), 1);  // read three times, counted once
  const GraphNode* db = Node(t, "数据库");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(DocPaths(*db), std::vector<std::string>{"db.md"});  // the empty keyword matches none
  // The third topic gains no reads and is no node, but counts in convs and in co.
  EXPECT_EQ(Node(t, "ghost"), nullptr);
  EXPECT_EQ(t.infos.at("art").co.at("ghost"), 1);
  EXPECT_EQ(t.infos.at("art").co.at("数据库"), 1);
  const GraphNode* notes = Node(t, "notes");
  ASSERT_NE(notes, nullptr);
  ASSERT_EQ(notes->docs.size(), 1u);
  EXPECT_EQ(notes->docs[0].title, "notes");
}

TEST_F(GraphTopicsTest, ConversationOnlyTopicsWithoutMatchingReadsAreNoNodes) {
  Doc("a.md", "", "", DaysAgo(5), "Unrelated");
  for (int i = 0; i < 5; ++i) Conv("Lonely", {{"a.md"}});
  auto t = Select();
  EXPECT_TRUE(t.nodes.empty());
}

TEST_F(GraphTopicsTest, ScoreThenRecencyThenKeyOrdersTheNodes) {
  // tagged: 3 documents → 6. talked: 5 conversations and one matching read → 5.
  for (int i = 0; i < 3; ++i) Doc(fmt::format("t{}.md", i), "tagged", "", DaysAgo(20));
  Doc("talk.md", "", "", DaysAgo(20), "talked about");
  for (int i = 0; i < 5; ++i) Conv("talked", {{"talk.md"}}, DaysAgo(10));
  // Two topics of score 4 seen at the same time order by key; a later one ranks first.
  Doc("ab.md", "beta, alpha", "", DaysAgo(8));
  Doc("ab2.md", "alpha, beta", "", DaysAgo(8));
  Doc("g1.md", "gamma", "", DaysAgo(9));
  Doc("g2.md", "gamma", "", DaysAgo(7));
  auto t = Select();
  EXPECT_EQ(NodeKeys(t.nodes),
            (std::vector<std::string>{"tagged", "talked", "gamma", "alpha", "beta"}));
}

TEST_F(GraphTopicsTest, NodeLimitDefaultsAndCaps) {
  std::string tags;
  for (int i = 0; i < 2100; ++i) tags += fmt::format("{}t{:04}", i ? "," : "", i);
  Doc("many.md", tags);
  const struct {
    int64_t asked;
    size_t got;
  } cases[] = {{0, 200}, {-1, 200}, {10, 10}, {2000, 2000}, {5000, 2000}};
  for (const auto& c : cases) {
    auto t = Select(0, c.asked);
    EXPECT_EQ(t.nodes.size(), c.got) << c.asked;
    EXPECT_EQ(t.doc_topics.at("many.md").size(), c.got) << c.asked;
  }
}

}  // namespace
}  // namespace tolv::service
