// The search routes of `tolv server` on a scratch vault, with embeddings configured on the fake
// AI service.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/fake_ai_service.h"
#include "tests/support/http_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the server as a child process on a two-note scratch vault and checks its two search routes
// over HTTP. The fixture writes the vault and an AI configuration aimed at the fake service,
// starts the server on a port the system picks, and keeps that port for the requests. The tests
// compare the JSON replies, and the first one also reads back what the server sent to the fake
// service.
const std::vector<std::string> kEnglish = {"Accept-Language: en-US"};

class SearchRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.Join("cfg/tolv"));
    fs::create_directories(dir_.Join("work"));
    fs::create_directories(dir_.Join("vault/personal/post"));
    std::ofstream(dir_.Join("vault/personal/post/zoo.md")) << "# Zoo\n\nA zebra and a giraffe.\n";
    std::ofstream(dir_.Join("vault/personal/post/other.md")) << "# Other\n\nNothing here.\n";
    // The older single-provider form: the embed slot inherits the chat endpoint.
    std::ofstream(dir_.Join("cfg/tolv/ai_config.yml"))
        << "api_base: " << fake_.Base()
        << "\napi_key: sk-program-test-0123456789\nmodel: fake-model\n"
        << "embedding_model: fake-embed\n";
    std::map<std::string, std::string> env = {
        {"TOLV_CONFIG_HOME", dir_.Join("cfg")},
        {"HOME", dir_.Join("home")},
        {"XDG_CONFIG_HOME", dir_.Join("home/.config")},
        {"XDG_CACHE_HOME", dir_.Join("home/.cache")},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.Join("no-bus")},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", ""},
        {"TOLV_VAULT", ""}};
    server_ = std::make_unique<ProgramUnderTest>(
        TolvBinary(),
        std::vector<std::string>{"--vault", dir_.Join("vault"), "server", "--port", "0"}, env,
        dir_.Join("work"));
    // A fatal failure here skips the test body but still runs TearDown, which needs server_ to be
    // set already.
    port_ = server_->WaitForServingPort();
    ASSERT_GT(port_, 0) << server_->Stderr();
  }
  void TearDown() override {
    server_->Signal(SIGTERM);
    server_->Wait(std::chrono::seconds(10));
  }
  HttpReply Get(const std::string& target) { return HttpDo(port_, "GET", target, kEnglish); }
  // With exceptions turned off, a reply that is not JSON becomes a discarded value instead of
  // throwing in the parser.
  static json Body(const HttpReply& r) { return json::parse(r.body, nullptr, false); }
  std::vector<RecordedRequest> Embeddings() {
    std::vector<RecordedRequest> out;
    for (auto& r : fake_.Requests())
      if (r.path.ends_with("/embeddings")) out.push_back(r);
    return out;
  }

  // Members are destroyed in reverse order, so the server object goes before the fake service it
  // calls and the folder it works in.
  TempDir dir_;
  FakeAIService fake_;
  std::unique_ptr<ProgramUnderTest> server_;
  int port_ = 0;
};

TEST_F(SearchRoutes, SearchFindsDocumentsAndEmbedsTheQuery) {
  HttpReply r = Get("/api/search?q=zebra");
  ASSERT_EQ(r.status, 200) << r.body;
  json j = Body(r);
  EXPECT_EQ(j["query"], "zebra");
  EXPECT_EQ(j["total"], 1);
  ASSERT_EQ(j["results"].size(), 1u) << r.body;
  EXPECT_EQ(j["results"][0]["rel_path"], "personal/post/zoo.md");
  EXPECT_EQ(
      j["coverage"],
      (json{{"cloud_markdown", 0}, {"downloaded_markdown", 0}, {"scope", "local_downloaded"}}));
  // The semantic half asked for the query's vector.
  auto emb = Embeddings();
  // Exactly one request is allowed, so embedding the notes as well would fail this count.
  ASSERT_EQ(emb.size(), 1u);
  EXPECT_EQ(emb[0].JsonBody()["input"], base::Json::array({"zebra"}));
  EXPECT_EQ(emb[0].JsonBody()["model"], "fake-embed");

  // A failing embeddings endpoint leaves the full-text answer.
  fake_.Script("/embeddings",
               FakeReply::Json(500, base::Json{{"error", base::Json{{"message", "down"}}}}));
  // This word was not searched before, so nothing kept from the zebra query can answer for it.
  HttpReply degraded = Get("/api/search?q=giraffe");
  ASSERT_EQ(degraded.status, 200) << degraded.body;
  EXPECT_EQ(Body(degraded)["total"], 1);

  HttpReply missing = Get("/api/search");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(Body(missing), (json{{"error", "Please provide search keywords"}}));
}

TEST_F(SearchRoutes, TextSearchFlagsABadExpressionAndSearchesLiterally) {
  // %28 decodes to "(", an unclosed group. The route reports it with status 200 and a flag, not
  // with an error status.
  HttpReply bad = Get("/api/textsearch?q=%28&regex=1");
  ASSERT_EQ(bad.status, 200);
  EXPECT_EQ(Body(bad), (json{{"files", json::array()}, {"regex_error", true}, {"total", 0}}));

  // Upper-case ZEBRA is expected to find "zebra" even with case=true, and the marked text keeps
  // the note's own spelling.
  HttpReply literal = Get("/api/textsearch?q=ZEBRA&case=true");
  ASSERT_EQ(literal.status, 200) << literal.body;
  json j = Body(literal);
  EXPECT_EQ(j["total"], 1);
  EXPECT_EQ(j["truncated"], false);
  ASSERT_EQ(j["files"].size(), 1u);
  EXPECT_EQ(j["files"][0]["matches"][0],
            (json{{"line", 3}, {"html", "A <mark>zebra</mark> and a giraffe."}}));
}

}  // namespace
}  // namespace tolv::testing
