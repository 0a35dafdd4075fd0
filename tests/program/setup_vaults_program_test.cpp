// The setup routes of `tolv server`: opening, switching and listing vaults over HTTP, with real
// vault folders, a second process holding a vault, and bodies no client should send.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/http_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

using std::chrono::seconds;
using Json = nlohmann::ordered_json;

// Drives the setup routes of real server processes and checks the status, the JSON body and the
// state left behind. Start launches a server and returns its port, Dir makes vault folders, Open
// posts a path to the open route, and Body turns a reply into JSON for comparison. Servers started
// within one test share a configuration folder, so they see the same remembered vaults and compete
// for the same folders.
const std::vector<std::string> kEnglish = {"Content-Type: application/json",
                                           "Accept-Language: en-US"};

class SetupVaultsProgram : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const {
    return {{"TOLV_CONFIG_HOME", dir_.Join("cfg")},
            {"HOME", dir_.Join("home")},
            {"XDG_CONFIG_HOME", dir_.Join("home/.config")},
            {"XDG_CACHE_HOME", dir_.Join("home/.cache")},
            {"LANG", "C.UTF-8"},
            {"LC_ALL", ""},
            {"LC_MESSAGES", ""},
            {"TOLV_VAULT", ""}};
  }
  // `tolv server --port 0`, on `vault` when given; its port.
  int Start(std::unique_ptr<ProgramUnderTest>& server, const std::string& vault = "") {
    std::vector<std::string> args;
    if (!vault.empty()) args = {"--vault", vault};
    // The vault option has to come before the subcommand, giving for example "--vault /x/a server
    // --port 0".
    args.insert(args.end(), {"server", "--port", "0"});
    std::filesystem::create_directories(dir_.Join("work"));
    server = std::make_unique<ProgramUnderTest>(TolvBinary(), args, Env(), dir_.Join("work"));
    int port = server->WaitForServingPort();
    // A fatal assertion cannot be used in a function that returns a value, so callers repeat the
    // check with ASSERT_GT to stop the test.
    EXPECT_GT(port, 0) << server->Stderr();
    return port;
  }
  // Missing parents are created and an existing folder is accepted, so Dir("a/inner") works after
  // Dir("a").
  std::string Dir(const std::string& name) {
    std::string d = dir_.Join(name);
    std::filesystem::create_directories(d);
    return d;
  }
  static Json Body(const HttpReply& r) {
    Json j = Json::parse(r.body, nullptr, false);
    // A body that is not JSON turns into a string holding the raw text, so a failed comparison
    // prints what the server really sent.
    return j.is_discarded() ? Json("<not json: " + r.body + ">") : j;
  }
  static HttpReply Open(int port, const std::string& path) {
    return HttpDo(port, "POST", "/api/setup/open", kEnglish, Json{{"path", path}}.dump());
  }

  TempDir dir_;
};

