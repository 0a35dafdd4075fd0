// The document and folder routes of `tolv server` on a scratch vault, spoken to over HTTP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/sqlite_probe.h"
#include "tests/support/http_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::string> kEnglish = {"Accept-Language: en-US",
                                           "Content-Type: application/json"};

class DocRoutes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new TempDir();
    fs::create_directories(Vault(""));
    fs::create_directories(scratch_->Join("work"));
    std::map<std::string, std::string> env = {{"TOLV_CONFIG_HOME", scratch_->Join("cfg")},
                                              {"HOME", scratch_->Join("home")},
                                              {"XDG_CONFIG_HOME", scratch_->Join("home/.config")},
                                              {"XDG_CACHE_HOME", scratch_->Join("home/.cache")},
                                              {"LANG", "C.UTF-8"},
                                              {"LC_ALL", ""},
                                              {"LC_MESSAGES", ""},
                                              {"TOLV_VAULT", ""}};
    server_ = new ProgramUnderTest(TolvBinary(), {"--vault", Vault(""), "server", "--port", "0"},
                                   env, scratch_->Join("work"));
    port_ = server_->WaitForServingPort();
  }
  static void TearDownTestSuite() {
    server_->Signal(SIGTERM);
    server_->Wait(std::chrono::seconds(10));
    delete server_;
    delete scratch_;
  }
  void SetUp() override { ASSERT_GT(port_, 0) << server_->Stdout() << server_->Stderr(); }

  static std::string Vault(const std::string& rel) { return scratch_->Join("vault/" + rel); }
  static HttpReply Call(const std::string& method, const std::string& target,
                        const std::string& body = "",
                        const std::vector<std::string>& headers = kEnglish) {
    return HttpDo(port_, method, target, headers, body);
  }
  static json Body(const HttpReply& r) {
    return json::parse(r.body, nullptr, /*allow_exceptions=*/false);
  }
  static std::string Error(const HttpReply& r) {
    json j = Body(r);
    return j.is_object() && j.contains("error") && j["error"].is_string()
               ? j["error"].get<std::string>()
               : "<no error: " + r.body + ">";
  }
  static HttpReply Save(const std::string& path, const std::string& content,
                        bool must_exist = false) {
    return Call("POST", "/api/doc",
                json{{"path", path}, {"content", content}, {"must_exist", must_exist}}.dump());
  }
  static int64_t MtimeNs(const std::string& file) {
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) return -1;
    return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  }

  static TempDir* scratch_;
  static ProgramUnderTest* server_;
  static int port_;
};

TempDir* DocRoutes::scratch_ = nullptr;
ProgramUnderTest* DocRoutes::server_ = nullptr;
int DocRoutes::port_ = 0;

