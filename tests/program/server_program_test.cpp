// `tolv server` as a user starts it: a fresh configuration folder, no vault named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/http_client.h"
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

// Starts `tolv [extra...] server --port 0`; the system picks the port, read it with
// WaitForServingPort.
std::unique_ptr<ProgramUnderTest> StartServer(const Scratch& s,
                                              std::vector<std::string> extra = {}) {
  std::vector<std::string> args = extra;
  args.push_back("server");
  args.push_back("--port");
  args.push_back("0");
  std::filesystem::create_directories(s.dir.Join("work"));
  return std::make_unique<ProgramUnderTest>(TolvBinary(), args, s.Env(), s.dir.Join("work"));
}

TEST(ServerProgram, FirstRunServesTheSampleVaultAndStopsOnSigterm) {
  Scratch s;
  auto server = StartServer(s);
  // Asked for port 0, it prints the port it was given, not 0.
  int port = server->WaitForServingPort();
  ASSERT_GT(port, 0) << server->Stdout() << server->Stderr();

  HttpReply health = HttpDo(port, "GET", "/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_NE(health.body.find("\"status\":\"ok\""), std::string::npos) << health.body;
  HttpReply page = HttpDo(port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.Header("Content-Type").find("text/html"), std::string::npos);

  // The Chinese sample is laid down in the global folder and opened with its database.
  EXPECT_TRUE(std::filesystem::is_regular_file(s.dir.Join("cfg/tolv/sample_vault/README.md")));
  EXPECT_TRUE(std::filesystem::is_regular_file(s.dir.Join("cfg/tolv/sample_vault/.tolv/tolv.db")));
  std::string log = ReadFile(s.dir.Join("cfg/tolv/logs/tolv.log"));
  EXPECT_NE(log.find("[sample-vault] first run: opening the sample vault at"), std::string::npos);
  EXPECT_NE(log.find("[boot] pid="), std::string::npos);
  // Started with --port 0: the log names the port actually bound.
  EXPECT_NE(log.find("Quarnel started: http://localhost:" + std::to_string(port) + "\n"),
            std::string::npos)
      << log;

  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(seconds(10)), 0);
  log = ReadFile(s.dir.Join("cfg/tolv/logs/tolv.log"));
  EXPECT_NE(log.find("shutting down"), std::string::npos);
}

TEST(ServerProgram, LangFlagSavesLocaleAndPicksTheEnglishSample) {
  Scratch s;
  auto server = StartServer(s, {"--lang", "en-US"});
  ASSERT_GT(server->WaitForServingPort(), 0) << server->Stderr();
  EXPECT_TRUE(std::filesystem::is_directory(s.dir.Join("cfg/tolv/sample_vault_en/personal")));
  EXPECT_NE(ReadFile(s.dir.Join("cfg/tolv/ui_config.yml")).find("locale: en-US"),
            std::string::npos);
  server->Signal(SIGINT);
  EXPECT_EQ(server->Wait(seconds(10)), 0);
}

// `tolv server --port 0` under `prlimit --nofile=<soft>:<hard>`, which execs it (same pid).
std::unique_ptr<ProgramUnderTest> StartServerWithFdLimit(const Scratch& s, int soft, int hard) {
  std::filesystem::create_directories(s.dir.Join("work"));
  return std::make_unique<ProgramUnderTest>(
      "/usr/bin/prlimit",
      std::vector<std::string>{"--nofile=" + std::to_string(soft) + ":" + std::to_string(hard),
                               TolvBinary(), "server", "--port", "0"},
      s.Env(), s.dir.Join("work"));
}

// User plus system CPU time of `pid` so far.
std::chrono::milliseconds CpuTime(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
}

TEST(ServerProgram, RaisesTheSoftDescriptorLimitToTheHardOne) {
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  Scratch s;
  auto server = StartServerWithFdLimit(s, 128, 2048);
  ASSERT_GT(server->WaitForServingPort(), 0) << server->Stderr();
  std::string limits = ReadFile("/proc/" + std::to_string(server->pid()) + "/limits");
  EXPECT_NE(limits.find("Max open files            2048                 2048"), std::string::npos)
      << limits;
}

