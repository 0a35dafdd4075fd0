// The monthly report routes of `tolv server`, spoken to over HTTP, with the fake AI service as
// the chat model.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/program/sqlite_probe.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_ai_service.h"
#include "tests/support/http_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the report routes from three sides: the HTTP reply, the requests that reached a fake chat
// service, and the rows in the vault's own database. SetUp writes two vaults and an AI config
// pointing at the fake, starts the server on vault a, and waits until its one note is indexed.
// Tests then tell a fresh build from a stored report by comparing generated_at and counting chat
// calls. Vault b has no notes and serves as the target of a vault switch.
const std::vector<std::string> kEnglish = {"Accept-Language: en-US",
                                           "Content-Type: application/json"};

// The current month in local time, in the form the routes take, such as 2024-03.
std::string ThisMonth() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m", &tm);
  return buf;
}

// The fake service and the files must be ready before the server starts, and the note must be
// indexed before a test asks for a report, or the month would count no new document.
class ReportRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.Join("cfg/tolv"));
    fs::create_directories(dir_.Join("work"));
    // The temporary stream closes at the end of the statement, so the config is fully on disk
    // before the server is launched.
    std::ofstream(dir_.Join("cfg/tolv/ai_config.yml"))
        << "api_base: " << fake_.Base() << "\napi_key: sk-report-test-0123456789\nmodel: m\n";
    for (const char* v : {"a", "b"})
      fs::create_directories(dir_.Join(std::string(v) + "/personal/post"));
    // The only note in either vault, which is why reports on a expect exactly one new document and
    // reports on b none.
    std::ofstream(dir_.Join("a/personal/post/new.md")) << "# 新笔记\n\n本月写下的内容。\n";
    std::map<std::string, std::string> env = {{"TOLV_CONFIG_HOME", dir_.Join("cfg")},
                                              {"HOME", dir_.Join("home")},
                                              {"XDG_CONFIG_HOME", dir_.Join("home/.config")},
                                              {"XDG_CACHE_HOME", dir_.Join("home/.cache")},
                                              {"LANG", "C.UTF-8"},
                                              {"LC_ALL", ""},
                                              {"LC_MESSAGES", ""},
                                              {"TOLV_VAULT", ""}};
    server_ = std::make_unique<ProgramUnderTest>(
        TolvBinary(), std::vector<std::string>{"--vault", dir_.Join("a"), "server", "--port", "0"},
        env, dir_.Join("work"));
    port_ = server_->WaitForServingPort();
    ASSERT_GT(port_, 0) << server_->Stdout() << server_->Stderr();
    // The open indexes the vault in the background; the month's note must be in first.
    ASSERT_TRUE(Eventually([&] {
      return QueryInt(dir_.Join("a/.tolv/tolv.db"),
                      "SELECT COUNT(*) FROM documents WHERE rel_path = 'personal/post/new.md'") ==
             1;
    }));
  }
  void TearDown() override {
    server_->Signal(SIGTERM);
    server_->Wait(std::chrono::seconds(10));
  }
  HttpReply Get(const std::string& target) { return HttpDo(port_, "GET", target, kEnglish, ""); }
  // Parsing runs with exceptions off: a malformed body gives a discarded value, and the comparison
  // in the test fails instead of a throw ending it.
  static json Body(const HttpReply& r) { return json::parse(r.body, nullptr, false); }
  // Reads the database file directly, past the server, so it shows what was really stored. The
  // month is spliced into the SQL and must stay a plain YYYY-MM value.
  int64_t StoredRows(const std::string& vault, const std::string& month) {
    return QueryInt(dir_.Join(vault + "/.tolv/tolv.db"),
                    "SELECT COUNT(*) FROM monthly_reports WHERE month = '" + month + "'");
  }
  // Chat requests whose system prompt is the narrative's, and all chat requests.
  size_t NarrativeCalls() const {
    // The prompt may be in either language, so a request counts when its raw body contains a
    // phrase from one of them.
    size_t n = 0;
    for (const auto& r : fake_.Requests()) {
      if (r.body.find("月度小结助手") != std::string::npos ||
          r.body.find("monthly vault summary") != std::string::npos)
        ++n;
    }
    return n;
  }
  // Counts by path, so it covers the judge calls as well as the narrative.
  size_t ChatCalls() const {
    size_t n = 0;
    for (const auto& r : fake_.Requests())
      if (r.path.ends_with("/chat/completions")) ++n;
    return n;
  }

  TempDir dir_;
  // Declared before server_, so it is destroyed later and the server never outlives the service it
  // calls.
  FakeAIService fake_;
  std::unique_ptr<ProgramUnderTest> server_;
  int port_ = 0;
};