TEST_F(DocRoutes, SaveThenReadRoundTripsContentAndIndexFields) {
  const std::string text = "# 周报 Weekly\n\nSome *text* with ünïcode and a [[link]].\n";
  HttpReply saved = Save("personal/post/round/trip.md", text);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(Body(saved),
            (json{{"message", "文档保存成功"}, {"path", "personal/post/round/trip.md"}}));
  EXPECT_EQ(ReadFile(Vault("personal/post/round/trip.md")), text);

  HttpReply got = Call("GET", "/api/doc?path=personal%2Fpost%2Fround%2Ftrip.md");
  ASSERT_EQ(got.status, 200) << got.body;
  json j = Body(got);
  EXPECT_EQ(j["content"], text);
  EXPECT_EQ(j["path"], "personal/post/round/trip.md");
  EXPECT_EQ(j["title"], "周报 Weekly");
  EXPECT_EQ(j["category"], "personal");
  EXPECT_GT(j["id"].get<int64_t>(), 0);
  EXPECT_EQ(j["tags"], "");
  EXPECT_EQ(j["manual_tags"], "");
  EXPECT_TRUE(j["created_at"].is_string() && j["updated_at"].is_string()) << got.body;
  // Keys come in byte order.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"category", "content", "created_at", "id", "manual_tags",
                                      "path", "summary", "tags", "title", "updated_at"}));

  // Identical bytes leave the file alone; other bytes replace it.
  int64_t before = MtimeNs(Vault("personal/post/round/trip.md"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(Save("personal/post/round/trip.md", text).status, 200);
  EXPECT_EQ(MtimeNs(Vault("personal/post/round/trip.md")), before);
  ASSERT_EQ(Save("personal/post/round/trip.md", text + "more\n").status, 200);
  EXPECT_NE(MtimeNs(Vault("personal/post/round/trip.md")), before);

  // A file nobody indexed yet is read with its path and content only.
  WriteFile(Vault("personal/post/round/plain.md"), "no row\n");
  HttpReply plain = Call("GET", "/api/doc?path=personal/post/round/plain.md");
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(Body(plain), (json{{"content", "no row\n"}, {"path", "personal/post/round/plain.md"}}));
}

TEST_F(DocRoutes, MustExistSaveOfADeletedDocumentFailsAndWritesNothing) {
  ASSERT_EQ(Save("personal/post/gone.md", "# Gone\n").status, 200);
  HttpReply del = Call("DELETE", "/api/doc?path=personal/post/gone.md");
  ASSERT_EQ(del.status, 200) << del.body;
  ASSERT_FALSE(fs::exists(Vault("personal/post/gone.md")));

  HttpReply r = Save("personal/post/gone.md", "# Gone\nedited\n", /*must_exist=*/true);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Error(r),
            "Could not save the document: The document was deleted or moved. Please reopen it.");
  EXPECT_FALSE(fs::exists(Vault("personal/post/gone.md")));

  HttpReply txt = Call("DELETE", "/api/doc?path=personal/post/notes.txt");
  EXPECT_EQ(txt.status, 500);
  EXPECT_EQ(Error(txt), "Failed to delete document: Only .md documents can be deleted");
}

