// Chunking, the batched embeddings call against the fake AI service, and the refresh of a
// document's chunk rows in a real vault database.
#include "service/embeddings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_util.h"
#include "base/text_format.h"
#include "llm/errors.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "service/hooks.h"
#include "service/search_test_fixture.h"

namespace tolv::service {
namespace {

using base::Json;
using testing::FakeReply;

// `n` is also the length in code points when `unit` is a single character, whatever its size in
// bytes, so the tests can state sizes in the unit of the chunking limits.
std::string Repeat(std::string_view unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Distinct code points U+4E00, U+4E01, ... so that cut positions show.
std::string HanRun(size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) {
    // Every value used lies between U+0800 and U+FFFF, so three UTF-8 bytes are always right:
    // U+4E00 becomes E4 B8 80.
    const char32_t c = static_cast<char32_t>(0x4E00 + i);
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(ChunkDocument, FollowsHeadingsSizesAndOverlap) {
  const std::string a300 = Repeat("甲", 300), b300 = Repeat("乙", 300);
  // Ten lines of 100 make 1000 code points, below kChunkSize, so they stay one chunk; line feeds
  // are not counted.
  std::string ten_lines;
  for (int i = 0; i < 10; ++i) ten_lines += Repeat("字", 100) + "\n";
  // Eight lines of 150 reach exactly 1200 and still fit. The ninth would make 1350, so the chunk
  // closes and its last 150 code points, the whole "h" line, open the next one ahead of "i" and
  // "j". A letter for each line shows which were repeated.
  std::string short_lines;
  for (int i = 0; i < 10; ++i)
    short_lines += Repeat(std::string(1, static_cast<char>('a' + i)), 150) + "\n";

  struct Case {
    std::string name, text;
    std::vector<ChunkPiece> want;
  };
  // In the small section, "# A" and 150 characters give 153, under kChunkMin, so "## B" joins the
  // open chunk and the heading stays "A". In the hash-line case "#word" counts as a heading
  // without a space after the mark, while seven marks close the chunk of 255 but leave the path at
  // "word". Dropping an image leaves the spaces on both sides of it, hence the double space in the
  // last case.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"only images and blanks", "  ![a](x.png)\n\n![](y)\n ", {}},
      {"no headings", ten_lines, {{"", std::string(base::TrimAsciiSpace(ten_lines))}}},
      {"two headings of 300",
       "# A\n" + a300 + "\n## B\n" + b300,
       {{"A", "# A\n" + a300}, {"A > B", "## B\n" + b300}}},
      {"small section stays open",
       "# A\n" + Repeat("甲", 150) + "\n## B\n" + b300,
       {{"A", "# A\n" + Repeat("甲", 150) + "\n## B\n" + b300}}},
      {"size closes with overlap",
       short_lines,
       {{"",
         [&] {
           // Built without a line feed at the end, because chunk texts are trimmed.
           std::string s;
           for (int i = 0; i < 8; ++i)
             s += (i ? "\n" : "") + std::string(150, static_cast<char>('a' + i));
           return s;
         }()},
        {"", std::string(150, 'h') + "\n" + std::string(150, 'i') + "\n" + std::string(150, 'j')}}},
      {"hash lines close a large chunk",
       Repeat("a", 250) + "\n#word\n" + Repeat("b", 250) + "\n####### seven\ncc",
       {{"", Repeat("a", 250)},
        {"word", "#word\n" + Repeat("b", 250)},
        {"word", "####### seven\ncc"}}},
      {"images are dropped", "before ![p](a.png) after", {{"", "before  after"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ChunkDocument(c.text), c.want) << c.name;
}

TEST(ChunkDocument, CutsALongLineIntoOverlappingPieces) {
  // The long line is cut at 0-1200 and 1050-2250. After two steps of 1050, 900 code points remain,
  // which is no longer above 1200, so the cutting stops there.
  const std::string text = HanRun(0, 3000) + "\n尾";
  auto got = ChunkDocument(text);
  // An assertion rather than an expectation, since the elements are indexed right after it.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, HanRun(0, 1200));
  EXPECT_EQ(got[1].text, HanRun(1050, 2250));
  // The last 900 code points stay open for the lines that follow.
  EXPECT_EQ(got[2].text, HanRun(2100, 3000) + "\n尾");
}

TEST(ChunkEmbedText, JoinsTitleAndHeadingPath) {
  struct Case {
    std::string title, heading, want_line;
  };
  // The title is left out only when the path equals it or goes on with " > " directly after it.
  const Case cases[] = {
      {"Notes", "", "Notes"},
      {"A", "A", "A"},
      {"A", "A > B", "A > B"},
      {"Notes", "A", "Notes > A"},
      {"Notes", "A > B", "Notes > A > B"},
      {"A", "AB > C", "A > AB > C"},  // a longer heading word is not the title
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChunkEmbedText(c.title, {c.heading, "body"}), c.want_line + "\n\nbody")
        << c.title << " | " << c.heading;
}

TEST(DocCentroids, AveragesVectorsOfTheFirstLength) {
  // Packs the floats with EncodeVector, so the rows hold the byte form that DocCentroids decodes.
  auto row = [](int64_t doc, std::vector<float> v) {
    models::DocChunk c;
    c.doc_id = doc;
    c.vector = EncodeVector(v);
    return c;
  };
  // Document 1 has two vectors of length 2 and one of length 3 between them. The odd one must
  // change neither the sum nor the count: (1+3)/2 and (2+4)/2 give {2, 3}, where a count of 3
  // would give smaller values.
  std::vector<models::DocChunk> rows = {row(1, {1, 2}), row(2, {}), row(1, {1, 2, 3}),
                                        row(1, {3, 4}), row(3, {2, 2})};
  rows[1].vector = {1, 2, 3};  // shorter than one value
  auto got = DocCentroids(rows);
  // The size is checked before the lookups below, because operator[] on a map inserts an entry for
  // a missing id.
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], (std::vector<float>{2, 3}));
  EXPECT_EQ(got[3], (std::vector<float>{2, 2}));
  EXPECT_FALSE(got.contains(2));
}

class EmbedTextsTest : public SearchVaultTest {
 protected:
  // The texts "t0", "t1" and so on differ from each other, so a test can give each its own vector.
  std::vector<std::string> Texts(int n) {
    std::vector<std::string> t;
    for (int i = 0; i < n; ++i) t.push_back("t" + std::to_string(i));
    return t;
  }
  // Overrides the seam that EmbedTexts reads on each call. A test that does not set batch_max gets
  // the configured limit or the default.
  base::SeamOverride<EmbedTuning> tuning_{EmbedSeam()};
};

TEST_F(EmbedTextsTest, SendsBatchesInOrderAndLogsTheirRanges) {
  tuning_.Set(&EmbedTuning::batch_max, 25);
  auto texts = Texts(60);
  // The first component repeats the text's number, so a vector that lands in the wrong place,
  // within a batch or across two, shows in the comparison below.
  for (int i = 0; i < 60; ++i) fake_.SetEmbedding(texts[i], {static_cast<float>(i), 1});
  logging::Capture log;
  auto got = EmbedTexts(Context::Background(), texts);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 60u);
  for (int i = 0; i < 60; ++i) EXPECT_EQ((*got)[i], (std::vector<float>{static_cast<float>(i), 1}));

  std::vector<size_t> sizes;
  for (const auto& r : fake_.Requests()) {
    Json body = r.JsonBody();
    EXPECT_EQ(body["model"], kEmbedModel);
    EXPECT_FALSE(body.contains("encoding_format"));
    sizes.push_back(body["input"].size());
  }
  // 60 texts in batches of 25 leave 10 for the last request.
  EXPECT_EQ(sizes, (std::vector<size_t>{25, 25, 10}));
  const std::string host = "127.0.0.1:" + std::to_string(fake_.port());
  // The logged ranges count from one and include both ends, so the second batch, offsets 25 to 49,
  // reads 26-50.
  for (const char* range : {"1-25", "26-50", "51-60"})
    EXPECT_TRUE(log.Contains(std::string("[llm] embedding: batch request ") + range +
                             " of 60, group=embed, model=\"emb-test\", endpoint=\"" + host + "\""))
        << range;
  EXPECT_TRUE(log.Contains("[llm] embedding: batch done in "));
}

TEST_F(EmbedTextsTest, PlacesVectorsByTheirIndexFields) {
  // Each vector's value is its index plus one, and the entries are listed as 2, 0, 1. Taking them
  // in listed order would give 3, 1, 2.
  fake_.Script("/embeddings",
               FakeReply::Json(200, Json{{"data", Json::array({
                                                      Json{{"index", 2}, {"embedding", {3.0}}},
                                                      Json{{"index", 0}, {"embedding", {1.0}}},
                                                      Json{{"index", 1}, {"embedding", {2.0}}},
                                                  })}}));
  auto got = EmbedTexts(Context::Background(), Texts(3));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (std::vector<std::vector<float>>{{1}, {2}, {3}}));
}

TEST_F(EmbedTextsTest, RefusesRepliesThatCannotBePlaced) {
  struct Case {
    std::string name;
    FakeReply reply;
    std::string zh, en;
  };
  // A single entry where each case asks for two texts.
  const Json one = Json::array({Json{{"embedding", {1.0}}}});
  // The first two cases stop at the count check, where a reply without data counts as 0. The
  // others have the right count and fail while being placed: slot 0 is already taken, index 5 is
  // not below 2, the second entry has an index though the first had none, or a vector holds a
  // string.
  const std::vector<Case> cases = {
      {"count", FakeReply::Json(200, Json{{"data", one}}), "嵌入数量不匹配：期望 2，实际 1",
       "Embedding count mismatch: expected 2, got 1"},
      {"no data", FakeReply::Json(200, Json{{"object", "list"}}), "嵌入数量不匹配：期望 2，实际 0",
       "Embedding count mismatch: expected 2, got 0"},
      {"duplicate index",
       FakeReply::Json(200,
                       Json{{"data", Json::array({Json{{"index", 0}, {"embedding", {1.0}}},
                                                  Json{{"index", 0}, {"embedding", {2.0}}}})}}),
       "嵌入结果的序号或向量无效", "The embedding reply has invalid indexes or vectors"},
      {"index out of range",
       FakeReply::Json(200,
                       Json{{"data", Json::array({Json{{"index", 0}, {"embedding", {1.0}}},
                                                  Json{{"index", 5}, {"embedding", {2.0}}}})}}),
       "嵌入结果的序号或向量无效", "The embedding reply has invalid indexes or vectors"},
      {"index on some only",
       FakeReply::Json(200,
                       Json{{"data", Json::array({Json{{"embedding", {1.0}}},
                                                  Json{{"index", 0}, {"embedding", {2.0}}}})}}),
       "嵌入结果的序号或向量无效", "The embedding reply has invalid indexes or vectors"},
      {"not numbers",
       FakeReply::Json(200, Json{{"data", Json::array({Json{{"embedding", {"x"}}},
                                                       Json{{"embedding", {2.0}}}})}}),
       "嵌入结果的序号或向量无效", "The embedding reply has invalid indexes or vectors"},
  };
  for (const auto& c : cases) {
    fake_.Script("/embeddings", c.reply);
    auto got = EmbedTexts(Context::Background(), Texts(2));
    ASSERT_FALSE(got) << c.name;
    // One error value serves both languages: its own message is the Chinese text, and Translate
    // gives the English one.
    EXPECT_EQ(got.error().message(), c.zh) << c.name;
    EXPECT_EQ(localize::Translate("en-US", got.error()), c.en) << c.name;
  }
}

TEST_F(EmbedTextsTest, AFailedBatchFailsTheWholeCall) {
  // Three texts in batches of two make a full batch and one with a single text. The first scripted
  // reply has two entries to satisfy the count check, so the failure comes after vectors have
  // already been collected, and the call must still return only the error.
  tuning_.Set(&EmbedTuning::batch_max, 2);
  fake_.Script("/embeddings", FakeReply::Json(200, Json{{"data", Json::array({
                                                                     Json{{"embedding", {1.0}}},
                                                                     Json{{"embedding", {1.0}}},
                                                                 })}}));
  fake_.Script("/embeddings",
               FakeReply::Json(503, Json{{"error", Json{{"message", "overloaded"}}}}));
  logging::Capture log;
  auto got = EmbedTexts(Context::Background(), Texts(3));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("嵌入请求失败：")) << got.error().message();
  EXPECT_TRUE(localize::Translate("en-US", got.error()).starts_with("Embedding request failed: "))
      << localize::Translate("en-US", got.error());
  EXPECT_TRUE(log.Contains("[llm] embedding: batch failed after "));
}

TEST_F(EmbedTextsTest, NeedsAModelAndAKey) {
  // The fixture starts with both a model and a key, which shows that the later refusals come from
  // what each step takes away.
  EXPECT_TRUE(EmbeddingConfigured());
  EXPECT_TRUE(EmbeddingEnabled());

  UseEmbeddings(false);
  EXPECT_FALSE(EmbeddingConfigured());
  auto no_model = EmbedTexts(Context::Background(), Texts(1));
  ASSERT_FALSE(no_model);
  EXPECT_TRUE(Is(no_model.error(), llm::kErrNoEmbeddingModel));

  // Puts the embedding model back but leaves the key empty. EmbedTexts checks the model first, so
  // the key error can only appear once a model is set.
  Save(WithEmbedModel(llm::ChatConfig(fake_.Base(), "chat-test", ""), kEmbedModel));
  EXPECT_FALSE(EmbeddingConfigured());
  auto no_key = EmbedTexts(Context::Background(), Texts(1));
  ASSERT_FALSE(no_key);
  EXPECT_TRUE(Is(no_key.error(), llm::kErrNoChatModel));

  // Nothing to embed asks nothing, whatever the configuration.
  auto none = EmbedTexts(Context::Background(), {});
  // The configuration still has no key here, so success shows that an empty list returns before it
  // is read.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Counts over the whole test, so it also shows that the two refused calls sent no request.
  EXPECT_EQ(EmbedRequests(), 0u);
}

class SyncDocChunksTest : public SearchVaultTest {
 protected:
  void SetUp() override {
    SearchVaultTest::SetUp();
    // The first section has 303 code points, enough for "## B" to close it, so the document gives
    // two chunks.
    text_ = "# A\n" + Repeat("甲", 300) + "\n## B\n" + Repeat("乙", 300);
    id_ = Doc("a.md", text_);
  }
  std::vector<models::DocChunk> Rows() {
    auto rows = models::ListChunksByDoc(models::CurrentDB(), id_);
    // An expectation does not stop the test, so a failed read falls through to the empty list
    // below instead of being dereferenced.
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<models::DocChunk>{};
  }
  std::string VecHash() { return models::FindDocByID(models::CurrentDB(), id_)->vec_hash; }
  Status Sync(const std::string& title, const std::string& text, const std::string& hash) {
    return SyncDocChunks(Context::Background(), Scope(), id_, title, text, hash);
  }
  // The inputs of the last embeddings request.
  std::vector<std::string> LastInputs() {
    auto reqs = fake_.Requests();
    if (reqs.empty()) return {};
    // Holds all inputs of a sync only while they fit in one batch, as the two chunks here do.
    return reqs.back().JsonBody()["input"].get<std::vector<std::string>>();
  }
  std::string Identity() {
    // Spells out the form of the embedding identity that SyncDocChunks stores in each row, so a
    // change of that form fails the tests.
    return std::string(kEmbedModel) + "@" + aiconfig::NormalizeBase(fake_.Base());
  }