TEST_F(ReportRoutes, BadMonthFailsThenTheReportIsStoredAndRebuiltOnlyOnRefresh) {
  HttpReply bad = Get("/api/report/monthly?month=2024-13");
  EXPECT_EQ(bad.status, 500);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(Body(bad)["error"].get<std::string>().rfind("The month format should read YYYY-MM:", 0),
            0u)
      << bad.body;

  const std::string month = ThisMonth();
  // The spaces at both ends are deliberate: the narrative is expected back trimmed.
  fake_.SetReplyText("  这个月你新增了一篇笔记，继续加油。 ");
  HttpReply first = Get("/api/report/monthly");
  ASSERT_EQ(first.status, 200) << first.body;
  json report = Body(first);
  EXPECT_EQ(report["month"], month);
  EXPECT_EQ(report["stats"]["new_docs"], 1);
  EXPECT_EQ(report["new_docs"][0]["rel_path"], "personal/post/new.md");
  EXPECT_EQ(report["narrative"], "这个月你新增了一篇笔记，继续加油。");
  EXPECT_EQ(NarrativeCalls(), 1u);
  EXPECT_EQ(StoredRows("a", month), 1);

  // Viewed again, with the refresh flag spelled "true": the stored report, no AI call.
  for (const char* target : {"/api/report/monthly?month=", "/api/report/monthly?refresh=true"}) {
    // The month is added only to the target ending in an equals sign; the other names no month and
    // so falls back to the current one.
    HttpReply again = Get(std::string(target) + (std::string(target).ends_with("=") ? month : ""));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(Body(again)["generated_at"], report["generated_at"]) << target;
  }
  // One call in total: the first build needed just the narrative, and the two views after it added
  // nothing.
  EXPECT_EQ(ChatCalls(), 1u);

  // Only the value 1 forces a rebuild; the spelling true was just served from the store.
  HttpReply rebuilt = Get("/api/report/monthly?refresh=1");
  ASSERT_EQ(rebuilt.status, 200) << rebuilt.body;
  EXPECT_NE(Body(rebuilt)["generated_at"], report["generated_at"]);
  EXPECT_EQ(NarrativeCalls(), 2u);
  // The first build made one call, so taking it off leaves those of the rebuild.
  EXPECT_LE(ChatCalls() - 1, 9u);  // at most eight judge calls and one narrative per build
  // A rebuild replaces the month's row and does not add a second.
  EXPECT_EQ(StoredRows("a", month), 1);

  HttpReply months = Get("/api/report/months");
  ASSERT_EQ(months.status, 200);
  EXPECT_EQ(Body(months), (json{{"current", month}, {"months", json::array({month})}}));
}

TEST_F(ReportRoutes, QuietMonthGetsTheFixedNarrativeAndAPreviewStoresNothing) {
  HttpReply quiet = Get("/api/report/monthly?month=2020-01");
  ASSERT_EQ(quiet.status, 200) << quiet.body;
  std::string narrative = Body(quiet)["narrative"];
  EXPECT_TRUE(narrative == "这个月知识库比较安静，没有新增或更新。随时回来记录你的想法吧。" ||
              narrative ==
                  "Your vault was quiet this month, with no new or updated documents. Come back "
                  "whenever you have an idea to capture.")
      << narrative;
  // With no documents in the month the text is fixed, so the chat model is not asked at all.
  EXPECT_EQ(ChatCalls(), 0u);
  // A quiet month is stored like any other, which the preview further down relies on.
  EXPECT_EQ(StoredRows("a", "2020-01"), 1);

  HttpReply preview = Get("/api/report/preview?month=2021-05");
  ASSERT_EQ(preview.status, 200) << preview.body;
  json p = Body(preview);
  EXPECT_EQ(p["generated"], false);
  EXPECT_EQ(p["narrative"], "");
  EXPECT_EQ(p["contradictions"], 0);
  EXPECT_EQ(StoredRows("a", "2021-05"), 0);
  EXPECT_EQ(Body(Get("/api/report/preview?month=2020-01"))["generated"], true);
  // The month needs two digits; 2021-5 is refused with the same status as month 13.
  EXPECT_EQ(Get("/api/report/preview?month=2021-5").status, 500);

  json months = Body(Get("/api/report/months"));
  // The current month is listed although no report was built for it here, while 2021-05 is absent
  // because it was only previewed. The newest comes first.
  EXPECT_EQ(months["months"], json::array({ThisMonth(), "2020-01"}));
}

TEST_F(ReportRoutes, AVaultSwitchDuringABuildStoresTheReportInNeitherVault) {
  const std::string month = ThisMonth();
  // The narrative call is slow enough to switch vaults while the build waits for it.
  FakeReply slow = FakeReply::Json(
      200,
      json{{"choices",
            json::array({json{{"message", json{{"role", "assistant"}, {"content", "late"}}}}})}});
  // Three seconds leave room for the switch below to finish before the model answers.
  slow.delay = std::chrono::seconds(3);
  fake_.Script("/chat/completions", slow);
  // The request blocks until the build ends, so it needs its own thread to let the test switch
  // vaults meanwhile.
  auto building = std::async(std::launch::async, [&] { return Get("/api/report/monthly"); });
  // Switching any earlier could hit a build that has not begun. Once the fake has the request, the
  // build belongs to vault a and is waiting for its text.
  ASSERT_TRUE(fake_.WaitForRequests(1));
  HttpReply switched =
      HttpDo(port_, "POST", "/api/setup/open", kEnglish, json{{"path", dir_.Join("b")}}.dump());
  ASSERT_EQ(switched.status, 200) << switched.body;
  HttpReply built = building.get();
  EXPECT_EQ(built.status, 500) << built.body;
  EXPECT_EQ(Body(built)["error"],
            "The vault changed while the report was being built; the report was not stored");
  // Both vaults are checked, since the late report could land in the old one or in the one now
  // open.
  EXPECT_EQ(StoredRows("a", month), 0);
  EXPECT_EQ(StoredRows("b", month), 0);

  // In the vault now open, the same month builds and stores as usual.
  HttpReply fresh = Get("/api/report/monthly");
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  EXPECT_EQ(Body(fresh)["stats"]["new_docs"], 0);
  EXPECT_EQ(StoredRows("b", month), 1);
  EXPECT_EQ(StoredRows("a", month), 0);
}

}  // namespace
}  // namespace tolv::testing