TEST_F(DocRoutes, TagsRelatedBacklinksAndFavouritesFollowTheDocuments) {
  ASSERT_EQ(Save("personal/post/rel/hub.md", "# Hub\n").status, 200);
  ASSERT_EQ(Save("personal/post/rel/both.md", "# Both\nsee [Hub](hub.md)\n").status, 200);
  ASSERT_EQ(Save("personal/post/rel/one.md", "# One\n").status, 200);
  ASSERT_EQ(Save("personal/post/rel/none.md", "# None\n").status, 200);
  auto tag = [](const std::string& path, const json& tags) {
    return Call("POST", "/api/doc/tags", json{{"path", path}, {"tags", tags}}.dump());
  };
  HttpReply tagged = tag("personal/post/rel/hub.md", {" Redis ", "redis", "Docker", ""});
  ASSERT_EQ(tagged.status, 200) << tagged.body;
  EXPECT_EQ(Body(tagged),
            (json{{"message", "标签保存成功"}, {"path", "personal/post/rel/hub.md"}}));
  ASSERT_EQ(tag("personal/post/rel/both.md", {"docker", "REDIS"}).status, 200);
  ASSERT_EQ(tag("personal/post/rel/one.md", {"docker"}).status, 200);
  ASSERT_EQ(tag("personal/post/rel/none.md", {"go"}).status, 200);
  EXPECT_EQ(Body(Call("GET", "/api/doc?path=personal/post/rel/hub.md"))["manual_tags"],
            "Redis,Docker");
  HttpReply unindexed = tag("personal/post/rel/missing.md", {"x"});
  EXPECT_EQ(unindexed.status, 500);
  EXPECT_EQ(Error(unindexed).rfind("Could not save the tags: ", 0), 0u) << unindexed.body;

  HttpReply related = Call("GET", "/api/doc/related?path=personal/post/rel/hub.md&limit=99");
  ASSERT_EQ(related.status, 200) << related.body;
  EXPECT_EQ(Body(related), (json{{"docs",
                                  {{{"title", "Both"},
                                    {"rel_path", "personal/post/rel/both.md"},
                                    {"shared_tags", {"Redis", "Docker"}}},
                                   {{"title", "One"},
                                    {"rel_path", "personal/post/rel/one.md"},
                                    {"shared_tags", {"Docker"}}}}}}));

  HttpReply back = Call("GET", "/api/doc/backlinks?path=personal/post/rel/hub.md");
  ASSERT_EQ(back.status, 200) << back.body;
  ASSERT_EQ(Body(back)["docs"].size(), 1u) << back.body;
  EXPECT_EQ(Body(back)["docs"][0]["rel_path"], "personal/post/rel/both.md");
  EXPECT_EQ(Body(Call("GET", "/api/doc/backlinks?path=personal/post/rel/one.md"))["docs"],
            json::array());
  EXPECT_EQ(Body(Call("GET", "/api/doc/backlinks?path=personal/post/rel/nowhere.md"))["docs"],
            nullptr);

  // Favourites: add twice, list, query, remove twice.
  for (int i = 0; i < 2; ++i) {
    HttpReply add = Call("POST", "/api/favorite", R"({"path":"personal/post/rel/one.md"})");
    ASSERT_EQ(add.status, 200) << add.body;
  }
  EXPECT_EQ(Call("POST", "/api/favorite", R"({"path":"personal/post/rel/missing.md"})").status,
            500);
  json listed = Body(Call("GET", "/api/favorites?limit=101"));
  ASSERT_EQ(listed["docs"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["docs"][0]["rel_path"], "personal/post/rel/one.md");
  EXPECT_EQ(listed["docs"][0]["title"], "One");
  EXPECT_EQ(Body(Call("GET", "/api/favorite?path=personal/post/rel/one.md")),
            (json{{"favorited", true}, {"path", "personal/post/rel/one.md"}}));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Call("DELETE", "/api/favorite?path=personal/post/rel/one.md").status, 200);
  EXPECT_EQ(Body(Call("GET", "/api/favorite?path=personal/post/rel/one.md"))["favorited"], false);

  // Recent documents: a bad limit takes the default, a good one cuts the list.
  EXPECT_EQ(Body(Call("GET", "/api/doc/recent?limit=1"))["docs"].size(), 1u);
  json recent = Body(Call("GET", "/api/doc/recent?limit=abc"));
  ASSERT_TRUE(recent["docs"].is_array()) << recent.dump();
  EXPECT_GE(recent["docs"].size(), 4u);
  EXPECT_LE(recent["docs"].size(), 8u);
}

TEST_F(DocRoutes, TraceAcceptsTheSixEventsOnlyAndNeverSaysWhy) {
  struct Case {
    std::string body;
    int status;
  };
  const Case cases[] = {
      {R"({"path":"personal/post/a.md","event":"ready","ready":true,"elapsed_ms":12})", 204},
      {R"({"path":"personal/post/a.md","event":"unchanged_change_ignored","elapsed_ms":86400000})",
       204},
      {R"({"path":"personal/post/a.md","event":"opened"})", 400},
      {R"({"path":"personal/post/a.md","event":"ready","elapsed_ms":86400001})", 400},
      {R"({"path":"../a.md","event":"ready"})", 400},
      {R"({"path":"personal/post/a.md","event":"ready","pad":")" + std::string(3000, 'x') + "\"}",
       400},
  };
  for (const auto& c : cases) {
    HttpReply r = Call("POST", "/api/doc/trace", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 80);
    EXPECT_EQ(r.body, "") << c.body.substr(0, 80);
  }
}

