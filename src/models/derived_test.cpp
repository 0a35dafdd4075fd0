/*
 * Exercises the derived-data queries against a database supplied by the shared fixture. Each test
 * writes through the public functions, then checks the outcome with their readers or with raw SQL
 * where a column or type must be seen directly. Raw SQL also prepares states the functions do not
 * offer: backdated timestamps, and triggers that make a chosen insert fail so rollback can be
 * observed.
 */
#include "models/derived.h"

#include <gtest/gtest.h>

#include "models/documents.h"
#include "models/test_util.h"

namespace tolv::models {
namespace {

class DerivedTest : public DbTest {};

TEST_F(DerivedTest, ReplaceChunksRenumbersAndAFailureKeepsThePreviousChunks) {
  Document d{.rel_path = "a.md"};
  int64_t doc = *UpsertDoc(db_, d);
  // The sequence numbers are out of order and one id is preset, so a pass shows that the function
  // replaces both.
  std::vector<DocChunk> chunks{{.seq = 7, .text = "one", .vector = {1, 2}},
                               {.seq = 3, .text = "two", .vector = {}},
                               {.id = 55, .seq = 0, .text = "three", .vector = {0, 255, 0}}};
  ASSERT_TRUE(ReplaceDocChunks(db_, doc, chunks));
  auto got = *ListChunksByDoc(db_, doc);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].seq, i);
    EXPECT_EQ(got[i].doc_id, doc);
    EXPECT_TRUE(got[i].created_at.IsZero());  // not read
  }
  EXPECT_EQ(got[0].text, "one");
  // The zero bytes at both ends would be lost if the blob were handled as a terminated string.
  EXPECT_EQ(got[2].vector, (Bytes{0, 255, 0}));
  EXPECT_NE(chunks[2].id, 55);
  EXPECT_EQ(ListAllChunks(db_)->size(), 3u);

  Sql("CREATE TRIGGER fail_chunk BEFORE INSERT ON doc_chunks WHEN NEW.text = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'injected chunk failure'); END");
  // The first row is accepted and the second fails, so the delete and one insert have already run
  // when the error comes. The three old chunks can reappear only through a rollback.
  std::vector<DocChunk> bad{{.text = "new"}, {.text = "bad"}};
  EXPECT_FALSE(ReplaceDocChunks(db_, doc, bad));
  auto kept = *ListChunksByDoc(db_, doc);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].text, "two");
  ASSERT_TRUE(DeleteChunksByDoc(db_, doc));
  EXPECT_TRUE(ListChunksByDoc(db_, doc)->empty());
}

TEST_F(DerivedTest, VectorHashesAndInvalidation) {
  Document d{.rel_path = "a.md"};
  int64_t doc = *UpsertDoc(db_, d);
  // Backdating by two hours makes the stamp's effect clear without waiting for the clock to
  // advance.
  Time past = Time::Now().Add(-std::chrono::hours(2));
  Sql("UPDATE documents SET updated_at = '" + past.Format() + "'");
  ASSERT_TRUE(UpdateDocVecHash(db_, doc, "v2:h"));
  auto after = *FindDocByID(db_, doc);
  EXPECT_EQ(after.vec_hash, "v2:h");
  EXPECT_GT(after.updated_at, past);
  ASSERT_TRUE(InvalidateAllVectors(db_));
  EXPECT_EQ(FindDocByID(db_, doc)->vec_hash, "");
}