TEST(ServerProgram, MoreIdleConnectionsThanDescriptorsNeitherSpinNorStopAnswering) {
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  Scratch s;
  constexpr int kLimit = 256;
  auto server = StartServerWithFdLimit(s, kLimit, kLimit);
  int port = server->WaitForServingPort();
  ASSERT_GT(port, 0) << server->Stderr();

  std::vector<std::unique_ptr<HttpConn>> idle;
  for (int i = 0; i < kLimit + 64; ++i) {
    idle.push_back(std::make_unique<HttpConn>(port));
    ASSERT_TRUE(idle.back()->ok()) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the accepts settle
  // The vault's boot work (the first segmenter load among it) is not the spin looked for: wait
  // for its last step, which a loaded machine can hold back for many seconds.
  EXPECT_TRUE(Eventually(
      [&] {
        return ReadFile(s.dir.Join("cfg/tolv/logs/tolv.log"))
                   .find("[boot] pipeline: WarmGraphCache: done") != std::string::npos;
      },
      seconds(60)));

  // A spinning accept loop burns more than a core in every second; stray background work shows
  // in one window at most, so the quietest of five counts.
  auto busy = std::chrono::milliseconds::max();
  for (int w = 0; w < 5 && busy >= std::chrono::milliseconds(400); ++w) {
    auto cpu0 = CpuTime(server->pid());
    std::this_thread::sleep_for(seconds(1));
    busy = std::min(busy, CpuTime(server->pid()) - cpu0);
  }
  // The bound leaves room for a loaded machine.
  EXPECT_LT(busy, std::chrono::milliseconds(400)) << "the server spins with idle connections";

  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    HttpReply health = HttpDo(port, "GET", "/api/health");
    EXPECT_EQ(health.status, 200) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(5)) << i;
  }
  // The newest idle connection is still served: the oldest made room.
  EXPECT_EQ(idle.back()->Request("GET", "/api/health").status, 200);

  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(seconds(10)), 0);
}

// Uploads that trickle in and idle keep-alive connections do not hold up SIGTERM: the server
// exits cleanly within its five-second shut-down deadline.
TEST(ServerProgram, SigtermWithSlowRequestsInFlightExitsWithinTheDeadline) {
  Scratch s;
  auto server = StartServer(s);
  int port = server->WaitForServingPort();
  ASSERT_GT(port, 0) << server->Stderr();
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

  std::vector<std::unique_ptr<HttpConn>> slow;
  for (const char* target : {"/api/setup/sample", "/api/setup/open", "/no/such/route"}) {
    slow.push_back(std::make_unique<HttpConn>(port));
    ASSERT_TRUE(slow.back()->SendRaw(std::string("POST ") + target + " HTTP/1.1\r\n" + host +
                                     "Content-Type: application/json\r\n"
                                     "Content-Length: 100000000\r\n\r\n{"));
  }
  auto idle = std::make_unique<HttpConn>(port);
  ASSERT_EQ(idle->Request("GET", "/api/health").status, 200);

  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop.load()) {
      for (auto& c : slow) (void)c->SendRaw("\"");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto t0 = std::chrono::steady_clock::now();
  server->Signal(SIGTERM);
  int status = server->Wait(seconds(15));
  auto took = std::chrono::steady_clock::now() - t0;
  stop = true;
  trickle.join();
  EXPECT_EQ(status, 0) << server->Stderr();
  EXPECT_LT(took, std::chrono::milliseconds(5500));
}

TEST(ServerProgram, SecondServerOnAnOpenVaultRunsWithoutIt) {
  Scratch s;
  std::filesystem::create_directories(s.dir.Join("vault"));
  auto first = StartServer(s, {"--vault", s.dir.Join("vault")});
  ASSERT_GT(first->WaitForServingPort(), 0) << first->Stderr();
  auto second = StartServer(s, {"--vault", s.dir.Join("vault")});
  int port2 = second->WaitForServingPort();
  ASSERT_GT(port2, 0) << second->Stderr();
  EXPECT_EQ(HttpDo(port2, "GET", "/api/health").status, 200);
  // The serving line stays as it is; the reason the vault did not open follows it.
  ASSERT_TRUE(second->WaitForOutput("The vault did not open: ", seconds(10))) << second->Stdout();
  std::string out = second->Stdout();
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "Quarnel is serving at http://127.0.0.1:" + std::to_string(port2) + "/");
  std::string log = ReadFile(s.dir.Join("cfg/tolv/logs/tolv.log"));
  EXPECT_NE(log.find("is open in another process; falling back to the setup screen"),
            std::string::npos);
}

