#include "models/derived.h"

#include <gtest/gtest.h>

#include "models/documents.h"
#include "models/test_util.h"

namespace tolv::models {
namespace {

class DerivedTest : public DbTest {};

TEST_F(DerivedTest, ReplaceChunksRenumbersAndAFailureKeepsThePreviousChunks) {
  Document d{.RelPath = "a.md"};
  int64_t doc = *UpsertDoc(db_, d);
  std::vector<DocChunk> chunks{{.Seq = 7, .Text = "one", .Vector = {1, 2}},
                               {.Seq = 3, .Text = "two", .Vector = {}},
                               {.ID = 55, .Seq = 0, .Text = "three", .Vector = {0, 255, 0}}};
  ASSERT_TRUE(ReplaceDocChunks(db_, doc, chunks));
  auto got = *ListChunksByDoc(db_, doc);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].Seq, i);
    EXPECT_EQ(got[i].DocID, doc);
    EXPECT_TRUE(got[i].CreatedAt.IsZero());  // not read
  }
  EXPECT_EQ(got[0].Text, "one");
  EXPECT_EQ(got[2].Vector, (Bytes{0, 255, 0}));
  EXPECT_NE(chunks[2].ID, 55);
  EXPECT_EQ(ListAllChunks(db_)->size(), 3u);

  Sql("CREATE TRIGGER fail_chunk BEFORE INSERT ON doc_chunks WHEN NEW.text = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'injected chunk failure'); END");
  std::vector<DocChunk> bad{{.Text = "new"}, {.Text = "bad"}};
  EXPECT_FALSE(ReplaceDocChunks(db_, doc, bad));
  auto kept = *ListChunksByDoc(db_, doc);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].Text, "two");
  ASSERT_TRUE(DeleteChunksByDoc(db_, doc));
  EXPECT_TRUE(ListChunksByDoc(db_, doc)->empty());
}

TEST_F(DerivedTest, VectorHashesAndInvalidation) {
  Document d{.RelPath = "a.md"};
  int64_t doc = *UpsertDoc(db_, d);
  Time past = Time::Now().Add(-std::chrono::hours(2));
  Sql("UPDATE documents SET updated_at = '" + past.Format() + "'");
  ASSERT_TRUE(UpdateDocVecHash(db_, doc, "v2:h"));
  auto after = *FindDocByID(db_, doc);
  EXPECT_EQ(after.VecHash, "v2:h");
  EXPECT_GT(after.UpdatedAt, past);
  ASSERT_TRUE(InvalidateAllVectors(db_));
  EXPECT_EQ(FindDocByID(db_, doc)->VecHash, "");
}

