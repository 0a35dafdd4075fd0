// `tolv server` as a user starts it: a fresh configuration folder, no vault named.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

using std::chrono::seconds;

struct Scratch {
  TempDir dir;
  std::map<std::string, std::string> Env() const {
    return {{"TOLV_CONFIG_HOME", dir.Join("cfg")},
            {"HOME", dir.Join("home")},
            {"XDG_CONFIG_HOME", dir.Join("home/.config")},
            {"XDG_CACHE_HOME", dir.Join("home/.cache")},
            {"LANG", "C.UTF-8"},
            {"LC_ALL", ""},
            {"LC_MESSAGES", ""},
            {"TOLV_VAULT", ""}};
  }
};

std::unique_ptr<ProgramUnderTest> StartServer(const Scratch& s, int port,
                                              std::vector<std::string> extra = {}) {
  std::vector<std::string> args = extra;
  args.push_back("server");
  args.push_back("--port");
  args.push_back(std::to_string(port));
  std::filesystem::create_directories(s.dir.Join("work"));
  return std::make_unique<ProgramUnderTest>(TolvBinary(), args, s.Env(), s.dir.Join("work"));
}

TEST(ServerProgram, FirstRunServesTheSampleVaultAndStopsOnSigterm) {
  Scratch s;
  int port = FreeLoopbackPort();
  auto server = StartServer(s, port);
  ASSERT_TRUE(server->WaitForOutput("serving at http://127.0.0.1:", seconds(20)))
      << server->Stdout() << server->Stderr();

  HttpReply health = HttpRequest(port, "GET", "/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_NE(health.body.find("\"status\":\"ok\""), std::string::npos) << health.body;
  HttpReply page = HttpRequest(port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.headers["content-type"].find("text/html"), std::string::npos);

  // The Chinese sample is laid down in the global folder and opened with its database.
  EXPECT_TRUE(std::filesystem::is_regular_file(s.dir.Join("cfg/tolv/sample_vault/README.md")));
  EXPECT_TRUE(std::filesystem::is_regular_file(s.dir.Join("cfg/tolv/sample_vault/.tolv/tolv.db")));
  std::string log = ReadFile(s.dir.Join("cfg/tolv/logs/tolv.log"));
  EXPECT_NE(log.find("[sample-vault] first run: opening the sample vault at"), std::string::npos);
  EXPECT_NE(log.find("[boot] pid="), std::string::npos);

  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(seconds(10)), 0);
  log = ReadFile(s.dir.Join("cfg/tolv/logs/tolv.log"));
  EXPECT_NE(log.find("shutting down"), std::string::npos);
}

TEST(ServerProgram, LangFlagSavesLocaleAndPicksTheEnglishSample) {
  Scratch s;
  int port = FreeLoopbackPort();
  auto server = StartServer(s, port, {"--lang", "en-US"});
  ASSERT_TRUE(server->WaitForOutput("serving at", seconds(20))) << server->Stderr();
  EXPECT_TRUE(std::filesystem::is_directory(s.dir.Join("cfg/tolv/sample_vault_en/personal")));
  EXPECT_NE(ReadFile(s.dir.Join("cfg/tolv/ui_config.yml")).find("locale: en-US"),
            std::string::npos);
  server->Signal(SIGINT);
  EXPECT_EQ(server->Wait(seconds(10)), 0);
}

TEST(ServerProgram, SecondServerOnAnOpenVaultRunsWithoutIt) {
  Scratch s;
  std::filesystem::create_directories(s.dir.Join("vault"));
  int port1 = FreeLoopbackPort();
  auto first = StartServer(s, port1, {"--vault", s.dir.Join("vault")});
  ASSERT_TRUE(first->WaitForOutput("serving at", seconds(20))) << first->Stderr();
  int port2 = FreeLoopbackPort();
  auto second = StartServer(s, port2, {"--vault", s.dir.Join("vault")});
  ASSERT_TRUE(second->WaitForOutput("serving at", seconds(20))) << second->Stderr();
  EXPECT_EQ(HttpRequest(port2, "GET", "/api/health").status, 200);
  std::string log = ReadFile(s.dir.Join("cfg/tolv/logs/tolv.log"));
  EXPECT_NE(log.find("is open in another process; falling back to the setup screen"),
            std::string::npos);
}

TEST(ServerProgram, BadArgumentsFailQuietlyWithStatusOne) {
  Scratch s;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"nosuchcommand"}, {"server", "--nosuchflag"}}) {
    ProgramUnderTest p(TolvBinary(), args, s.Env(), s.dir.path());
    EXPECT_EQ(p.Wait(seconds(10)), 1) << args[0];
    EXPECT_EQ(p.Stdout(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(s.dir.Join("cfg/tolv/logs/tolv.log")));
}

}  // namespace
}  // namespace tolv::testing