TEST_F(SetupVaultsProgram, OpenAnswersNestingBlankSameAndHeldVaults) {
  std::string a = Dir("a");
  std::string b = Dir("b");
  std::unique_ptr<ProgramUnderTest> first, second;
  int port = Start(first, a);
  ASSERT_GT(port, 0);

  std::string inner = Dir("a/inner");
  HttpReply nested = Open(port, inner);
  EXPECT_EQ(nested.status, 409);
  // ordered_json compares members in sequence, so the keys here must be written in the order the
  // server sends them. The kind "ancestor" says that the conflicting vault, a, lies above the
  // requested folder.
  EXPECT_EQ(Body(nested),
            (Json{{"code", "vault_nesting_conflict"},
                  {"error",
                   "This directory is inside a vault. Open the containing vault or choose "
                   "another location."},
                  {"kind", "ancestor"},
                  {"path", inner},
                  {"vaults", Json::array({a})}}));

  // The second body holds only spaces and a JSON-escaped tab, and it must count as blank just like
  // the empty path.
  for (const char* body : {R"({"path":""})", R"({"path":"  \t "})"}) {
    HttpReply blank = HttpDo(port, "POST", "/api/setup/open", kEnglish, body);
    EXPECT_EQ(blank.status, 400) << body;
    EXPECT_EQ(Body(blank), (Json{{"error", "Provide a vault path"}})) << body;
  }

  HttpReply same = Open(port, a);
  EXPECT_EQ(same.status, 200);
  // The expected message is Chinese although the request asks for en-US, while the error texts
  // compared in this test are English. "opened" is false because a was already open.
  EXPECT_EQ(Body(same), (Json{{"message", "这就是当前打开的仓库"}, {"opened", false}}));

  // A second process holds b: this one, with a open, refuses to take it.
  int port2 = Start(second, b);
  ASSERT_GT(port2, 0);
  HttpReply held = Open(port, b);
  EXPECT_EQ(held.status, 409);
  EXPECT_EQ(Body(held),
            (Json{{"error",
                   "The database has been opened in other windows/processes. Please close "
                   "it before trying"}}));
  // A process with no vault open asked for a vault another one holds.
  std::unique_ptr<ProgramUnderTest> third;
  int port3 = Start(third, a);  // a is held: this one runs with no vault
  ASSERT_GT(port3, 0);
  // The port is known before the vault's outcome is printed. Waiting for that line makes sure the
  // requests below meet a server that has already given up on a.
  ASSERT_TRUE(third->WaitForOutput("The vault did not open: ", seconds(10)));
  HttpReply none_open = Open(port3, a);
  EXPECT_EQ(none_open.status, 409);
  // The lock conflict is the same as the one for b above, but the wording differs because this
  // process has no vault open.
  EXPECT_EQ(Body(none_open), (Json{{"error", "This vault is open in another process"}}));
  HttpReply status = HttpDo(port3, "GET", "/api/setup/status");
  EXPECT_EQ(Body(status)["configured"], false);
  EXPECT_EQ(Body(status)["blocked_vault"], a);

  // Once the holder is gone, the same request switches the first process to b.
  second->Signal(SIGTERM);
  // The exit has to be complete before the retry, since b could still be held while the second
  // process shuts down.
  ASSERT_EQ(second->Wait(seconds(10)), 0);
  HttpReply switched = Open(port, b);
  EXPECT_EQ(switched.status, 200) << switched.body;
  // "switched" is true because a was open in this process and b took its place.
  EXPECT_EQ(Body(switched), (Json{{"opened", true}, {"switched", true}, {"vault", b}}));
  EXPECT_EQ(Body(HttpDo(port, "GET", "/api/setup/status"))["vault"], b);
}

TEST_F(SetupVaultsProgram, RecentListAliasesAndForget) {
  std::string a = Dir("a");
  std::string b = Dir("b");
  std::unique_ptr<ProgramUnderTest> server;
  int port = Start(server, a);
  ASSERT_GT(port, 0);
  // Opening b after a makes b the most recent, which fixes the order expected from the recent list
  // below.
  ASSERT_EQ(Open(port, b).status, 200);

  // The name is sent with a leading space and a trailing tab, and comes back and is stored without
  // them.
  HttpReply renamed = HttpDo(port, "POST", "/api/setup/rename", kEnglish,
                             Json{{"path", a}, {"name", " Work\t"}}.dump());
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(Body(renamed), (Json{{"name", "Work"}}));
  HttpReply dup = HttpDo(port, "POST", "/api/setup/rename", kEnglish,
                         Json{{"path", b}, {"name", "Work"}}.dump());
  // An alias must be unique among the vaults: a already has "Work", so b is refused it.
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(Body(dup)["code"], "vault_alias_conflict");

  HttpReply recent = HttpDo(port, "GET", "/api/setup/recent");
  ASSERT_EQ(recent.status, 200);
  Json vaults = Body(recent)["vaults"];
  ASSERT_EQ(vaults.size(), 2u) << recent.body;
  EXPECT_EQ(vaults[0]["path"], b);
  // The refused rename left b without an alias, so its folder name is shown.
  EXPECT_EQ(vaults[0]["name"], "b");
  EXPECT_EQ(vaults[1]["path"], a);
  EXPECT_EQ(vaults[1]["name"], "Work");
  // The page shows the same list before its first request.
  HttpReply page = HttpDo(port, "GET", "/");
  EXPECT_NE(page.body.find(R"("alias":"Work")"), std::string::npos);
  EXPECT_NE(page.body.find(R"("current":")" + b + "\""), std::string::npos);

  HttpReply forgot = HttpDo(port, "DELETE", "/api/setup/recent?path=" + a);
  EXPECT_EQ(forgot.status, 200);
  // "closed_current" is false because the forgotten vault is a, while b is the open one.
  EXPECT_EQ(Body(forgot), (Json{{"closed_current", false}, {"message", "已移除"}}));
  // Forgetting removes only the list entry, which drops from two to one; the folder and its data
  // stay on disk.
  EXPECT_TRUE(std::filesystem::is_directory(a + "/.tolv"));
  EXPECT_EQ(Body(HttpDo(port, "GET", "/api/setup/recent"))["vaults"].size(), 1u);
  // The alias stays with the folder.
  EXPECT_NE(ReadFile(a + "/.tolv/display.json").find("Work"), std::string::npos);
}

