/*
 * Runs the document queries against the database that DbTest provides and compares what they
 * return with the stored rows, often read back by raw SQL. Most tests fill the tables through Put,
 * which saves a document and then indexes it. Library writes stamp updated_at, so tests that need
 * an older time set it with a direct UPDATE. Failures inside a transaction are provoked by
 * triggers that abort a chosen statement, and a trigger must be dropped before the next step that
 * has to succeed.
 */
#include "models/documents.h"

#include <gtest/gtest.h>

#include "models/conversations.h"
#include "models/derived.h"
#include "models/test_util.h"

namespace tolv::models {
namespace {

class DocumentsTest : public DbTest {
 protected:
  // Saves a document with its full-text row; `updated` (when given) is forced afterwards.
  int64_t Put(std::string path, std::string title, std::string tags, std::string content,
              std::optional<Time> updated = std::nullopt) {
    // The save has to come first, since its id becomes the rowid of the full-text row. Tags come
    // before content in Put's parameters but after it in SyncFTS.
    Document d{.title = title, .rel_path = path, .tags = tags};
    auto id = UpsertDoc(db_, d);
    EXPECT_TRUE(id) << id.error().message();
    EXPECT_TRUE(SyncFTS(db_, *id, title, content, tags));
    if (updated) {
      auto s = S();
      // Written by raw SQL because a save through the library would stamp the current time over
      // it.
      EXPECT_TRUE(s.Exec("UPDATE documents SET updated_at = ? WHERE id = ?", {*updated, *id}));
    }
    return *id;
  }
  std::vector<std::string> Paths(const Result<std::vector<Row>>& rows) {
    // A failed query is recorded here and then gives an empty list. EXPECT is used because gtest's
    // ASSERT macros need a function that returns void.
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::string> out;
    if (rows)
      for (const Row& r : *rows) out.push_back(r.Text("rel_path"));
    return out;
  }
};

TEST_F(DocumentsTest, UpsertInsertsWithDefaultsThenKeepsIdAndCreatedAt) {
  Document d{.title = "T", .rel_path = "personal/post/a.md", .summary = "old summary"};
  auto id = UpsertDoc(db_, d);
  ASSERT_TRUE(id);
  EXPECT_EQ(d.id, *id);
  auto stored = *FindDocByID(db_, *id);
  // The record named no category, so this value was supplied by the insert. The update further
  // down shows the contrast: it stores the field exactly as given.
  EXPECT_EQ(stored.category, "personal");
  EXPECT_FALSE(stored.created_at.IsZero());
  EXPECT_EQ(stored.created_at, stored.updated_at);
  auto raw = Rows("SELECT created_at FROM documents WHERE id = ?", {*id});
  // The stored text must equal the parsed time formatted again, so nothing is lost between row and
  // struct. The next check does the same for the UTC offset.
  EXPECT_EQ(raw.at(0).Text("created_at"), stored.created_at.Format());
  EXPECT_EQ(stored.created_at.OffsetSec(), Time::Now().OffsetSec());

  // Back-date the row, then save again with a fresh record.
  Time past = Time::Now().Add(-std::chrono::hours(48));
  {
    auto s = S();
    ASSERT_TRUE(s.Exec("UPDATE documents SET created_at = ?, updated_at = ?", {past, past}));
  }
  // This record has no id or created_at and carries an updated_at even older than the row's. The
  // save must find the row by path, keep its creation time and ignore the old stamp.
  Document again{.title = "T2",
                 .rel_path = "personal/post/a.md",
                 .category = "",
                 .updated_at = past.Add(-std::chrono::hours(1))};
  auto id2 = UpsertDoc(db_, again);
  ASSERT_TRUE(id2);
  EXPECT_EQ(*id2, *id);
  auto after = *FindDocByPath(db_, "personal/post/a.md");
  EXPECT_EQ(after.id, *id);
  EXPECT_EQ(after.title, "T2");
  EXPECT_EQ(after.summary, "");   // empty values overwrite
  EXPECT_EQ(after.category, "");  // an update writes the field as it is
  EXPECT_EQ(after.created_at, past);
  EXPECT_GT(after.updated_at, past);
  // The caller's struct is checked as well as the row, since UpsertDoc copies the creation time
  // back into it.
  EXPECT_EQ(again.created_at, past);
}

TEST_F(DocumentsTest, UpdateAtRewritesOnlyTheRowThatStillHasThePath) {
  int64_t a = Put("personal/post/a.md", "A", "", "a");
  int64_t b = Put("personal/post/b.md", "B", "", "b");
  // Both rows are put in the past so that a stamp on either one shows up in the final comparison.
  Time past = Time::Now().Add(-std::chrono::hours(48));
  {
    auto s = S();
    ASSERT_TRUE(s.Exec("UPDATE documents SET created_at = ?, updated_at = ?", {past, past}));
  }
  struct Case {
    const char* name;
    int64_t id;
    const char* path;
    bool written;
  };
  for (const Case& c : {
           // Only the last case may write. The second pairs an id and a path that both exist but
           // in different rows, so a condition on just one of them would wrongly change a row.
           Case{"no id", 0, "personal/post/a.md", false},
           Case{"the id of another path", b, "personal/post/a.md", false},
           Case{"an id no row has", b + 100, "personal/post/a.md", false},
           Case{"the row of the path", a, "personal/post/a.md", true},
       }) {
    Document d{.id = c.id, .title = c.name, .rel_path = c.path, .file_size = 7};
    auto s = S();
    auto at = UpdateDocAt(s, d);
    ASSERT_TRUE(at) << c.name;
    EXPECT_EQ(*at, c.written) << c.name;
  }
  auto rows =
      Rows("SELECT id, title, file_size, created_at, updated_at FROM documents ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Text("title"), "the row of the path");
  EXPECT_EQ(rows[0].Int("file_size"), 7);
  // The records in the loop never set created_at, yet the row keeps its old one, because the
  // update leaves that column out.
  EXPECT_EQ(rows[0].Text("created_at"), past.Format());
  EXPECT_NE(rows[0].Text("updated_at"), past.Format());
  EXPECT_EQ(rows[1].Text("title"), "B");  // untouched
  EXPECT_EQ(rows[1].Text("updated_at"), past.Format());
}

TEST_F(DocumentsTest, LookupsReportNotFoundAndDeleteRemovesBothRows) {
  EXPECT_TRUE(Is(FindDocByPath(db_, "missing.md").error(), base::kErrNotFound));
  EXPECT_EQ(FindDocByID(db_, 42).error().message(), "record not found");
  EXPECT_TRUE(Is(DeleteDocByPath(db_, "missing.md").error(), base::kErrNotFound));
  int64_t id = Put("personal/post/a.md", "Alpha", "", "body words");
  ASSERT_TRUE(DeleteDocByPath(db_, "personal/post/a.md"));
  // The index is queried by rowid, as a leftover full-text row would not show in a lookup on
  // documents.
  EXPECT_TRUE(Rows("SELECT rowid FROM documents_fts WHERE rowid = ?", {id}).empty());
  EXPECT_TRUE(Is(FindDocByID(db_, id).error(), base::kErrNotFound));
}

// Fault injection on the full-text index's own rows: each half of a full-text update or of
// a deletion can fail, and neither may leave the other half done or the failure unreported.
TEST_F(DocumentsTest, FullTextFailuresAreReturnedAndUndoTheirTransaction) {
  int64_t id = Put("personal/post/a.md", "Alpha", "", "old words");
  // The placeholder tells a missing row apart from a row with empty content.
  auto fts_content = [&] {
    auto rows = Rows("SELECT content FROM documents_fts WHERE rowid = ?", {id});
    return rows.empty() ? std::string("<none>") : rows[0].Text("content");
  };
  // The index reports a failure on its content table as a bare constraint failure.
  for (const char* when : {"BEFORE INSERT", "BEFORE DELETE"}) {
    SCOPED_TRACE(when);
    // documents_fts_content is the table in which FTS5 keeps the indexed text. With BEFORE INSERT
    // the old row has already been deleted when the failure comes, so "old words" survives only
    // through the rollback; with BEFORE DELETE the first statement already fails.
    std::string trigger = fmt::format(
        "CREATE TRIGGER fail_fts {} ON documents_fts_content BEGIN SELECT RAISE(ABORT, 'x'); END",
        when);
    Sql(trigger);
    EXPECT_FALSE(SyncFTS(db_, id, "Alpha", "new words", ""));
    EXPECT_EQ(fts_content(), "old words");
    Sql("DROP TRIGGER fail_fts");
  }
  ASSERT_TRUE(SyncFTS(db_, id, "Alpha", "new words", ""));
  EXPECT_EQ(fts_content(), "new words");

  // A deletion whose row delete fails keeps the full-text row too.
  Sql("CREATE TRIGGER fail_doc BEFORE DELETE ON documents "
      "BEGIN SELECT RAISE(ABORT, 'injected row failure'); END");
  // The document row is the last of the three deletes, so by the time this trigger fires the
  // full-text row is already gone and only the rollback brings it back.
  auto st = DeleteDocByPath(db_, "personal/post/a.md");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("injected row failure"), std::string::npos);
  EXPECT_EQ(fts_content(), "new words");
  EXPECT_TRUE(FindDocByID(db_, id));
  Sql("DROP TRIGGER fail_doc");
  ASSERT_TRUE(DeleteDocByPath(db_, "personal/post/a.md"));
  EXPECT_EQ(fts_content(), "<none>");
}

TEST_F(DocumentsTest, StampedUpdatesMoveUpdatedAt) {
  Time past = Time::Now().Add(-std::chrono::hours(1));
  int64_t id = Put("a.md", "A", "", "x", past);
  Put("b.md", "B", "", "y", past);
  ASSERT_TRUE(UpdateDocMeta(db_, id, "sum", "t1,t2", "h1"));
  auto d = *FindDocByID(db_, id);
  EXPECT_EQ(d.summary, "sum");
  EXPECT_EQ(d.meta_hash, "h1");
  EXPECT_GT(d.updated_at, past);
  EXPECT_TRUE(UpdateDocMeta(db_, 9999, "s", "t", "h"));  // missing id is no error
  ASSERT_TRUE(UpdateDocPath(db_, "b.md", "c.md"));
  EXPECT_GT(FindDocByPath(db_, "c.md")->updated_at, past);
  {
    auto s = S();
    // Gives both rows a vector hash and an old time, so the checks below can see the hash cleared
    // and the stamp moved on every row.
    ASSERT_TRUE(s.Exec("UPDATE documents SET updated_at = ?, vec_hash = 'v1'", {past}));
  }
  ASSERT_TRUE(InvalidateAllDerived(db_));
  auto docs = Rows("SELECT updated_at, meta_hash, vec_hash FROM documents");
  for (const Row& r : docs) {
    EXPECT_GT(Time::Parse(r.Text("updated_at")), past);
    EXPECT_EQ(r.Text("meta_hash") + r.Text("vec_hash"), "");
  }
}

TEST_F(DocumentsTest, PrefixDirAndReferencingListings) {
  for (const char* p : {"a/x.md", "a/b/y.md", "ab/z.md", "A/x.md", "a.md", "a_c/q.md"})
    Put(p, "t", "", std::string("body of ") + p);
  // LIKE 'a/%' also returns A/x.md, which the exact check removes; ab/z.md and a.md already fail
  // on the slash. The two left come in id order, which here is the order of insertion.
  auto under = *ListDocsByPrefix(db_, "a");
  std::vector<std::string> got;
  for (auto& d : under) got.push_back(d.rel_path);
  EXPECT_EQ(got, (std::vector<std::string>{"a/x.md", "a/b/y.md"}));
  // "_" is a LIKE wildcard; the exact check keeps only a_c itself.
  EXPECT_EQ(ListDocsByPrefix(db_, "a_c")->size(), 1u);
  EXPECT_EQ(ListDocsByDir(db_, "a")->size(), 6u);  // LIKE a% with case and wildcards

  Put("r1.md", "t", "", "costs 100% of_it");
  Put("r2.md", "t", "", "costs 1000 ofXit");
  // Unescaped, the pattern would match r2.md too: % would take the extra 0 of "1000" and _ the X
  // of "ofXit".
  auto refs = *ListDocsReferencing(db_, "100% of_it");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].rel_path, "r1.md");
  EXPECT_EQ(ListDocsReferencing(db_, "COSTS")->size(), 2u);
}