// JSON no double holds or no parser should recurse into: in the recent-vaults file the server
// still starts (on the sample, as with any unreadable list), in a request body it is a 400.
TEST(ServerProgram, HostileJsonInVaultsFileAndRequestBody) {
  const std::vector<std::string> hostile = {
      "1e999", "-1e999", "[{\"path\":\"/x\",\"n\":" + std::string(400, '9') + "}]",
      std::string(100000, '['), "[\"\xff\xfe\"]"};
  Scratch s;
  std::filesystem::create_directories(s.dir.Join("cfg/tolv"));
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text.substr(0, 30));
    WriteFile(s.dir.Join("cfg/tolv/vaults.json"), text);
    auto server = StartServer(s);
    int port = server->WaitForServingPort();
    ASSERT_GT(port, 0) << server->Stdout() << server->Stderr();
    EXPECT_EQ(HttpDo(port, "GET", "/api/health").status, 200);
    for (const std::string& body : hostile) {
      HttpReply r =
          HttpDo(port, "POST", "/api/setup/sample", {"Content-Type: application/json"}, body);
      EXPECT_EQ(r.status, 400) << body.substr(0, 30) << " " << r.body;
    }
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(seconds(10)), 0);
  }
}

TEST(ServerProgram, RelativeConfigHomeIsRefused) {
  Scratch s;
  auto env = s.Env();
  env["TOLV_CONFIG_HOME"] = "cfg";
  std::filesystem::create_directories(s.dir.Join("work"));
  ProgramUnderTest p(TolvBinary(), {"server", "--port", "0"}, env, s.dir.Join("work"));
  EXPECT_EQ(p.Wait(seconds(10)), 1);
  EXPECT_NE(p.Stderr().find("TOLV_CONFIG_HOME must be an absolute path"), std::string::npos)
      << p.Stderr();
  EXPECT_EQ(p.Stdout(), "");
  // Neither the relative folder nor the real home's configuration was touched.
  EXPECT_FALSE(std::filesystem::exists(s.dir.Join("work/cfg")));
  EXPECT_FALSE(std::filesystem::exists(s.dir.Join("home/.config/tolv")));
}