TEST_F(SetupVaultsProgram, SampleRouteAnswersAsOpenDoes) {
  std::unique_ptr<ProgramUnderTest> server;
  int port = Start(server);  // first run: the Chinese sample is open
  ASSERT_GT(port, 0);
  HttpReply again = HttpDo(port, "POST", "/api/setup/sample", kEnglish, R"({"locale":"zh-CN"})");
  EXPECT_EQ(again.status, 200);
  // The sample already exists and is already open, so nothing is created and nothing is opened
  // again.
  EXPECT_EQ(Body(again),
            (Json{{"created", false}, {"message", "这就是当前打开的仓库"}, {"opened", false}}));
  HttpReply page = HttpDo(port, "GET", "/");
  EXPECT_NE(page.body.find(R"("sample_locale":"zh-CN")"), std::string::npos);

  // A second process on the same configuration finds the sample held by the first.
  std::unique_ptr<ProgramUnderTest> second;
  int port2 = Start(second);
  ASSERT_GT(port2, 0);
  HttpReply held = HttpDo(port2, "POST", "/api/setup/sample", kEnglish, R"({"locale":"zh-CN"})");
  EXPECT_EQ(held.status, 409);
  EXPECT_EQ(Body(held), (Json{{"error", "This vault is open in another process"}}));
}

// Bodies and queries no front end sends: every one is a 4xx with a JSON error, none a 500, and
// the server keeps answering.
TEST_F(SetupVaultsProgram, BadBodiesGetJsonErrors) {
  std::string a = Dir("a");
  std::unique_ptr<ProgramUnderTest> server;
  int port = Start(server, a);
  ASSERT_GT(port, 0);
  // Every body here must be refused by all four routes, whichever field a route reads. For
  // example, {"path":7} has the wrong type for the open route and no locale for the sample route.
  // The last entry tests very deep nesting.
  const std::vector<std::string> bodies = {
      "",
      "{",
      "not json",
      "[]",
      "null",
      "\"" + a + "\"",
      "{}",
      R"({"path":null})",
      R"({"path":7})",
      R"({"path":["/x"]})",
      R"({"path":{"a":1}})",
      R"({"path":true,"name":"x"})",
      R"({"locale":7})",
      std::string(200000, '['),
  };
  struct Route {
    const char* target;
    std::vector<std::string> own_bad;  // bad only for this route's record
  };
  // Each extra body is valid except for one field of the wrong type, so the refusal has to come
  // from checking that second field.
  const Route routes[] = {{"/api/setup/vault", {}},
                          {"/api/setup/open", {}},
                          {"/api/setup/rename", {R"({"path":")" + a + R"(","name":5})"}},
                          {"/api/setup/sample", {R"({"locale":"zh-CN","reuse_open_sample":1})"}}};
  for (const auto& [target, own_bad] : routes) {
    std::vector<std::string> all = bodies;
    all.insert(all.end(), own_bad.begin(), own_bad.end());
    for (const std::string& body : all) {
      // The text is cut to 40 characters so that the 200000-bracket body does not flood the
      // failure output.
      SCOPED_TRACE(std::string(target) + " " + body.substr(0, 40));
      HttpReply r = HttpDo(port, "POST", target, kEnglish, body);
      EXPECT_GE(r.status, 400);
      EXPECT_LT(r.status, 500);
      Json j = Body(r);
      // This check must be fatal, because looking up "error" in a value that is not an object
      // throws. A missing key only yields null, which fails the next check normally.
      ASSERT_TRUE(j.is_object()) << r.body;
      EXPECT_TRUE(j["error"].is_string()) << r.body;
    }
  }
  // The cases cover no query, an empty value, an encoded space and tab, another parameter alone,
  // and a key without an equals sign.
  for (const char* query : {"", "?path=", "?path=%20%09", "?delete_data=true", "?path"}) {
    HttpReply r = HttpDo(port, "DELETE", std::string("/api/setup/recent") + query, kEnglish);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(Body(r), (Json{{"error", "Missing path parameter"}})) << query;
  }
  EXPECT_EQ(HttpDo(port, "GET", "/api/health").status, 200);
  // After 58 refused posts (14 shared bodies on 4 routes, plus 2) and 5 refused deletes, a must
  // still be the open vault.
  EXPECT_EQ(Body(HttpDo(port, "GET", "/api/setup/status"))["vault"], a);
}

}  // namespace
}  // namespace tolv::testing