TEST_F(DocumentsTest, MetaStaleAndTimeWindows) {
  // Only d1 is fully current. d2 has an outdated metadata hash, and d3 a vector hash with the
  // wrong prefix, so d3 counts as stale only when vectors are asked for.
  Document d1{.rel_path = "1.md", .content_hash = "h", .meta_hash = "h", .vec_hash = "v2:h"};
  Document d2{.rel_path = "2.md", .content_hash = "h", .meta_hash = "old", .vec_hash = "v2:h"};
  Document d3{.rel_path = "3.md", .content_hash = "h", .meta_hash = "h", .vec_hash = "v1:h"};
  for (Document* d : {&d1, &d2, &d3}) ASSERT_TRUE(UpsertDoc(db_, *d));
  EXPECT_EQ(ListDocsMetaStale(db_, false, "")->size(), 1u);
  auto both = *ListDocsMetaStale(db_, true, "v2:");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].rel_path, "2.md");
  EXPECT_EQ(both[1].rel_path, "3.md");

  Time now = Time::Now();
  // A minute on either side of now leaves room for the time that the saves and the test itself
  // take.
  EXPECT_EQ(ListDocsSince(db_, now.Add(-std::chrono::minutes(1)))->size(), 3u);
  EXPECT_EQ(ListDocsSince(db_, now.Add(std::chrono::minutes(1)))->size(), 0u);
  auto between = *ListDocsCreatedBetween(db_, now.Add(-std::chrono::minutes(1)),
                                         now.Add(std::chrono::minutes(1)));
  ASSERT_EQ(between.size(), 3u);
  EXPECT_EQ(between[0].rel_path, "3.md");  // same second: higher id first
}

