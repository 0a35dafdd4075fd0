// A vault database for topic-graph tests, with helpers that write documents, conversations,
// links, chunks, synonym rows and topic vectors as the rest of the system stores them.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "models/conversations.h"
#include "models/derived.h"
#include "models/documents.h"
#include "models/links.h"
#include "service/graph_records.h"
#include "service/vectors.h"
#include "tests/support/temp_dir.h"

namespace tolv::service {

// Gives each test its own database in a temporary directory and closes it afterwards. The write
// helpers report a failed write as a test failure at once, so a later mismatch is not mistaken for
// a graph error. A derived fixture that overrides SetUp has to call this one before it uses db_.
class GraphDBTest : public ::testing::Test {
 protected:
  // A fixed "now" well after every time the tests write.
  static models::Time Now() { return models::Time::FromUnix(1'800'000'000, 0, 0); }
  // Counts days of 24 hours, not calendar days; extra_sec goes further back, so DaysAgo(1, 60) is
  // 24 hours and one minute before Now().
  static models::Time DaysAgo(int64_t days, int64_t extra_sec = 0) {
    return Now().Add(-std::chrono::hours(24 * days) - std::chrono::seconds(extra_sec));
  }

  void SetUp() override {
    ASSERT_TRUE(models::InitDB(tmp_.Join("vault/.tolv")));
    db_ = models::CurrentDB();
  }
  void TearDown() override { models::CloseDB(); }

  int64_t Doc(const std::string& rel, const std::string& ai_tags, const std::string& manual = "",
              models::Time updated = DaysAgo(1), const std::string& title = "-") {
    // "-" stands for "use the path as title". An empty title is stored as it is, which lets a test
    // reach the fallback to the file name.
    models::Document d{.title = title == "-" ? rel : title,
                       .rel_path = rel,
                       .tags = ai_tags,
                       .manual_tags = manual,
                       .created_at = updated,
                       .updated_at = updated};
    auto id = models::UpsertDoc(db_, d);
    EXPECT_TRUE(id);
    return id ? *id : 0;
  }
  // A conversation listing `topics`; each entry of `reads` is one message's tool events.
  int64_t Conv(const std::string& topics, const std::vector<std::vector<std::string>>& reads = {},
               models::Time updated = DaysAgo(1), const std::string& tokens = "",
               const std::string& kind = "doc_read") {
    // The counter gives the conversations of one test distinct uuids: c1, c2 and so on.
    models::Conversation c{.title = topics,
                           .created_at = updated,
                           .updated_at = updated,
                           .uuid = fmt::format("c{}", ++conv_n_),
                           .topics = topics,
                           .topic_tokens = tokens};
    // Comes before the messages, which take c.id after this call. {{"a.md", "c.md"}} then becomes
    // one message with two events, {{"a.md"}, {"c.md"}} two messages with one each.
    EXPECT_TRUE(models::InsertConversation(db_, c));
    for (const auto& paths : reads) {
      models::Message m{.conversation_id = c.id, .role = "assistant", .content = "x"};
      for (const auto& p : paths) m.tool_events.push_back({.kind = kind, .path = p});
      EXPECT_TRUE(models::InsertMessage(db_, m));
    }
    return c.id;
  }
  void Link(int64_t src, int64_t target) {
    // The write below is handed the source's full list, so links already stored for it are
    // collected first and passed again; otherwise a second Link from the same document would lose
    // the first.
    auto existing = models::ListLinksBySrc(db_);
    std::vector<models::DocLink> links;
    if (existing) {
      for (const auto& l : *existing) {
        if (l.src_doc_id == src) links.push_back(l);
      }
    }
    links.push_back({.src_doc_id = src, .target_doc_id = target, .target_raw = "x"});
    ASSERT_TRUE(models::ReplaceDocLinks(db_, src, links));
  }
  void Chunks(int64_t doc, const std::vector<std::vector<float>>& vectors) {
    std::vector<models::DocChunk> chunks;
    for (const auto& v : vectors) {
      // Hash, model and text are the same for each chunk, so chunks of a document differ just by
      // their vectors.
      chunks.push_back({.chunk_hash = "h", .model = "e", .text = "t", .vector = EncodeVector(v)});
    }
    ASSERT_TRUE(models::ReplaceDocChunks(db_, doc, chunks));
  }
  void Synonym(const std::string& term, const std::string& canonical,
               const std::string& aspect = "") {
    // Keys are stored as passed, without folding, so callers give them in lower case. A term that
    // is its own canonical key, as in ("kafka", "kafka", "消息队列"), keeps its key and just records
    // the aspect.
    ASSERT_TRUE(models::UpsertSynonymMap(db_, {{.term_key = term,
                                                .canonical_key = canonical,
                                                .aspect_of = aspect,
                                                .model = "m@v3",
                                                .created_at = models::Time::Now()}}));
  }
  void Vector(const std::string& term, const std::vector<float>& v) {
    ASSERT_TRUE(models::UpsertTopicVectors(db_, {{.term = term,
                                                  .vector = EncodeVector(v),
                                                  .model = "e",
                                                  .created_at = models::Time::Now()}}));
  }
  // A unit vector in the plane at cosine `c` to (1, 0, 0).
  static std::vector<float> At(double c) {
    // c has to lie in [-1, 1], or the square root is NaN. At(0.6) is (0.6, 0.8, 0), of length 1,
    // so its cosine to At(1) is 0.6.
    return {static_cast<float>(c), static_cast<float>(std::sqrt(1 - c * c)), 0};
  }

  // Declared before db_, so the directory outlives the handle.
  tolv::testing::TempDir tmp_;
  models::VaultDB db_;
  int conv_n_ = 0;
};

// "source>target:kind:weight" of every link, for whole-list comparisons.
inline std::vector<std::string> LinkTexts(const GraphData& g) {
  // The ids lose the six characters of "topic:" below; an id shorter than that would make substr
  // throw.
  std::vector<std::string> out;
  for (const auto& l : g.links)
    out.push_back(
        fmt::format("{}>{}:{}:{}", l.source.substr(6), l.target.substr(6), l.kind, l.weight));
  return out;
}
inline std::vector<std::string> NodeKeys(const std::vector<GraphNode>& nodes) {
  std::vector<std::string> out;
  // Keeps the order of the input, so a test can check ranking as well as membership.
  for (const auto& n : nodes) out.push_back(n.id.substr(6));
  return out;
}

}  // namespace tolv::service