TEST(ServerProgram, FailedStartSaysWhyOnStandardError) {
  Scratch s;
  auto holder = StartServer(s);
  int taken = holder->WaitForServingPort();
  ASSERT_GT(taken, 0) << holder->Stderr();
  struct Case {
    std::string port;
    std::string reason;
  };
  for (const Case& c : {Case{std::to_string(taken), "server failed to start: "},
                        Case{"99999", "127.0.0.1:99999: invalid port"},
                        Case{"80x", "127.0.0.1:80x: invalid port"}}) {
    SCOPED_TRACE(c.port);
    ProgramUnderTest p(TolvBinary(), {"server", "--port", c.port}, s.Env(), s.dir.Join("work"));
    EXPECT_EQ(p.Wait(seconds(20)), 1);
    std::string err = p.Stderr();
    EXPECT_EQ(err.rfind("tolv: server failed to start: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(p.Stdout().find("Quarnel is serving"), std::string::npos) << p.Stdout();
  }
}

// The most recent vault sat on a drive that is not mounted now: the server runs without it,
// says why, keeps it in the list and never lays an empty vault down at the old place.
TEST(ServerProgram, AMissingRememberedVaultIsReportedNotRecreated) {
  Scratch s;
  std::string gone = s.dir.Join("drive/notes");
  WriteFile(s.dir.Join("cfg/tolv/vaults.json"),
            R"([{"path":")" + gone + R"(","last_opened":"2026-01-01T00:00:00Z"}])");
  auto server = StartServer(s);
  int port = server->WaitForServingPort();
  ASSERT_GT(port, 0) << server->Stderr();
  EXPECT_EQ(HttpDo(port, "GET", "/api/health").status, 200);
  EXPECT_FALSE(std::filesystem::exists(s.dir.Join("drive")));
  EXPECT_TRUE(server->WaitForOutput(
      "The vault did not open: remembered vault folder is missing: " + gone + "\n", seconds(10)))
      << server->Stdout();
  std::string log = ReadFile(s.dir.Join("cfg/tolv/logs/tolv.log"));
  EXPECT_NE(log.find("[WARN] vault: not yet configured (\"remembered vault folder is missing: " +
                     gone + "\")"),
            std::string::npos)
      << log;
  EXPECT_NE(ReadFile(s.dir.Join("cfg/tolv/vaults.json")).find(gone), std::string::npos);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(seconds(10)), 0);
}

// True when the lock file at `path` can be taken now, that is no process holds it.
bool LockFree(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool got = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return got;
}

// The open sample folder is moved away while the server runs. Asked for the sample again,
// the server must not answer with the vault it still holds elsewhere: it closes that one,
// lays a fresh sample down at the old path and opens it with its own database and lock.
TEST(ServerProgram, AnOpenVaultMovedAwayIsClosedAndTheOldPathOpensAfresh) {
  for (const char* body :
       {R"({"locale":"zh-CN","reuse_open_sample":true})", R"({"locale":"zh-CN"})"}) {
    SCOPED_TRACE(body);
    Scratch s;
    auto server = StartServer(s);
    int port = server->WaitForServingPort();
    ASSERT_GT(port, 0) << server->Stderr();
    const std::string sample = s.dir.Join("cfg/tolv/sample_vault");
    const std::string moved = s.dir.Join("moved_sample");
    ASSERT_FALSE(LockFree(sample + "/.tolv/tolv.lock"));
    std::filesystem::rename(sample, moved);

    HttpReply r =
        HttpDo(port, "POST", "/api/setup/sample", {"Content-Type: application/json"}, body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("\"opened\":true"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"created\":true"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("\"vault\":\"" + sample + "\""), std::string::npos) << r.body;
    EXPECT_TRUE(std::filesystem::is_regular_file(sample + "/.tolv/tolv.db"));
    EXPECT_FALSE(LockFree(sample + "/.tolv/tolv.lock")) << "the new folder is held";
    EXPECT_TRUE(LockFree(moved + "/.tolv/tolv.lock")) << "the moved folder is let go";
    std::string log = ReadFile(s.dir.Join("cfg/tolv/logs/tolv.log"));
    EXPECT_NE(log.find("[WARN] [vault] \"" + sample + "\" is no longer the folder"),
              std::string::npos)
        << log;

    // The fresh sample stays open and is reported as the open one.
    HttpReply again = HttpDo(port, "POST", "/api/setup/sample", {},
                             R"({"locale":"zh-CN","reuse_open_sample":true})");
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.body.find("\"opened\":false"), std::string::npos) << again.body;
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(seconds(10)), 0);
  }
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

namespace tolv::testing {
namespace {

// One server on the Chinese sample, started once for the front-door checks below.
class FrontDoorProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new Scratch;
    auto env = scratch_->Env();
    env["TOLV_LOG_LEVEL"] = "debug";
    std::filesystem::create_directories(scratch_->dir.Join("work"));
    server_ =
        new ProgramUnderTest(TolvBinary(), {"server", "-p", "0"}, env, scratch_->dir.Join("work"));
    port_ = server_->WaitForServingPort();
    ASSERT_GT(port_, 0) << server_->Stderr();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete scratch_;
  }
  static std::string Vault() { return scratch_->dir.Join("cfg/tolv/sample_vault"); }
  static std::string FirstPng() {
    for (auto& e : std::filesystem::directory_iterator(Vault() + "/personal/attachments/2026"))
      if (e.path().extension() == ".png") return e.path().filename().string();
    return "";
  }
  static std::string Log() { return ReadFile(scratch_->dir.Join("cfg/tolv/logs/tolv.log")); }
  static HttpReply Get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return HttpDo(port_, "GET", target, headers);
  }
  static inline Scratch* scratch_ = nullptr;
  static inline ProgramUnderTest* server_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(FrontDoorProgram, RoutingCorsAndForeignRequests) {
  HttpReply unknown = HttpDo(port_, "PUT", "/x");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found");

  std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  HttpReply pre = HttpDo(port_, "OPTIONS", "/api/health",
                         {"Origin: " + origin, "Access-Control-Request-Method: POST"});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), origin);

  // DNS rebinding and cross-site writes are refused without a body.
  HttpReply rebound = HttpDo(port_, "GET", "/api/health", {"Host: evil.example"});
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(rebound.body, "");
  HttpReply cross =
      HttpDo(port_, "POST", "/api/setup/sample", {"Origin: http://evil.example"}, "{}");
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(cross.body, "");
}