TEST_F(DocumentsTest, SearchQuotesEveryTermSoHostileInputIsAPhrase) {
  Put("q.md", "Quotes", "", R"(she said "hello world" twice)");
  Put("o.md", "Other", "", "nothing to see, OR NEAR here");
  // A term with an inner quote is one phrase: it matches the quoted words in order.
  auto hit = SearchFTS(db_, "", {R"("hello world")"}, 10);
  EXPECT_EQ(Paths(hit), std::vector<std::string>{"q.md"});

  // Operators and syntax in the input never act as FTS5 syntax or SQL.
  struct Case {
    std::string term;
    std::vector<std::string> want;
  } cases[] = {
      {"hello OR nothing", {}},  // a phrase, not an OR: no document has these words in a row
      {"NEAR", {"o.md"}},
      {"title:Quotes", {}},
      {R"(x" OR "hello)", {}},
      {"*", {}},
      {"'); DROP TABLE documents; --", {}},
      {R"(")", {"q.md"}},  // an empty phrase: the literal fallback finds the quote
  };
  // An empty `want` means that both searches found nothing. For title:Quotes, a column filter
  // would have found q.md; as a phrase it needs the two words in a row, and the fallback needs the
  // literal text.
  for (const Case& c : cases) {
    auto rows = SearchFTS(db_, c.term, {}, 10);
    EXPECT_EQ(Paths(rows), c.want) << "term: " << c.term;
  }
  // The DROP TABLE text was bound as a parameter, so both documents are still there.
  EXPECT_EQ(Rows("SELECT count(*) AS n FROM documents").at(0).Int("n"), 2);
  EXPECT_EQ(BuildMatchExpression({R"(a"b)", "c d"}), R"("a""b" OR "c d")");
}

TEST_F(DocumentsTest, SnippetIsHtmlSafeAndMarksMatches) {
  // The markup is passed as tags, Put's third argument, and the snippet expected below is cut from
  // that column.
  Put("x.md", "Title", R"x(<img src=x onerror="alert(1)"> alpha & beta)x", "alpha in body");
  auto rows = SearchFTS(db_, "alpha", {}, 5);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).Text("snippet"),
            "&lt;img src=x onerror=&#34;alert(1)&#34;&gt; <mark>alpha</mark> &amp; beta");
  EXPECT_EQ(rows->at(0).Text("title"), "Title");
  // Only the fallback query selects a score, so its absence proves that this row came from the
  // full-text match.
  EXPECT_EQ(rows->at(0).Find("score"), nullptr);
  EXPECT_EQ(SafeSnippet("a\xEE\x80\x80<b>\xEE\x80\x81'"), "a<mark>&lt;b&gt;</mark>&#39;");
}