  std::string text_;
  int64_t id_ = 0;
};

TEST_F(SyncDocChunksTest, StoresChunksUnderTheirHeadingLinesAndReusesThem) {
  // The title "A" equals the first heading path and begins the second, so neither line repeats it.
  // These strings must match the embedded texts byte for byte, as they serve both as keys for the
  // fake's vectors and as input to the expected hashes.
  const std::string e0 = "A\n\n# A\n" + Repeat("甲", 300);
  const std::string e1 = "A > B\n\n## B\n" + Repeat("乙", 300);
  fake_.SetEmbedding(e0, {1, 0});
  fake_.SetEmbedding(e1, {0, 1});
  ASSERT_TRUE(Sync("A", text_, "h1"));
  EXPECT_EQ(LastInputs(), (std::vector<std::string>{e0, e1}));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].seq, 0);
  EXPECT_EQ(rows[0].text, "# A\n" + Repeat("甲", 300));
  EXPECT_EQ(rows[0].chunk_hash, HashContent(e0));
  EXPECT_EQ(rows[1].chunk_hash, HashContent(e1));
  EXPECT_EQ(rows[0].model, Identity());
  EXPECT_EQ(DecodeVector(rows[0].vector), (std::vector<float>{1, 0}));
  EXPECT_EQ(DecodeVector(rows[1].vector), (std::vector<float>{0, 1}));
  EXPECT_EQ(VecHash(), "v3:h1");

  // Unchanged text asks nothing; an edit of one section embeds only that chunk.
  ASSERT_TRUE(Sync("A", text_, "h2"));
  // Still the one request of the first sync: both hashes were found among the stored rows. The
  // vec_hash moves on all the same, because it follows the content hash passed in and not the
  // chunks.
  EXPECT_EQ(EmbedRequests(), 1u);
  EXPECT_EQ(VecHash(), "v3:h2");
  const std::string edited = "# A\n" + Repeat("甲", 300) + "\n## B\n" + Repeat("丙", 300);
  ASSERT_TRUE(Sync("A", edited, "h3"));
  EXPECT_EQ(EmbedRequests(), 2u);
  EXPECT_EQ(LastInputs(), (std::vector<std::string>{"A > B\n\n## B\n" + Repeat("丙", 300)}));
  // The untouched section keeps the vector it got from the first sync.
  EXPECT_EQ(DecodeVector(Rows()[0].vector), (std::vector<float>{1, 0}));

  // A new title changes every embedding text.
  ASSERT_TRUE(Sync("Notes", edited, "h3"));
  EXPECT_EQ(EmbedRequests(), 3u);
  auto inputs = LastInputs();
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_TRUE(inputs[0].starts_with("Notes > A\n\n"));
  EXPECT_TRUE(inputs[1].starts_with("Notes > A > B\n\n"));
}

