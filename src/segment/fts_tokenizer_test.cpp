#include "segment/fts_tokenizer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "segment/keyword_seg.h"

namespace tolv::segment {
namespace {

// An in-memory database with the same rows in a table of each tokenizer.
class SegmentedFtsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    auto st = RegisterSegmentedTokenizer(db_);
    ASSERT_TRUE(st) << st.error().message();
    Exec(
        "CREATE VIRTUAL TABLE seg USING fts5(body, tokenize='tolv_segmented remove_diacritics 2');"
        "CREATE VIRTUAL TABLE plain USING fts5(body, tokenize='unicode61 remove_diacritics 2');");
  }
  void TearDown() override { sqlite3_close(db_); }

  void Exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
  }
  void Add(const std::vector<std::string>& bodies) {
    for (const auto& b : bodies) {
      for (const char* t : {"seg", "plain"}) {
        sqlite3_stmt* st = nullptr;
        std::string sql = std::string("INSERT INTO ") + t + "(body) VALUES(?)";
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        sqlite3_bind_text(st, 1, b.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
      }
    }
  }
  // Column 0 of every row `sql` gives, with `arg` bound; "error: …" when it fails.
  std::vector<std::string> Col(const std::string& sql, const std::string& arg) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      return {std::string("error: ") + sqlite3_errmsg(db_)};
    sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    if (rc != SQLITE_DONE) out.push_back(std::string("error: ") + sqlite3_errmsg(db_));
    sqlite3_finalize(st);
    return out;
  }
  std::vector<std::string> Match(const char* table, const std::string& q) {
    return Col(
        std::string("SELECT rowid FROM ") + table + " WHERE " + table + " MATCH ? ORDER BY rowid",
        q);
  }

  sqlite3* db_ = nullptr;
};

TEST_F(SegmentedFtsTest, ChineseWordsAreFoundInsideLongerText) {
  Add({"我们的项目管理系统上线了", "管理员重置了密码", "今天天气很好", "企业管理"});
  struct Case {
    const char* query;
    std::vector<std::string> rows;
  } cases[] = {
      {"\"管理\"", {"1", "2", "4"}},
      {"\"项目\"", {"1"}},
      {"\"系统\"", {"1"}},
      {"\"管理系统\"", {"1"}},
      {"\"密码\"", {"2"}},
      {"\"天气\"", {"3"}},
      {"\"火车\"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Match("seg", c.query), c.rows) << c.query;
  // The plain tokenizer keeps a Han run whole: only a run that is exactly the word matches.
  EXPECT_EQ(Match("plain", "\"管理\""), std::vector<std::string>{});
}

TEST_F(SegmentedFtsTest, OtherTextIsTokenizedAsUnicode61Does) {
  Add({"Café au lait, naïve RÉSUMÉ", "hello-world foo_bar 42x", "Ünïcödé tëxt", "straße O'Brien",
       "e-mail: a@b.example"});
  for (const char* q : {"cafe",    "naive",
                        "resume",  "hello",
                        "world",   "foo",
                        "bar",     "42x",
                        "unicode", "text",
                        "strasse", "straße",
                        "o",       "brien",
                        "email",   "mail",
                        "example", "\"hello world\"",
                        "caf*",    "NEAR(cafe lait)"}) {
    EXPECT_EQ(Match("seg", q), Match("plain", q)) << q;
  }
}

TEST_F(SegmentedFtsTest, SnippetsMarkTheChineseWordAtItsOffsets) {
  Add({"Intro: 项目管理系统 and more"});
  auto snip =
      Col("SELECT snippet(seg, 0, '[', ']', '...', 16) FROM seg WHERE seg MATCH ?", "\"管理\"");
  ASSERT_EQ(snip.size(), 1u);
  // The mark covers the word the match lies in.
  EXPECT_NE(snip[0].find("[管理系统]"), std::string::npos) << snip[0];
  auto en = Col("SELECT snippet(seg, 0, '[', ']', '...', 16) FROM seg WHERE seg MATCH ?", "intro");
  ASSERT_EQ(en.size(), 1u);
  EXPECT_EQ(en[0].substr(0, 7), "[Intro]") << en[0];
}

TEST_F(SegmentedFtsTest, InvalidUtf8AndMixedRunsDoNotBreakIndexing) {
  Add({std::string("abc\xff\xfe中文def"), "中文abc", "abc中文"});
  EXPECT_EQ(Match("seg", "abc"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Match("seg", "\"中文\""), (std::vector<std::string>{"1", "2", "3"}));
}

// A rewrite deletes the old row, which tokenizes its stored text once more (from the cut
// cache when the text was cut recently under UseCutCache): the index must end as if only the
// new texts had ever been stored.
TEST_F(SegmentedFtsTest, RewrittenRowsLeaveTheIndexOfTheirLastText) {
  const std::vector<std::string> texts = {"项目管理系统 v1 上线", "管理员重置了密码 Café",
                                          "今天天气很好", "企业管理 and 项目"};
  for (bool cached : {false, true}) {
    std::string t = cached ? "cached" : "cut";
    Exec("CREATE VIRTUAL TABLE " + t + " USING fts5(body, tokenize='tolv_segmented');" +
         "CREATE VIRTUAL TABLE " + t + "_fresh USING fts5(body, tokenize='tolv_segmented');" +
         "CREATE VIRTUAL TABLE " + t + "_terms USING fts5vocab(" + t + ", instance);" +
         "CREATE VIRTUAL TABLE " + t + "_fresh_terms USING fts5vocab(" + t + "_fresh, instance);");
    std::optional<UseCutCache> scope;
    if (cached) scope.emplace();
    auto before = KeywordSeg()->CutCache();
    for (size_t i = 0; i < texts.size(); ++i)
      Exec("INSERT INTO " + t + "(rowid, body) VALUES(" + std::to_string(i + 1) + ", '" + texts[i] +
           "')");
    for (int round = 1; round <= 3; ++round) {
      for (size_t i = 0; i < texts.size(); ++i) {
        // Half of each text stays, as an edit leaves most of a document alone.
        std::string body =
            texts[i] + " 第" + std::to_string(round) + "版 系统" + texts[(i + 1) % 4];
        std::string row = std::to_string(i + 1);
        Exec("UPDATE " + t + " SET body = '" + body + "' WHERE rowid = " + row);
        if (round == 3)
          Exec("INSERT INTO " + t + "_fresh(rowid, body) VALUES(" + row + ", '" + body + "')");
      }
    }
    // The cached variant did use the cache, the other left it alone.
    EXPECT_EQ(KeywordSeg()->CutCache().hits > before.hits, cached) << t;
    scope.reset();
    // Every term of the index with the row and offset it stands at.
    auto terms = [&](const std::string& table) {
      return Col(
          "SELECT group_concat(term || '@' || doc || ':' || offset, ' ') FROM "
          "(SELECT * FROM " +
              table + " ORDER BY term, doc, offset)",
          "");
    };
    EXPECT_EQ(terms(t + "_terms"), terms(t + "_fresh_terms")) << t;
    EXPECT_NE(terms(t + "_terms").at(0).find("管理"), std::string::npos) << t;
    Exec("INSERT INTO " + t + "(" + t + ") VALUES('integrity-check')");
    EXPECT_EQ(Match(t.c_str(), "\"v1\""), (std::vector<std::string>{"1", "4"})) << t;
    EXPECT_EQ(Match(t.c_str(), "\"第2版\""), std::vector<std::string>{}) << t;
  }
}

}  // namespace
}  // namespace tolv::segment