TEST_F(DocumentsTest, FallbackScoresTitleTagsContentThenRecency) {
  Time t0 = Time::Now().Add(-std::chrono::hours(10));
  // Gives each document its own hour after t0, all of them in the past, so that equal scores have
  // a definite order.
  auto at = [&](int h) { return t0.Add(std::chrono::hours(h)); };
  // "ello" is inside words, so the full-text match finds nothing and LIKE scoring runs.
  Put("title_tags.md", "Hello", "hello", "", at(1));       // 3 + 2
  Put("title_old.md", "hello there", "", "", at(2));       // 3
  Put("title_new.md", "say hello", "", "", at(3));         // 3, newer
  Put("tags_content.md", "x", "yellow", "mellow", at(4));  // 2 + 1
  Put("content.md", "x", "", "jello", at(5));              // 1
  Put("none.md", "x", "", "nothing", at(6));
  // Three documents tie at 3 for "ello", and the newest goes first: tags_content (hour 4),
  // title_new (3), title_old (2). Adding "ther" lifts title_old to 6, above the 5 of title_tags.
  // none.md scores 0 and is filtered out.
  struct Case {
    std::string query;
    std::vector<std::string> terms;
    std::vector<std::string> want;
  } cases[] = {
      {"ello",
       {},
       {"title_tags.md", "tags_content.md", "title_new.md", "title_old.md", "content.md"}},
      {"ignored",
       {"ello", "ther"},  // scores add up over terms: title_old 3+3
       {"title_old.md", "title_tags.md", "tags_content.md", "title_new.md", "content.md"}},
      {"LLO",
       {},
       {"title_tags.md", "tags_content.md", "title_new.md", "title_old.md", "content.md"}},
      {"zzz", {}, {}},
  };
  for (const Case& c : cases) {
    auto rows = SearchFTS(db_, c.query, c.terms, 10);
    EXPECT_EQ(Paths(rows), c.want) << c.query;
    if (rows && !rows->empty()) {
      EXPECT_EQ(rows->at(0).Text("snippet"), "");
      EXPECT_NE(rows->at(0).Find("score"), nullptr);
    }
  }
  EXPECT_EQ(Rows("SELECT 1").size(), 1u);
  // The limit holds in the fallback too: five documents match, two come back, and the first has
  // title 3 plus tags 2.
  EXPECT_EQ(SearchFTS(db_, "ello", {}, 2)->size(), 2u);
  EXPECT_EQ(SearchFTS(db_, "ello", {}, 2)->at(0).Int("score"), 5);
}

