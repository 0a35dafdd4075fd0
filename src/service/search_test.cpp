// Rank fusion and snippets, and hybrid search over a real vault database with the fake AI
// service answering the query embeddings.
#include "service/search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/json_util.h"
#include "logging/log.h"
#include "service/search_test_fixture.h"

namespace tolv::service {
namespace {

using base::Json;
using testing::FakeReply;

// Title and path derive from the id, so a test that changes one of them can tell which list a
// fused record came from.
SearchResult R(int64_t id, std::string snippet = "") {
  return {id, "t" + std::to_string(id), "p" + std::to_string(id), "", std::move(snippet)};
}

std::vector<int64_t> Ids(const std::vector<SearchResult>& rs) {
  std::vector<int64_t> out;
  for (const auto& r : rs) out.push_back(r.id);
  return out;
}

TEST(RrfFuse, SumsReciprocalRanksWithFullTextWinningTies) {
  struct Case {
    std::string name;
    std::vector<int64_t> full_text, semantic, want;
  };
  // A document's score sums the reciprocal of its rank in each list. In the first case 2 is second
  // and first, which beats 1 (first in one list), and 3 is only second. In the last case 2 and 3
  // tie at rank two and full text wins; counting the repeated 3 again would put it ahead of 2.
  const Case cases[] = {
      {"both halves", {1, 2}, {2, 3}, {2, 1, 3}},
      {"equal scores", {1}, {2}, {1, 2}},
      {"semantic only keeps its order", {}, {3, 2, 1}, {3, 2, 1}},
      {"full text only keeps its order", {5, 4, 6}, {}, {5, 4, 6}},
      {"semantic tie goes to the better semantic rank", {1, 2}, {3, 4}, {1, 3, 2, 4}},
      {"a document listed twice counts once", {1, 2, 1}, {1, 3, 3}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    std::vector<SearchResult> f, s;
    for (int64_t id : c.full_text) f.push_back(R(id));
    for (int64_t id : c.semantic) s.push_back(R(id));
    EXPECT_EQ(Ids(RrfFuse(f, s, 20)), c.want) << c.name;
  }
}

TEST(RrfFuse, KeepsTheFullTextRecordAndFillsAnEmptySnippet) {
  SearchResult sem_a = R(1, "semantic a");
  sem_a.title = "from semantic";
  // Document 1 is in both lists and keeps the full-text title and snippet; document 2 has no
  // full-text snippet and takes the semantic one.
  auto got = RrfFuse({R(1, "<mark>a</mark>"), R(2, "")}, {sem_a, R(2, "semantic b")}, 20);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].title, "t1");
  EXPECT_EQ(got[0].snippet, "<mark>a</mark>");
  EXPECT_EQ(got[1].snippet, "semantic b");