TEST_F(SyncDocChunksTest, AFailedEmbeddingKeepsRowsAndVecHash) {
  ASSERT_TRUE(Sync("A", text_, "h1"));
  auto before = Rows();
  fake_.Script("/embeddings", FakeReply::Json(500, Json{{"error", Json{{"message", "down"}}}}));
  // The new text has to hash differently from the stored chunks. Otherwise the vectors would be
  // reused and the scripted failure would never be met.
  Status st = Sync("A", "# A\nnew text", "h2");
  ASSERT_FALSE(st);
  auto after = Rows();
  ASSERT_EQ(after.size(), before.size());
  // Equal hashes show that the old rows are still there: the error returns before ReplaceDocChunks
  // is reached.
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].chunk_hash, before[i].chunk_hash);
  EXPECT_EQ(VecHash(), "v3:h1");
}

TEST_F(SyncDocChunksTest, ReusesOnlyVectorsOfTheSameOrNoIdentity) {
  const ChunkPiece piece{"", "short body"};
  // Must equal the hash the sync works out for "T" and "short body", or the planted row would
  // never be found, whatever its identity.
  const std::string hash = HashContent(ChunkEmbedText("T", piece));
  struct Case {
    std::string model;
    size_t requests;
  };
  const Case cases[] = {{"", 0}, {"", 0}, {"other@https://x", 1}};
  // The request count grows over the whole test, so each round compares only what it added.
  size_t seen = 0;
  for (const auto& c : cases) {
    std::vector<models::DocChunk> rows(1);
    rows[0].chunk_hash = hash;
    rows[0].model = c.model;
    rows[0].text = piece.text;
    // A marker value: finding 9 after the sync means the planted vector was kept.
    rows[0].vector = EncodeVector(std::vector<float>{9});
    // Planted anew in each round, since the sync before it rewrote the row under the current
    // identity.
    ASSERT_TRUE(models::ReplaceDocChunks(models::CurrentDB(), id_, rows));
    ASSERT_TRUE(Sync("T", "short body", "h"));
    EXPECT_EQ(EmbedRequests() - seen, c.requests) << c.model;
    seen = EmbedRequests();
    auto now = Rows();
    ASSERT_EQ(now.size(), 1u);
    // A row planted without an identity is kept but stored under the current one, so later syncs
    // match it by name.
    EXPECT_EQ(now[0].model, Identity());
    // Ties both outcomes together: the marker survives exactly when no request was expected.
    EXPECT_EQ(DecodeVector(now[0].vector) == std::vector<float>{9}, c.requests == 0) << c.model;
  }
}

TEST_F(SyncDocChunksTest, AnEmptyDocumentDropsItsChunksWithoutAsking) {
  ASSERT_TRUE(Sync("A", text_, "h1"));
  // Dropping the image leaves only blank text, so there are no chunks: the old rows are replaced
  // by an empty list and nothing is embedded.
  ASSERT_TRUE(Sync("A", "![only](an/image.png)\n", "h2"));
  EXPECT_TRUE(Rows().empty());
  // The single request belongs to the first sync. The vec_hash still advances, which marks the
  // empty document as done.
  EXPECT_EQ(EmbedRequests(), 1u);
  EXPECT_EQ(VecHash(), "v3:h2");
}

}  // namespace
}  // namespace tolv::service