TEST_F(FrontDoorProgram, StaticFilesCacheCompressAndRange) {
  const std::string js = "/static/js/app/00-state.js";
  HttpReply first = Get(js);
  ASSERT_EQ(first.status, 200);
  ASSERT_FALSE(first.Header("ETag").empty());
  EXPECT_EQ(Get(js, {"If-None-Match: " + first.Header("ETag")}).status, 304);

  EXPECT_EQ(Get(js, {"Accept-Encoding: gzip"}).Header("Content-Encoding"), "gzip");
  EXPECT_FALSE(Get("/api/health", {"Accept-Encoding: gzip"}).Has("Content-Encoding"));

  HttpReply part = Get(js, {"Range: bytes=0-9"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, first.body.substr(0, 10));
}

TEST_F(FrontDoorProgram, AttachmentsStayInsideTheVault) {
  testing::WriteFile(Vault() + "/personal/attachments/files/2026/report.txt", "report");
  testing::WriteFile(scratch_->dir.Join("secret.txt"), "outside");
  std::filesystem::create_directories(Vault() + "/personal/attachments/2026");
  std::filesystem::create_symlink(scratch_->dir.Join("secret.txt"),
                                  Vault() + "/personal/attachments/2026/link.txt");

  EXPECT_EQ(Get("/attachments/..%2F..%2Fsecret.txt").status, 400);
  HttpReply missing = Get("/attachments/2026/none.png");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.Header("Cache-Control").find("no-store"), std::string::npos);
  HttpReply link = Get("/attachments/2026/link.txt");
  EXPECT_EQ(link.status, 404);
  EXPECT_EQ(link.body.find("outside"), std::string::npos);
  // A picture that can carry script is shown sandboxed; a plain one keeps the page policy.
  testing::WriteFile(Vault() + "/personal/attachments/2026/drawing.svg",
                     "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>");
  HttpReply svg = Get("/attachments/2026/drawing.svg");
  EXPECT_EQ(svg.status, 200);
  EXPECT_TRUE(svg.Header("Content-Security-Policy").starts_with("sandbox"))
      << svg.Header("Content-Security-Policy");
  testing::WriteFile(Vault() + "/personal/attachments/2026/notes",
                     "<!doctype html><script>alert(1)</script>");
  HttpReply sniffed = Get("/attachments/2026/notes");
  EXPECT_EQ(sniffed.status, 200);
  EXPECT_TRUE(sniffed.Header("Content-Security-Policy").starts_with("sandbox"));
  HttpReply png = Get("/attachments/2026/" + FirstPng());
  EXPECT_EQ(png.status, 200);
  EXPECT_FALSE(png.Header("Content-Security-Policy").starts_with("sandbox"));

  HttpReply download = Get("/attachments/files/2026/report.txt");
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, "report");
  EXPECT_NE(download.Header("Content-Disposition").find("attachment"), std::string::npos);
}

TEST_F(FrontDoorProgram, DebugRequestLogHidesTokenAndPaths) {
  ASSERT_EQ(Get("/api/health?path=a&token=secret").status, 200);
  std::string key = "ca978112ca1bbdca";  // first 16 hex digits of SHA-256("a")
  ASSERT_TRUE(Eventually([&] { return Log().find(key) != std::string::npos; })) << Log();
  std::string log = Log();
  // Each star is written as its percent escape.
  EXPECT_NE(log.find("token=%2A%2A%2A"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("path=a&"), std::string::npos);
}

}  // namespace
}  // namespace tolv::testing