TEST_F(DocumentsTest, GraphDataVersionTracksWrites) {
  // Every table is empty, so each count is 0 and nothing follows the @ signs.
  EXPECT_EQ(*GraphDataVersion(db_), "d0@|c0@|s0@|v0@");
  Put("a.md", "A", "", "x");
  std::string v1 = *GraphDataVersion(db_);
  EXPECT_TRUE(v1.starts_with("d1@")) << v1;
  Conversation live{.title = "c", .uuid = "u1"};
  ASSERT_TRUE(InsertConversation(db_, live));
  // This conversation is stored with deleted_at set, so the version must still say c1 after two
  // inserts.
  Conversation gone{.title = "old", .deleted_at = Time::Now(), .uuid = "u2"};
  ASSERT_TRUE(InsertConversation(db_, gone));
  std::string v2 = *GraphDataVersion(db_);
  EXPECT_NE(v2.find("|c1@"), std::string::npos) << v2;
  auto st = UpsertSynonymMap(db_, {SynonymMap{.term_key = "k"}});
  ASSERT_TRUE(st) << st.error().message();
  st = UpsertTopicVectors(db_, {TopicVector{.term = "t"}});
  ASSERT_TRUE(st) << st.error().message();
  std::string v3 = *GraphDataVersion(db_);
  EXPECT_NE(v3.find("|s1@"), std::string::npos) << v3;
  EXPECT_NE(v3.find("|v1@"), std::string::npos) << v3;
}

}  // namespace
}  // namespace tolv::models