TEST_F(DerivedTest, TopicVectorsAndSynonymsUpsertInOneBatch) {
  // The empty batch must succeed as a no-op.
  ASSERT_TRUE(UpsertTopicVectors(db_, {}));
  Time old = Time::Now().Add(-std::chrono::hours(3));
  ASSERT_TRUE(
      UpsertTopicVectors(db_, {{.term = "a", .vector = {1}, .model = "m1", .created_at = old},
                               {.term = "b", .vector = {2}, .model = "m2"}}));
  // Rewrites "a" under another model and without a created_at. Both terms then belong to m2 and
  // none to m1, and the stored time must be newer than the three-hour-old one.
  ASSERT_TRUE(UpsertTopicVectors(db_, {{.term = "a", .vector = {9, 9}, .model = "m2"}}));
  EXPECT_EQ(*TopicVectorTerms(db_, "m2"), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(TopicVectorTerms(db_, "m1")->empty());
  auto row = Rows("SELECT vector, created_at FROM topic_vectors WHERE term = 'a'");
  // The type is checked apart from the bytes, since text storage could hold the same two bytes.
  EXPECT_EQ(row.at(0).Find("vector")->type(), Value::Type::kBlob);
  EXPECT_EQ(row.at(0).Find("vector")->Raw(), "\x09\x09");
  EXPECT_GT(Time::Parse(row.at(0).Text("created_at")), old);

  ASSERT_TRUE(UpsertSynonymMap(db_, {{.term_key = "car", .canonical_key = "auto", .model = "m"},
                                     {.term_key = "wheel", .aspect_of = "car", .model = "m"}}));
  ASSERT_TRUE(UpsertSynonymMap(db_, {{.term_key = "car", .canonical_key = "", .model = "m3"}}));
  // "car" has moved to m3, so only "wheel" still counts as processed by m.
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
  ASSERT_TRUE(PutImageCaption(db_, {.img_hash = "h1", .rel = "a.png", .caption = "auto one"}));
  // The first dereference opens the result, the second the optional inside it.
  auto first = **GetImageCaption(db_, "h1");
  EXPECT_EQ(first.source, "auto");
  EXPECT_FALSE(first.pinned);
  ASSERT_TRUE(PinImageCaption(db_, "h1", "a2.png", "mine", "m"));
  auto pinned = **GetImageCaption(db_, "h1");
  // An equal id and created_at show that pinning updated the row rather than deleting and
  // reinserting it.
  EXPECT_EQ(pinned.id, first.id);
  EXPECT_EQ(pinned.created_at, first.created_at);
  EXPECT_EQ(pinned.caption, "mine");
  EXPECT_EQ(pinned.source, "manual");
  EXPECT_TRUE(pinned.pinned);
  // Succeeds although nothing is stored: an existing caption is no error, and the pinned text must
  // survive.
  ASSERT_TRUE(PutImageCaption(db_, {.img_hash = "h1", .caption = "generated again"}));
  EXPECT_EQ((*GetImageCaption(db_, "h1"))->caption, "mine");
  ASSERT_TRUE(DeleteImageCaption(db_, "h1"));
  EXPECT_FALSE(GetImageCaption(db_, "h1")->has_value());
}

TEST_F(DerivedTest, MonthlyReportsAndTrashRecords) {
  EXPECT_FALSE(GetMonthlyReport(db_, "2026-01")->has_value());
  ASSERT_TRUE(UpsertMonthlyReport(db_, "2026-01", "{\"a\":1}"));
  ASSERT_TRUE(UpsertMonthlyReport(db_, "2025-12", "{}"));
  Time past = Time::Now().Add(-std::chrono::hours(1));
  // With no WHERE clause, both reports are backdated. The next upsert may then advance only
  // updated_at of the January row.
  Sql("UPDATE monthly_reports SET created_at = '" + past.Format() + "', updated_at = '" +
      past.Format() + "'");
  ASSERT_TRUE(UpsertMonthlyReport(db_, "2026-01", "{\"a\":2}"));
  auto r = **GetMonthlyReport(db_, "2026-01");
  EXPECT_EQ(r.payload, "{\"a\":2}");
  // Exact equality also requires the nanoseconds and offset to survive formatting and parsing.
  EXPECT_EQ(r.created_at, past);
  EXPECT_GT(r.updated_at, past);
  EXPECT_EQ(*ListMonthlyReportMonths(db_), (std::vector<std::string>{"2026-01", "2025-12"}));

  TrashDoc first{.rel_path = "p/a.md", .trash_name = "1_a.md", .deleted_at = past};
  ASSERT_TRUE(CreateTrashDoc(db_, first));
  EXPECT_GT(first.deleted_at, past);  // the caller's time is ignored
  TrashDoc second{.kind = "sheet", .rel_path = "s/b", .trash_name = "2_b"};
  ASSERT_TRUE(CreateTrashDoc(db_, second));
  EXPECT_EQ(GetTrashDoc(db_, first.id)->kind, "doc");
  auto list = *ListTrashDocs(db_);
  ASSERT_EQ(list.size(), 2u);
  // The second record was stamped later, so it leads the list even though it was inserted last.
  EXPECT_EQ(list[0].id, second.id);
  ASSERT_TRUE(DeleteTrashDoc(db_, first.id));
  // Deleting the same id again must also succeed, and the lookup that follows must report not
  // found.
  EXPECT_TRUE(DeleteTrashDoc(db_, first.id));
  EXPECT_TRUE(Is(GetTrashDoc(db_, first.id).error(), base::kErrNotFound));
}

}  // namespace
}  // namespace tolv::models

namespace tolv::models {
namespace {

TEST_F(DerivedTest, BatchLargerThanTheParameterLimitLandsWhole) {
  std::vector<TopicVector> many;
  for (int i = 0; i < 9000; ++i)  // 4 columns each: beyond one statement's 32766 parameters
    many.push_back({.term = "t" + std::to_string(i), .vector = {1}, .model = "m"});
  // 9000 rows of 4 columns need 36000 parameters, so the batch has to be spread over several
  // statements.
  ASSERT_TRUE(UpsertTopicVectors(db_, many));
  EXPECT_EQ(TopicVectorTerms(db_, "m")->size(), 9000u);

  // The trigger fires on the last row, after earlier statements of the batch could already have
  // succeeded.
  Sql("CREATE TRIGGER fail_vec BEFORE INSERT ON topic_vectors WHEN NEW.term = 'x8999' "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  // New terms make these rows inserts rather than updates: "t12" becomes "x12". Any that survived
  // the failure would raise the count above 9000.
  for (auto& v : many) v.term = "x" + v.term.substr(1);
  EXPECT_FALSE(UpsertTopicVectors(db_, many));
  EXPECT_EQ(Rows("SELECT count(*) AS n FROM topic_vectors").at(0).Int("n"), 9000);
}

}  // namespace
}  // namespace tolv::models
