// The knowledge graph route of `tolv server` on a scratch vault: the reply's shape, the bounded
// parameters and a rebuild after a new document.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts the built server on a fresh scratch vault for each test and checks the graph route over
// HTTP. Documents and their tags are planted through the ordinary document routes, then the graph
// is fetched as JSON and its nodes, links and reported parameters are compared. A test thus sees a
// graph made from its own documents, not from another test's. Requests go through one helper that
// adds these headers.
const std::vector<std::string> kHeaders = {"Accept-Language: en-US",
                                           "Content-Type: application/json"};

class GraphRoute : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which WaitForServingPort then reports. The assertion
  // comes after server_ is set because TearDown still runs when SetUp fails and uses that pointer.
  void SetUp() override {
    fs::create_directories(scratch_.Join("vault"));
    fs::create_directories(scratch_.Join("work"));
    std::map<std::string, std::string> env = {{"TOLV_CONFIG_HOME", scratch_.Join("cfg")},
                                              {"HOME", scratch_.Join("home")},
                                              {"XDG_CONFIG_HOME", scratch_.Join("home/.config")},
                                              {"XDG_CACHE_HOME", scratch_.Join("home/.cache")},
                                              {"LANG", "C.UTF-8"},
                                              {"LC_ALL", ""},
                                              {"LC_MESSAGES", ""},
                                              {"TOLV_VAULT", ""}};
    server_ = std::make_unique<ProgramUnderTest>(
        TolvBinary(),
        std::vector<std::string>{"--vault", scratch_.Join("vault"), "server", "--port", "0"}, env,
        scratch_.Join("work"));
    port_ = server_->WaitForServingPort();
    ASSERT_GT(port_, 0) << server_->Stdout() << server_->Stderr();
  }
  // The wait is bounded at ten seconds and its result is not checked, so how the process ends does
  // not decide these tests.
  void TearDown() override {
    server_->Signal(SIGTERM);
    server_->Wait(std::chrono::seconds(10));
  }
  HttpReply Call(const std::string& method, const std::string& target,
                 const std::string& body = "") {
    return HttpDo(port_, method, target, kHeaders, body);
  }
  // The document is saved first because the tags are then attached to its path. A failed assertion
  // leaves just this helper; the calling test goes on.
  void Tagged(const std::string& path, const std::string& text,
              const std::vector<std::string>& tags) {
    ASSERT_EQ(Call("POST", "/api/doc", json{{"path", path}, {"content", text}}.dump()).status, 200);
    ASSERT_EQ(Call("POST", "/api/doc/tags", json{{"path", path}, {"tags", tags}}.dump()).status,
              200);
  }
  // Parsing is told not to throw: a body that is not JSON becomes a discarded value, which
  // is_object() reports as false.
  json Graph(const std::string& query = "") {
    HttpReply r = Call("GET", "/api/graph" + query);
    EXPECT_EQ(r.status, 200) << query << ": " << r.body;
    return json::parse(r.body, nullptr, false);
  }
  // Returned as a set, so the order in which the nodes arrive does not affect a comparison.
  static std::set<std::string> Labels(const json& g) {
    std::set<std::string> out;
    for (const auto& n : g["nodes"]) out.insert(n["label"].get<std::string>());
    return out;
  }

  // Members are destroyed in reverse order, so the process object goes before the directory it
  // works in.
  TempDir scratch_;
  std::unique_ptr<ProgramUnderTest> server_;
  int port_ = 0;
};

TEST_F(GraphRoute, ServesTopicsAndLinksAndRebuildsForANewDocument) {
  json empty = Graph();
  ASSERT_TRUE(empty.is_object()) << empty;
  EXPECT_TRUE(empty["nodes"].is_array());
  EXPECT_TRUE(empty["links"].is_array());

  // One topic for both spellings, labelled as the most recently updated document writes it.
  Tagged("personal/post/a.md", "# A\n", {"redis", "缓存"});
  Tagged("personal/post/b.md", "# B\n", {"Redis", "缓存"});
  json g = Graph();
  EXPECT_EQ(Labels(g), (std::set<std::string>{"Redis", "缓存"}));
  // Both documents carry both topics, so the pair gives one link of weight 2 rather than two
  // links.
  ASSERT_EQ(g["links"].size(), 1u) << g;
  EXPECT_EQ(g["links"][0]["kind"], "usertag");
  EXPECT_EQ(g["links"][0]["weight"], 2);
  // Both ends of the link must be ids of listed nodes; a link to an absent node would fail here.
  std::set<std::string> ids;
  for (const auto& n : g["nodes"]) ids.insert(n["id"].get<std::string>());
  EXPECT_TRUE(ids.contains(g["links"][0]["source"].get<std::string>()));
  EXPECT_TRUE(ids.contains(g["links"][0]["target"].get<std::string>()));
  for (const auto& n : g["nodes"]) {
    EXPECT_EQ(n["type"], "topic");
    EXPECT_EQ(n["val"], 2);
    EXPECT_EQ(n["docs"].size(), 2u);
  }

  // A new document changes the graph data: the next request does not get the cached graph.
  Tagged("personal/post/c.md", "# C\n", {"Kafka"});
  EXPECT_EQ(Labels(Graph()), (std::set<std::string>{"Redis", "缓存", "Kafka"}));
}

TEST_F(GraphRoute, ParametersOutOfRangeLetTheBuilderChoose) {
  // Each row gives a query and the values the reply must report. For days, 3 and 366 fall back to
  // 0 while 7 and 365 are kept. A min of 0.95 or 0.29 falls back to 0.5 with the auto flag set,
  // and 0.9 is kept with it cleared. For merge, "off" is a choice of its own: 0 with auto false,
  // unlike 0.99 or an empty value, which give 0.87 with auto true.
  const struct {
    std::string query;
    int days;
    double semantic_min;
    bool semantic_auto;
    double merge_min;
    bool merge_auto;
  } cases[] = {
      {"", 0, 0.5, true, 0.87, true},
      {"?days=3&min=0.95&merge=0.99", 0, 0.5, true, 0.87, true},
      {"?days=7&min=0.9&merge=0.8", 7, 0.9, false, 0.8, false},
      {"?days=365&min=0.29&merge=off", 365, 0.5, true, 0, false},
      {"?days=366&min=x&max=abc&merge=", 0, 0.5, true, 0.87, true},
  };
  for (const auto& c : cases) {
    json g = Graph(c.query);
    EXPECT_EQ(g["days"], c.days) << c.query;
    EXPECT_DOUBLE_EQ(g["semantic_min"].get<double>(), c.semantic_min) << c.query;
    EXPECT_EQ(g["semantic_auto"], c.semantic_auto) << c.query;
    EXPECT_DOUBLE_EQ(g["merge_min"].get<double>(), c.merge_min) << c.query;
    EXPECT_EQ(g["merge_auto"], c.merge_auto) << c.query;
  }
}

}  // namespace
}  // namespace tolv::testing