TEST_F(DerivedTest, TopicVectorsAndSynonymsUpsertInOneBatch) {
  ASSERT_TRUE(UpsertTopicVectors(db_, {}));
  Time old = Time::Now().Add(-std::chrono::hours(3));
  ASSERT_TRUE(
      UpsertTopicVectors(db_, {{.Term = "a", .Vector = {1}, .Model = "m1", .CreatedAt = old},
                               {.Term = "b", .Vector = {2}, .Model = "m2"}}));
  ASSERT_TRUE(UpsertTopicVectors(db_, {{.Term = "a", .Vector = {9, 9}, .Model = "m2"}}));
  EXPECT_EQ(*TopicVectorTerms(db_, "m2"), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(TopicVectorTerms(db_, "m1")->empty());
  auto row = Rows("SELECT vector, created_at FROM topic_vectors WHERE term = 'a'");
  EXPECT_EQ(row.at(0).Find("vector")->type(), Value::Type::kBlob);
  EXPECT_EQ(row.at(0).Find("vector")->Raw(), "\x09\x09");
  EXPECT_GT(Time::Parse(row.at(0).Text("created_at")), old);

  ASSERT_TRUE(UpsertSynonymMap(db_, {{.TermKey = "car", .CanonicalKey = "auto", .Model = "m"},
                                     {.TermKey = "wheel", .AspectOf = "car", .Model = "m"}}));
  ASSERT_TRUE(UpsertSynonymMap(db_, {{.TermKey = "car", .CanonicalKey = "", .Model = "m3"}}));
  EXPECT_EQ(*SynonymProcessedKeys(db_, "m"), std::set<std::string>{"wheel"});
  EXPECT_EQ(Rows("SELECT canonical_key FROM synonym_map WHERE term_key = 'car'")
                .at(0)
                .Text("canonical_key"),
            "");
  ASSERT_TRUE(ClearSynonymMap(db_));
  EXPECT_TRUE(SynonymProcessedKeys(db_, "m")->empty());
}

TEST_F(DerivedTest, CaptionsPutKeepsExistingAndPinTakesOver) {
  EXPECT_FALSE(GetImageCaption(db_, "h1")->has_value());
  ASSERT_TRUE(PutImageCaption(db_, {.ImgHash = "h1", .Rel = "a.png", .Caption = "auto one"}));
  auto first = **GetImageCaption(db_, "h1");
  EXPECT_EQ(first.Source, "auto");
  EXPECT_FALSE(first.Pinned);
  ASSERT_TRUE(PinImageCaption(db_, "h1", "a2.png", "mine", "m"));
  auto pinned = **GetImageCaption(db_, "h1");
  EXPECT_EQ(pinned.ID, first.ID);
  EXPECT_EQ(pinned.CreatedAt, first.CreatedAt);
  EXPECT_EQ(pinned.Caption, "mine");
  EXPECT_EQ(pinned.Source, "manual");
  EXPECT_TRUE(pinned.Pinned);
  ASSERT_TRUE(PutImageCaption(db_, {.ImgHash = "h1", .Caption = "generated again"}));
  EXPECT_EQ((*GetImageCaption(db_, "h1"))->Caption, "mine");
  ASSERT_TRUE(DeleteImageCaption(db_, "h1"));
  EXPECT_FALSE(GetImageCaption(db_, "h1")->has_value());
}

TEST_F(DerivedTest, MonthlyReportsAndTrashRecords) {
  EXPECT_FALSE(GetMonthlyReport(db_, "2026-01")->has_value());
  ASSERT_TRUE(UpsertMonthlyReport(db_, "2026-01", "{\"a\":1}"));
  ASSERT_TRUE(UpsertMonthlyReport(db_, "2025-12", "{}"));
  Time past = Time::Now().Add(-std::chrono::hours(1));
  Sql("UPDATE monthly_reports SET created_at = '" + past.Format() + "', updated_at = '" +
      past.Format() + "'");
  ASSERT_TRUE(UpsertMonthlyReport(db_, "2026-01", "{\"a\":2}"));
  auto r = **GetMonthlyReport(db_, "2026-01");
  EXPECT_EQ(r.Payload, "{\"a\":2}");
  EXPECT_EQ(r.CreatedAt, past);
  EXPECT_GT(r.UpdatedAt, past);
  EXPECT_EQ(*ListMonthlyReportMonths(db_), (std::vector<std::string>{"2026-01", "2025-12"}));

  TrashDoc first{.RelPath = "p/a.md", .TrashName = "1_a.md", .DeletedAt = past};
  ASSERT_TRUE(CreateTrashDoc(db_, first));
  EXPECT_GT(first.DeletedAt, past);  // the caller's time is ignored
  TrashDoc second{.Kind = "sheet", .RelPath = "s/b", .TrashName = "2_b"};
  ASSERT_TRUE(CreateTrashDoc(db_, second));
  EXPECT_EQ(GetTrashDoc(db_, first.ID)->Kind, "doc");
  auto list = *ListTrashDocs(db_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, second.ID);
  ASSERT_TRUE(DeleteTrashDoc(db_, first.ID));
  EXPECT_TRUE(DeleteTrashDoc(db_, first.ID));
  EXPECT_TRUE(Is(GetTrashDoc(db_, first.ID).error(), kErrNotFound));
}

}  // namespace
}  // namespace tolv::models

namespace tolv::models {
namespace {

TEST_F(DerivedTest, BatchLargerThanTheParameterLimitLandsWhole) {
  std::vector<TopicVector> many;
  for (int i = 0; i < 9000; ++i)  // 4 columns each: beyond one statement's 32766 parameters
    many.push_back({.Term = "t" + std::to_string(i), .Vector = {1}, .Model = "m"});
  ASSERT_TRUE(UpsertTopicVectors(db_, many));
  EXPECT_EQ(TopicVectorTerms(db_, "m")->size(), 9000u);

  Sql("CREATE TRIGGER fail_vec BEFORE INSERT ON topic_vectors WHEN NEW.term = 'x8999' "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  for (auto& v : many) v.Term = "x" + v.Term.substr(1);
  EXPECT_FALSE(UpsertTopicVectors(db_, many));
  EXPECT_EQ(Rows("SELECT count(*) AS n FROM topic_vectors").at(0).Int("n"), 9000);
}

}  // namespace
}  // namespace tolv::models