  // Forty candidates are cut to the twenty best.
  std::vector<SearchResult> f, s;
  // The lists share no id, so equal ranks tie in pairs and full text goes first: 0, 100, 1, 101
  // and so on. Twenty places hold ten of each, which makes 109 the last.
  for (int64_t i = 0; i < 20; ++i) f.push_back(R(i));
  for (int64_t i = 100; i < 120; ++i) s.push_back(R(i));
  auto cut = RrfFuse(f, s, 20);
  ASSERT_EQ(cut.size(), 20u);
  EXPECT_EQ(cut[0].id, 0);
  EXPECT_EQ(cut[1].id, 100);
  EXPECT_EQ(cut[19].id, 109);
}

TEST(SnippetOf, FlattensLinesAndCutsAtTheRuneLimit) {
  const std::string s120(120, 'x');
  struct Case {
    std::string text;
    size_t n;
    std::string want;
  };
  // Line breaks inside the text become spaces and the ends are trimmed. Exactly 120 characters
  // stay whole, while 121 are cut to 120 plus the ellipsis, which is not counted. The Chinese
  // cases show that the limit counts code points, not bytes.
  const Case cases[] = {
      {" a\nb \n", 120, "a b"},   {s120, 120, s120},       {s120 + "y", 120, s120 + "…"},
      {"一二三四", 3, "一二三…"}, {"一二三", 3, "一二三"}, {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SnippetOf(c.text, c.n), c.want) << c.text;
}

// Comparing the whole text fixes the key order as well as the values, and an empty list must be
// written as [] rather than null.
TEST(SearchResultJson, WritesTheRecordFields) {
  EXPECT_EQ(base::DumpJsonCompact(ToJson(SearchResult{7, "T", "a/b.md", "c", "<mark>x</mark>"})),
            R"({"id":7,"title":"T","rel_path":"a/b.md","category":"c",)"
            R"("snippet":"<mark>x</mark>"})");
  EXPECT_EQ(base::DumpJsonCompact(ToJson(std::vector<SearchResult>{})), "[]");
}

class SearchTest : public SearchVaultTest {
 protected:
  // The query vector is the first unit axis, so a chunk's cosine is its first component divided by
  // its length.
  void SetUp() override {
    SearchVaultTest::SetUp();
    fake_.SetEmbedding(kQuery, {1, 0, 0, 0});
  }
  // A failed search is recorded and becomes an empty list, so the caller's comparison still runs
  // without reading a missing value.
  std::vector<SearchResult> Run(const std::string& q = kQuery) {
    auto got = Search(Scope(), q);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : std::vector<SearchResult>{};
  }
  // The full-text half alone, in its own order.
  std::vector<int64_t> FullTextIds(const std::string& q) {
    auto rows = models::SearchFTS(models::CurrentDB(), q, {q}, 20);
    EXPECT_TRUE(rows);
    std::vector<int64_t> ids;
    for (const auto& r : *rows) ids.push_back(r.Int("id"));
    return ids;
  }
  static constexpr const char* kQuery = "zebra";
};

TEST_F(SearchTest, FusesBothHalvesAndSnipsTheSemanticOne) {
  Doc("a.md", "# Alpha\n\nzebra zebra crossing\n");
  Doc("b.md", "# Beta\n\na zebra once\n");
  const int64_t c = Doc("c.md", "# Gamma\n\nstriped horses\n");
  // The order is read from the index rather than written down, so the test does not depend on how
  // full text ranks the two documents.
  const std::vector<int64_t> ft = FullTextIds(kQuery);
  ASSERT_EQ(ft.size(), 2u);
  const int64_t second = ft[1];
  // The semantic half finds the full-text runner-up first, then c.
  Chunks(second, {{0.9f, 0.1f, 0, 0}});
  const std::string long_text = std::string(130, 's') + "\nmore";
  Chunks(c, {{0.5f, 0.5f, 0, 0}}, long_text);
  // The runner-up is second in full text and first in the semantic half, so it overtakes ft[0],
  // which is first in full text only; c has just a second semantic rank and comes last.
  auto got = Run();
  EXPECT_EQ(Ids(got), (std::vector<int64_t>{second, ft[0], c}));
  // The index snips the tags column, empty here: a document both halves found takes its
  // chunk's text, one only the index found keeps the empty snippet.
  EXPECT_EQ(got[0].snippet, "chunk 0");
  EXPECT_EQ(got[1].snippet, "");
  // Chunks appends " 0" to the text it stores, so the expected snippet is built from the same
  // string.
  EXPECT_EQ(got[2].snippet, SnippetOf(long_text + " 0", 120));
  EXPECT_EQ(got[2].title, "Gamma");
  EXPECT_EQ(got[2].rel_path, "personal/post/c.md");
}

TEST_F(SearchTest, SemanticHalfKeepsOneBestChunkPerDocumentAboveTheFloor) {
  const int64_t at = Doc("at.md", "# At\n\nnothing\n");
  const int64_t below = Doc("below.md", "# Below\n\nnothing\n");
  const int64_t many = Doc("many.md", "# Many\n\nnothing\n");
  // The length is the root of 9 + 1 + 9 + 81, which is 10, so 3 / 10 sits on the floor and must
  // still be found.
  Chunks(at, {{3, 1, 3, 9}});  // cosine exactly 0.3
  // The length is about 1, so the cosine is about 0.29, just under the floor.
  Chunks(below, {{0.29f, 0.957f, 0, 0}});
  std::vector<models::DocChunk> rows;
  // "best" and "also" share one vector and tie at about 0.995, ahead of "weak" at about 0.71; the
  // expected snippet shows that the earlier chunk wins.
  for (const auto& [text, v] : std::vector<std::pair<std::string, std::vector<float>>>{
           {"weak", {0.5f, 0.5f, 0, 0}}, {"best", {1, 0.1f, 0, 0}}, {"also", {1, 0.1f, 0, 0}}}) {
    models::DocChunk row;
    row.chunk_hash = text;
    row.text = text;
    row.vector = EncodeVector(v);
    rows.push_back(row);
  }
  ASSERT_TRUE(models::ReplaceDocChunks(models::CurrentDB(), many, rows));
  // Chunks of a document whose row is gone are skipped.
  const int64_t gone = Doc("gone.md", "# Gone\n\nnothing\n");
  // This vector equals the query's, so the document would lead the results if its missing row were
  // not noticed.
  Chunks(gone, {{1, 0, 0, 0}});
  ASSERT_TRUE(models::DeleteDocByPath(models::CurrentDB(), "personal/post/gone.md"));

  auto got = SemanticSearch(Scope(), kQuery, 20);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(Ids(*got), (std::vector<int64_t>{many, at}));
  EXPECT_EQ((*got)[0].snippet, "best");
}

TEST_F(SearchTest, FullTextAloneWhenTheSemanticHalfIsOffOrFails) {
  Doc("a.md", "# A\n\nzebra\n");
  Doc("b.md", "# B\n\nzebra zebra\n");
  const int64_t c = Doc("c.md", "# C\n\nunrelated\n");
  // Only the semantic half can find this document, and with a perfect cosine, so its absence below
  // shows that the half contributed nothing.
  Chunks(c, {{1, 0, 0, 0}});
  const std::vector<int64_t> ft = FullTextIds(kQuery);
  ASSERT_EQ(ft.size(), 2u);

  UseEmbeddings(false);
  EXPECT_EQ(Ids(Run()), ft);
  EXPECT_EQ(EmbedRequests(), 0u);

  UseEmbeddings(true);
  fake_.Script("/embeddings", FakeReply::Json(500, Json{{"error", Json{{"message", "boom"}}}}));
  logging::Capture log;
  EXPECT_EQ(Ids(Run()), ft);
  bool warned = false;
  for (const auto& line : log.Lines())
    warned |= line.level == logging::Level::kWarn &&
              line.message.starts_with("semantic search failed (\"zebra\"): ");
  EXPECT_TRUE(warned);
}

TEST_F(SearchTest, AFailedFullTextQueryIsTheError) {
  Doc("a.md", "# A\n\nzebra\n");
  // The scope is taken while the database is open, so the failure comes from the search itself.
  // Unlike a semantic failure, it is returned instead of logged.
  VaultScope scope = Scope();
  models::CloseDB();
  auto got = Search(scope, kQuery);
  EXPECT_FALSE(got);
  // Opens the database again so that TearDown finds one to close.
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
}

}  // namespace
}  // namespace tolv::service
