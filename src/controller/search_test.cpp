// The search and text-search handlers on a scratch vault with its real database and files.
#include "controller/search.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_util.h"
#include "models/db.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/vault_scope.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::controller {
namespace {

using base::Json;

// Gives a test a scratch vault whose single document, a.md, is written to disk and indexed.
class SearchHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Embeddings are switched off before anything is indexed, so neither indexing nor searching
    // needs an embedding service.
    embeddings_.Set(&service::DocMetaHooks::embedding_enabled,
                    std::function<bool()>([] { return false; }));
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    hooks_.current_vault = [this] { return dir_.path(); };
    hooks_.system_locale = [] { return std::string("zh-CN"); };
    hooks_.load_ui_prefs = [] { return PagePrefs{}; };
    // Comes after the three fakes, which it then leaves in place.
    hooks_.FillDefaults();
    Doc("a.md", "# Alpha\n\nThe Zebra crossing\nzebras (plural)\n");
  }
  void TearDown() override {
    models::CloseDB();
    vault::ClearVault();
    // The override reaches into the service's shared hooks, so it is taken back for the tests that
    // follow.
    embeddings_.Restore();
  }
  // Writes the file and indexes it at once, since the document search reads the database and the
  // text search the files. `name` must form a valid relative path, because the parse result is
  // used unchecked.
  void Doc(const std::string& name, const std::string& text) {
    const std::string rel = "personal/post/" + name;
    std::filesystem::create_directories(dir_.Join("personal/post"));
    testing::WriteFile(dir_.Join(rel), text);
    ASSERT_TRUE(
        service::EnsureDocIndexed(service::VaultScope::Current(), *vault::RelPath::Parse(rel)));
  }
  struct Reply {
    int status;
    std::string body;
    Json json;
  };
  // Runs one handler in process. A body that is not JSON leaves `json` null, with the raw text
  // still in `body` for the failure message.
  Reply Get(const http::HandlerFunc& handler, const std::string& query) {
    http::Request req;
    req.raw_query = query;
    http::Response res;
    http::HandlersChain chain{handler};
    http::Ctx c(req, res, &chain);
    c.Run();
    auto j = base::ParseJson(res.body);
    return {res.status, res.body, j ? *j : Json()};
  }

  testing::TempDir dir_;
  FrontHooks hooks_;
  base::SeamOverride<service::DocMetaHooks> embeddings_{service::DocMetaSeam()};
};

TEST_F(SearchHandlersTest, SearchAnswersWithResultsAndCoverage) {
  // No parameter, an empty one and two encoded spaces must all be refused alike.
  for (const char* q : {"", "q=", "q=%20%20"}) {
    Reply r = Get(Search(&hooks_), q);
    EXPECT_EQ(r.status, 400) << q;
    EXPECT_EQ(r.body, R"({"error":"请提供搜索关键词"})") << q;
  }
  Reply none = Get(Search(&hooks_), "q=nothinghere");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(
      none.body,
      R"({"coverage":{"cloud_markdown":0,"downloaded_markdown":0,"scope":"local_downloaded"},)"
      R"("query":"nothinghere","results":[],"total":0})");

  Reply hit = Get(Search(&hooks_), "q=zebra");
  EXPECT_EQ(hit.status, 200) << hit.body;
  ASSERT_EQ(hit.json["results"].size(), 1u) << hit.body;
  EXPECT_EQ(hit.json["total"], 1);
  EXPECT_EQ(hit.json["query"], "zebra");
  EXPECT_EQ(hit.json["results"][0]["rel_path"], "personal/post/a.md");
  EXPECT_EQ(hit.json["results"][0]["title"], "Alpha");

  // Closing the database is what makes the same query, a hit a moment ago, fail.
  models::CloseDB();
  Reply failed = Get(Search(&hooks_), "q=zebra");
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(failed.json["error"].get<std::string>().starts_with("搜索失败: ")) << failed.body;
  // Opened again so that TearDown finds the state SetUp left.
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
}

// The table covers the flags one at a time, then come the exact reply, the bad expression and a
// plain failure.
TEST_F(SearchHandlersTest, TextSearchReadsItsFlagsAndFlagsABadExpression) {
  struct Case {
    std::string query;
    int64_t total;
  };
  const Case cases[] = {
      {"q=zebra", 2},            // case ignored by default
      {"q=zebra&case=1", 1},     // only the lower-case line
      {"q=zebra&case=true", 2},  // "true" is not the flag
      {"q=zebra&word=1", 1},     // "zebras" is another word
      {"q=%28", 1},              // a lone "(" literally
      {"q=z.bra&regex=1", 2},    // an expression
      {"q=z.bra", 0},            // the same text literally
  };
  for (const auto& c : cases) {
    Reply r = Get(TextSearch(&hooks_), c.query);
    EXPECT_EQ(r.status, 200) << c.query << " " << r.body;
    EXPECT_EQ(r.json["total"], c.total) << c.query << " " << r.body;
    EXPECT_EQ(r.json["truncated"], false) << c.query;
    EXPECT_TRUE(r.json["files"].is_array()) << c.query;
    EXPECT_EQ(r.json["coverage"]["scope"], "local_downloaded") << c.query;
  }
  // Compares the whole body, which fixes the key order, the line number counted from 1 and the
  // mark around the match.
  Reply shape = Get(TextSearch(&hooks_), "q=crossing");
  EXPECT_EQ(
      shape.body,
      R"({"coverage":{"cloud_markdown":0,"downloaded_markdown":0,"scope":"local_downloaded"},)"
      R"("files":[{"rel_path":"personal/post/a.md","title":"Alpha","matches":)"
      R"([{"line":3,"html":"The Zebra <mark>crossing</mark>"}],"count":1}],)"
      R"("query":"crossing","total":1,"truncated":false})");

  // The same "(" that matched once as plain text is an unclosed group as an expression.
  Reply bad = Get(TextSearch(&hooks_), "q=%28&regex=1");
  EXPECT_EQ(bad.status, 200);
  EXPECT_EQ(bad.body, R"({"files":[],"regex_error":true,"total":0})");

  // Without the flag a failure is the server's: the document folder is gone.
  std::filesystem::remove_all(dir_.Join("personal/post"));
  Reply failed = Get(TextSearch(&hooks_), "q=zebra");
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_TRUE(failed.json["error"].get<std::string>().starts_with("搜索失败: ")) << failed.body;
}

}  // namespace
}  // namespace tolv::controller
