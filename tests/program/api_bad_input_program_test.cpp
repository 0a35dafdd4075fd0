// Every JSON route of the /api group, walked with bodies and queries no client should send: each
// answers with a client error (JSON, or empty where the route never says why), never a server
// error or a crash, and the vault's document and database are left as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/http_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

const std::vector<std::string> kJson = {"Content-Type: application/json", "Accept-Language: en-US"};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ApiBadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = dir_.Join("vault");
    std::filesystem::create_directories(vault_ + "/personal/post");
    std::ofstream(vault_ + "/personal/post/keep.md") << "# Keep\n\nbody\n";
    // An opener that starts nothing: no route below may launch a real program.
    std::string bin = dir_.Join("bin");
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit 0\n";
    chmod((bin + "/xdg-open").c_str(), 0755);
    const char* path = getenv("PATH");
    std::map<std::string, std::string> env = {{"TOLV_CONFIG_HOME", dir_.Join("cfg")},
                                              {"HOME", dir_.Join("home")},
                                              {"XDG_CONFIG_HOME", dir_.Join("home/c")},
                                              {"XDG_CACHE_HOME", dir_.Join("home/k")},
                                              {"DBUS_SESSION_BUS_ADDRESS", ""},
                                              {"LANG", "C.UTF-8"},
                                              {"TOLV_VAULT", ""},
                                              {"PATH", bin + ":" + (path ? path : "")}};
    std::filesystem::create_directories(dir_.Join("work"));
    server_ = std::make_unique<ProgramUnderTest>(
        TolvBinary(), std::vector<std::string>{"--vault", vault_, "server", "--port", "0"}, env,
        dir_.Join("work"));
    port_ = server_->WaitForServingPort();
    ASSERT_GT(port_, 0) << server_->Stderr();
  }

  TempDir dir_;
  std::string vault_;
  std::unique_ptr<ProgramUnderTest> server_;
  int port_ = 0;
};

void ExpectClientError(const HttpReply& r, const std::string& what) {
  SCOPED_TRACE(what + " -> " + std::to_string(r.status) + " " + r.body.substr(0, 200));
  EXPECT_GE(r.status, 400);
  EXPECT_LT(r.status, 500);
  if (!r.body.empty()) {
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    EXPECT_TRUE(j.is_object());
  }
}

TEST_F(ApiBadInput, EveryRouteRefusesWhatItCannotDecode) {
  // Routes that decode a JSON body (the prune route takes none).
  const char* body_routes[][2] = {
      {"POST", "/api/setup/sample"},
      {"POST", "/api/setup/vault"},
      {"POST", "/api/setup/open"},
      {"POST", "/api/setup/rename"},
      {"POST", "/api/setup/export-clean"},
      {"POST", "/api/doc"},
      {"POST", "/api/doc/trace"},
      {"POST", "/api/doc/tags"},
      {"POST", "/api/favorite"},
      {"POST", "/api/dir"},
      {"DELETE", "/api/dir?path=personal/post"},
      {"POST", "/api/move"},
      {"POST", "/api/order"},
      {"POST", "/api/rename"},
      {"POST", "/api/reveal"},
      {"POST", "/api/setup/reveal"},
      {"POST", "/api/open-file"},
      {"POST", "/api/config/ui"},
      {"POST", "/api/setup/locale"},
      {"POST", "/api/editor-checkpoint"},
      {"POST", "/api/trash/restore"},
      {"POST", "/api/trash/purge"},
      {"POST", "/api/version/save"},
      {"POST", "/api/version/restore"},
      {"POST", "/api/version/purge"},
      {"POST", "/api/local-history/policy"},
      {"POST", "/api/local-history/remove"},
  };
  // Every record's keys with values of a type no route takes for them.
  const std::string wrong_types =
      R"({"path":7,"src":7,"dst_dir":7,"parent":7,"names":7,"name":7,"new_name":7,)"
      R"("content":7,"tags":7,"href":7,"locale":7,"event":7,"confirmation":7,"panes":7,)"
      R"("editor_id":7,"editor_seq":"x","paths":7,"checkpoints":7,"reuse_open_sample":7})";
  const std::vector<std::string> bodies = {"",
                                           "{",
                                           "not json",
                                           "[1,2]",
                                           "\"text\"",
                                           R"({"path":)",
                                           wrong_types,
                                           std::string(100000, '['),
                                           std::string("{\"path\":\"\xff\xfe\"}")};
  for (const auto& [method, target] : body_routes)
    for (const auto& body : bodies)
      ExpectClientError(HttpDo(port_, method, target, kJson, body),
                        std::string(method) + " " + target + " " + body.substr(0, 40));

  // Routes that read their query.
  const char* query_routes[][2] = {
      {"GET", "/api/doc"},
      {"GET", "/api/doc?path="},
      {"GET", "/api/doc?path=..%2F..%2Fetc%2Fpasswd"},
      {"GET", "/api/doc?path=.tolv%2Ftolv.db"},
      {"DELETE", "/api/doc"},
      {"DELETE", "/api/doc?path=.tolv%2Ftolv.db"},
      {"GET", "/api/doc/related"},
      {"GET", "/api/doc/backlinks"},
      {"GET", "/api/search"},
      {"GET", "/api/search?q="},
      {"GET", "/api/search?q=%20%20"},
      {"GET", "/api/favorite"},
      {"DELETE", "/api/favorite"},
      {"DELETE", "/api/setup/recent"},
      {"DELETE", "/api/dir"},
      {"GET", "/api/move/tree?path=..%2F.."},
      {"GET", "/api/trash?section=bogus"},
      {"GET", "/api/versions"},
      {"GET", "/api/versions?path=..%2Fx.md"},
      {"GET", "/api/version?path=personal%2Fpost%2Fkeep.md&id=..%2F..%2Fx"},
      {"GET", "/api/local-history/asset"},
      {"GET", "/api/local-history/asset?path=..%2F..%2Fetc%2Fpasswd"},
  };
  for (const auto& [method, target] : query_routes)
    ExpectClientError(HttpDo(port_, method, target, kJson), std::string(method) + " " + target);

  // Nothing was lost and the server still answers.
  EXPECT_EQ(HttpDo(port_, "GET", "/api/health").status, 200);
  EXPECT_EQ(ReadAll(vault_ + "/personal/post/keep.md"), "# Keep\n\nbody\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(vault_ + "/.tolv/tolv.db"));
  HttpReply doc = HttpDo(port_, "GET", "/api/doc?path=personal/post/keep.md", kJson);
  EXPECT_EQ(doc.status, 200) << doc.body;
}

}  // namespace
}  // namespace tolv::testing