TEST_F(DocRoutes, PathsLeavingTheVaultGetEachRoutesOwnStatusAndMessage) {
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"GET", "/api/doc?path=..%2Fx.md", "", 404, "Document does not exist: Illegal path: ../x.md"},
      {"GET", "/api/favorite?path=../x.md", "", 400,
       "Failed to query collection status: Illegal path: ../x.md"},
      {"POST", "/api/doc", R"({"path":"../x.md","content":"x"})", 500,
       "Could not save the document: Illegal path: ../x.md"},
      {"POST", "/api/dir", R"({"path":"/abs"})", 500,
       "Failed to create directory: Illegal path: /abs"},
      {"POST", "/api/move", R"({"src":"personal/post/a.md","dst_dir":""})", 400,
       "Please provide a source path and target directory."},
      {"POST", "/api/rename", R"({"src":"../a.md","new_name":"b"})", 400,
       "Could not rename: Illegal path: ../a.md"},
  };
  for (const auto& c : cases) {
    HttpReply r = Call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(Error(r), c.error) << c.target << " " << c.body;
  }
  EXPECT_FALSE(fs::exists(scratch_->Join("x.md")));
}

TEST_F(DocRoutes, MetadataFoldersAreRefusedAndLeftAlone) {
  const std::string db = Vault(".tolv/tolv.db");
  ASSERT_TRUE(fs::is_regular_file(db));
  const std::string db_before = ReadFile(db);
  fs::create_directories(Vault(".trash"));
  WriteFile(Vault(".trash/kept.md"), "trashed\n");
  struct Case {
    const char* method;
    const char* target;
    std::string body;
  };
  const Case cases[] = {
      {"POST", "/api/doc", json{{"path", ".tolv/tolv.db"}, {"content", "overwritten"}}.dump()},
      {"POST", "/api/doc", json{{"path", "personal/../.TOLV/tolv.db"}, {"content", "x"}}.dump()},
      {"GET", "/api/doc?path=.tolv/tolv.db", ""},
      {"DELETE", "/api/doc?path=.trash/kept.md", ""},
      {"POST", "/api/dir", json{{"path", ".versions/new"}}.dump()},
      {"DELETE", "/api/dir?path=.trash", json{{"confirmation", "DELETE"}}.dump()},
      {"POST", "/api/rename", json{{"src", ".trash/kept.md"}, {"new_name", "x"}}.dump()},
      {"POST", "/api/move", json{{"src", "personal/post"}, {"dst_dir", ".sync-intents"}}.dump()},
      {"POST", "/api/doc/tags", json{{"path", ".tolv/tolv.db"}, {"tags", {"a"}}}.dump()},
      {"POST", "/api/favorite", json{{"path", ".tolv/tolv.db"}}.dump()},
  };
  for (const auto& c : cases) {
    HttpReply r = Call(c.method, c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.method << " " << c.target << " " << c.body << ": " << r.body;
    EXPECT_NE(Error(r).find("Illegal path: "), std::string::npos) << c.target << ": " << r.body;
  }
  EXPECT_EQ(ReadFile(Vault(".trash/kept.md")), "trashed\n");
  EXPECT_FALSE(fs::exists(Vault(".versions/new")));
  EXPECT_FALSE(fs::exists(Vault(".sync-intents")));
  // The database is still the program's own, not the posted text.
  EXPECT_EQ(db_before.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(ReadFile(db).substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_GE(QueryInt(db, "SELECT count(*) FROM documents"), 0);
}

TEST_F(DocRoutes, FolderDeleteNeedsTheTypedConfirmation) {
  ASSERT_EQ(Save("personal/post/box/inside.md", "# Inside\n").status, 200);
  struct Case {
    const char* target;
    std::string body;
    const char* error;
  };
  const Case refused[] = {
      {"/api/dir?path=personal/post/box", R"({"confirmation":"delete"})",
       "Type DELETE to confirm deletion"},
      {"/api/dir?path=personal/post/box", R"({"confirmation":"DELETE "})",
       "Type DELETE to confirm deletion"},
      {"/api/dir?path=personal/post/box", "", "Type DELETE to confirm deletion"},
      {"/api/dir?path=personal/post/box", "{", "Type DELETE to confirm deletion"},
      {"/api/dir", R"({"confirmation":"DELETE"})", "Please provide a directory path"},
  };
  for (const auto& c : refused) {
    HttpReply r = Call("DELETE", c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(Error(r), c.error) << c.body;
    EXPECT_EQ(ReadFile(Vault("personal/post/box/inside.md")), "# Inside\n") << c.body;
  }
  HttpReply ok = Call("DELETE", "/api/dir?path=personal/post/box", R"({"confirmation":"DELETE"})");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(Body(ok), (json{{"message", "目录删除成功"}, {"path", "personal/post/box"}}));
  EXPECT_FALSE(fs::exists(Vault("personal/post/box")));
}

TEST_F(DocRoutes, RenameMoveAndOrderAnswerWithTheNewPaths) {
  ASSERT_EQ(Save("personal/post/a.md", "# A\n").status, 200);
  HttpReply r = Call("POST", "/api/rename", R"({"src":"personal/post/a.md","new_name":"b"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r), (json{{"message", "重命名成功"}, {"path", "personal/post/b.md"}}));
  EXPECT_TRUE(fs::is_regular_file(Vault("personal/post/b.md")));
  EXPECT_FALSE(fs::exists(Vault("personal/post/a.md")));

  ASSERT_EQ(Call("POST", "/api/dir", R"({"path":"personal/post/sub"})").status, 200);
  HttpReply moved =
      Call("POST", "/api/move", R"({"src":"personal/post/b.md","dst_dir":"personal/post/sub"})");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(Body(moved)["path"], "personal/post/sub/b.md");
  HttpReply into_self =
      Call("POST", "/api/move", R"({"src":"personal/post/sub","dst_dir":"personal/post/sub"})");
  EXPECT_EQ(into_self.status, 400);
  EXPECT_EQ(Error(into_self).rfind("Moving failed: ", 0), 0u) << into_self.body;
  HttpReply other_vault = Call(
      "POST", "/api/move",
      R"({"src":"personal/post/sub/b.md","dst_dir":"personal/post","dst_vault":"/elsewhere"})");
  EXPECT_EQ(other_vault.status, 400);
  EXPECT_TRUE(fs::is_regular_file(Vault("personal/post/sub/b.md")));

  HttpReply bad_name =
      Call("POST", "/api/order", R"({"parent":"personal/post","names":["sub","x/y"]})");
  EXPECT_EQ(bad_name.status, 400);
  EXPECT_EQ(Error(bad_name).rfind("Could not save the order: ", 0), 0u) << bad_name.body;
  HttpReply order = Call("POST", "/api/order", R"({"parent":"personal/post","names":["sub"]})");
  EXPECT_EQ(order.status, 200) << order.body;
  EXPECT_EQ(Body(order), (json{{"message", "排序已保存"}}));
}

TEST_F(DocRoutes, TreeOfAFreshVaultCreatesTheNotesFolder) {
  // Runs on a second server of its own: the suite's vault already has documents.
  TempDir scratch;
  fs::create_directories(scratch.Join("vault"));
  fs::create_directories(scratch.Join("work"));
  ProgramUnderTest fresh(TolvBinary(), {"--vault", scratch.Join("vault"), "server", "--port", "0"},
                         {{"TOLV_CONFIG_HOME", scratch.Join("cfg")},
                          {"HOME", scratch.Join("home")},
                          {"LANG", "C.UTF-8"},
                          {"TOLV_VAULT", ""}},
                         scratch.Join("work"));
  int port = fresh.WaitForServingPort();
  ASSERT_GT(port, 0) << fresh.Stderr();
  fs::remove_all(scratch.Join("vault/personal/post"));
  HttpReply r = HttpDo(port, "GET", "/api/dir");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"tree":[]})");
  EXPECT_TRUE(fs::is_directory(scratch.Join("vault/personal/post")));
  fresh.Signal(SIGTERM);
  EXPECT_EQ(fresh.Wait(std::chrono::seconds(10)), 0);
}

TEST_F(DocRoutes, BadBodiesAndQueriesGetAClientErrorNeverAServerError) {
  struct Route {
    const char* method;
    const char* target;
    std::vector<std::string> wrong_types;  // decodable JSON with a field of the wrong type
  };
  const Route routes[] = {
      {"POST",
       "/api/doc",
       {R"({"path":"personal/post/t.md","content":5})",
        R"({"path":"personal/post/t.md","must_exist":"yes"})",
        R"({"path":"personal/post/t.md","pending_saves":1.5})"}},
      {"POST",
       "/api/doc/tags",
       {R"({"path":"personal/post/t.md","tags":"a,b"})",
        R"({"path":"personal/post/t.md","tags":[1]})"}},
      {"POST",
       "/api/doc/trace",
       {R"({"path":"personal/post/t.md","event":"ready","ready":1})",
        R"({"path":"personal/post/t.md","event":"ready","elapsed_ms":-1})",
        R"({"path":"personal/post/t.md","event":"opened"})"}},
      {"POST", "/api/favorite", {R"({"path":["personal/post/t.md"]})"}},
      {"POST", "/api/dir", {R"({"path":{"a":1}})"}},
      {"DELETE", "/api/dir?path=personal/post/none", {R"({"confirmation":true})"}},
      {"POST",
       "/api/move",
       {R"({"src":"personal/post/t.md","dst_dir":["personal/post"]})",
        R"({"src":"personal/post/t.md","dst_dir":"personal/post","dst_vault":1})"}},
      {"POST",
       "/api/order",
       {R"({"parent":"personal/post","names":"a"})",
        R"({"parent":"personal/post","names":[{"n":1}]})"}},
      {"POST", "/api/rename", {R"({"src":"personal/post/t.md","new_name":false})"}},
  };
  const std::vector<std::string> malformed = {"",
                                              "{",
                                              "[1,2]",
                                              "\"text\"",
                                              "{}",
                                              "null",
                                              R"({"path":null,"src":null,"parent":null})",
                                              std::string("{\"path\":\"\xff\"}")};
  for (const auto& route : routes) {
    std::vector<std::string> bodies = malformed;
    bodies.insert(bodies.end(), route.wrong_types.begin(), route.wrong_types.end());
    for (const auto& body : bodies) {
      HttpReply r = Call(route.method, route.target, body);
      SCOPED_TRACE(std::string(route.method) + " " + route.target + " " + body + " -> " + r.body);
      EXPECT_GE(r.status, 400);
      EXPECT_LT(r.status, 500);
      if (std::string_view(route.target) == "/api/doc/trace") {
        EXPECT_EQ(r.body, "");  // the trace sink never says why
      } else {
        EXPECT_NE(r.Header("Content-Type").find("application/json"), std::string::npos);
        EXPECT_NE(Error(r).rfind("<no error", 0), 0u);
      }
    }
  }
  const char* queries[][2] = {
      {"GET", "/api/doc"},
      {"GET", "/api/doc?path="},
      {"DELETE", "/api/doc"},
      {"GET", "/api/doc/related"},
      {"GET", "/api/doc/backlinks"},
      {"GET", "/api/favorite"},
      {"DELETE", "/api/favorite"},
      {"GET", "/api/doc?path=..%2Fescape.md"},
      {"GET", "/api/favorite?path=../x.md"},
  };
  for (const auto& q : queries) {
    HttpReply r = Call(q[0], q[1]);
    SCOPED_TRACE(std::string(q[0]) + " " + q[1] + " -> " + r.body);
    EXPECT_GE(r.status, 400);
    EXPECT_LT(r.status, 500);
    EXPECT_NE(Error(r).rfind("<no error", 0), 0u);
  }
  // The server is still there.
  EXPECT_EQ(Call("GET", "/api/health").status, 200);
}

}  // namespace
}  // namespace tolv::testing
