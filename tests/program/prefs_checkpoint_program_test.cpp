// The preference and editor-checkpoint routes of a real `tolv server` on a scratch vault.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

// Runs a fresh server process for each test on a scratch vault with its own config home, then
// drives it over HTTP and checks the replies. The settings tests also read the two YAML files
// behind the merged settings: panes, appearance, keymap and locale are kept in the global one,
// graph and chat in the vault's. The checkpoint tests look at replies alone, where a malformed
// report gets a bare status and a refusal with a reason gets a body. Since nothing carries over
// between tests, each starts with no global file and no editor known to the server.
const std::string kEditor(64, 'a');
// Default headers of Post. A caller's own list replaces this one entirely, so an empty list sends
// the request without a content type from here.
const std::vector<std::string> kJson = {"Content-Type: application/json"};

// SetUp must have stored a port before Post can be used. Tests reach the server through that port
// and look past it only through the two file paths, which follow from the config home and vault
// given at start.
class PrefsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Join("vault"));
    std::filesystem::create_directories(dir_.Join("work"));
    // The config home decides where the global file lands: with cfg inside the scratch folder, it
    // is the path GlobalFile returns.
    std::map<std::string, std::string> env = {{"TOLV_CONFIG_HOME", dir_.Join("cfg")},
                                              {"HOME", dir_.Join("home")},
                                              {"XDG_CONFIG_HOME", dir_.Join("home/.config")},
                                              {"XDG_CACHE_HOME", dir_.Join("home/.cache")},
                                              {"LANG", "C.UTF-8"},
                                              {"LC_ALL", ""},
                                              {"TOLV_VAULT", ""}};
    // Port 0 lets the system pick a free port, so the real number has to be read back from the
    // running server below.
    server_ = std::make_unique<ProgramUnderTest>(
        TolvBinary(), std::vector<std::string>{"--vault", Vault(), "server", "--port", "0"}, env,
        dir_.Join("work"));
    port_ = server_->WaitForServingPort();
    // A fatal failure in SetUp makes the test framework skip the test body, so no test posts to
    // port 0; the server's output is printed as the reason.
    ASSERT_GT(port_, 0) << server_->Stdout() << server_->Stderr();
  }

  std::string Vault() const { return dir_.Join("vault"); }
  std::string GlobalFile() const { return dir_.Join("cfg/tolv/ui_config.yml"); }
  std::string VaultFile() const { return dir_.Join("vault/.tolv/ui_config.yml"); }

  HttpReply Post(const std::string& path, const std::string& body,
                 const std::vector<std::string>& headers = kJson) {
    return HttpDo(port_, "POST", path, headers, body);
  }

  // Declared before server_, so it is destroyed after it: members go in reverse order, and the
  // process object is gone before the folder it works in.
  TempDir dir_;
  std::unique_ptr<ProgramUnderTest> server_;
  int port_ = 0;
};

// True for a folder as well as a file, and false on any failure of stat, not just for a missing
// path.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST_F(PrefsProgram, FirstPaneSaveCreatesTheGlobalFileWithTheClampedValue) {
  ASSERT_FALSE(Exists(GlobalFile()));
  // An empty body changes nothing and writes nothing.
  HttpReply empty = Post("/api/config/ui", "{}");
  EXPECT_EQ(empty.status, 200) << empty.body;
  EXPECT_FALSE(Exists(GlobalFile()));

  HttpReply saved = Post("/api/config/ui", R"({"panes":{"sidebar":100}})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_NE(saved.body.find(R"("sidebar":180)"), std::string::npos) << saved.body;
  std::string global = ReadFile(GlobalFile());
  // The whole YAML fragment is matched, line end included, so the file must hold the clamped 180
  // and not the 100 that was sent.
  EXPECT_NE(global.find("panes:\n  sidebar: 180\n"), std::string::npos) << global;

  // The merged read takes the pane sizes from the global file now.
  HttpReply read = HttpDo(port_, "GET", "/api/config/ui");
  EXPECT_EQ(read.status, 200);
  EXPECT_NE(read.body.find(R"("sidebar":180)"), std::string::npos) << read.body;
}

TEST_F(PrefsProgram, UnsupportedLocaleAnswers400AndLeavesBothFilesAlone) {
  ASSERT_EQ(Post("/api/config/ui", R"({"appearance":{"theme":"nord"},"graph":{"days":30}})").status,
            200);
  // Snapshots taken after a successful save that touches both files; the refused requests below
  // must leave these texts identical.
  std::string global = ReadFile(GlobalFile()), vault = ReadFile(VaultFile());
  // Guards the comparison: without saved content, two empty reads would match and the test would
  // prove nothing.
  ASSERT_NE(global.find("theme: nord"), std::string::npos) << global;

  // The theme and the days are valid changes, one for each file. If either were written before the
  // locale is checked, a snapshot comparison below would fail.
  HttpReply bad =
      Post("/api/config/ui", R"({"locale":"fr","appearance":{"theme":"dark"},"graph":{"days":9}})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"Unsupported locale"})");
  EXPECT_EQ(ReadFile(GlobalFile()), global);
  EXPECT_EQ(ReadFile(VaultFile()), vault);

  // The setup route must apply the same locale check as the settings route, with the same error
  // text.
  HttpReply setup = Post("/api/setup/locale", R"({"locale":"fr"})");
  EXPECT_EQ(setup.status, 400);
  EXPECT_EQ(setup.body, R"({"error":"Unsupported locale"})");
  EXPECT_EQ(ReadFile(GlobalFile()), global);
}

TEST_F(PrefsProgram, LocaleSwitchKeepsTheOtherGlobalSections) {
  // Puts a section into the global file first, so that a locale switch which rewrote the file from
  // scratch would lose it and fail below.
  ASSERT_EQ(Post("/api/config/ui", R"({"keymap":{"save":"Ctrl+S"}})").status, 200);
  HttpReply r = Post("/api/setup/locale", R"({"locale":"en-US"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"locale":"en-US"})");
  std::string global = ReadFile(GlobalFile());
  EXPECT_NE(global.find("locale: en-US"), std::string::npos) << global;
  EXPECT_NE(global.find("save: Ctrl+S"), std::string::npos) << global;
  // The saved locale now speaks for requests without a language of their own.
  HttpReply bad = Post("/api/config/ui", "[1]");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"({"error":"Invalid request"})");
}

TEST_F(PrefsProgram, ChatLinkToAMissingDocumentIsBlankedInTheReadOnly) {
  // Written straight to disk while the server runs; it becomes the existing target in the second
  // half of the test.
  WriteFile(Vault() + "/personal/post/here.md", "# here\n");
  ASSERT_EQ(Post("/api/config/ui", R"({"chat":{"doc":"personal/post/gone.md"}})").status, 200);
  HttpReply read = HttpDo(port_, "GET", "/api/config/ui");
  EXPECT_NE(read.body.find(R"("doc":"")"), std::string::npos) << read.body;
  // The blank is made while reading; the stored path stays as it was saved.
  EXPECT_NE(ReadFile(VaultFile()).find("doc: personal/post/gone.md"), std::string::npos);

  ASSERT_EQ(Post("/api/config/ui", R"({"chat":{"doc":"personal/post/here.md"}})").status, 200);
  read = HttpDo(port_, "GET", "/api/config/ui");
  EXPECT_NE(read.body.find(R"("doc":"personal/post/here.md")"), std::string::npos) << read.body;
}

// The global part is written before the vault part and is not rolled back when the latter fails,
// so a 500 here can still mean that some settings were saved.
TEST_F(PrefsProgram, AFailedVaultSaveAnswers500AndKeepsTheSavedGlobalPart) {
  // A folder blocks the write whatever the user's rights, whereas a read-only file would not stop
  // root.
  std::filesystem::create_directories(VaultFile());  // a folder where the file should be
  // Sent without Post because the expected error text is English and the request has to ask for
  // that language itself.
  HttpReply r = HttpDo(port_, "POST", "/api/config/ui",
                       {"Content-Type: application/json", "Accept-Language: en-US"},
                       R"({"panes":{"sidebar":300},"graph":{"days":30}})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"Could not save settings"})");
  EXPECT_NE(ReadFile(GlobalFile()).find("sidebar: 300"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(VaultFile()));
}

TEST_F(PrefsProgram, AnUnreadableGlobalFileStillOwnsItsSections) {
  // The vault file offers a theme on purpose. If a broken global file were treated like an absent
  // one, nord would show up in the merged read.
  WriteFile(VaultFile(), "appearance:\n  theme: nord\n");
  // The bracket is never closed, so the file is there but does not parse as YAML.
  WriteFile(GlobalFile(), "panes: [unclosed\n");
  HttpReply read = HttpDo(port_, "GET", "/api/config/ui");
  EXPECT_NE(read.body.find(R"("theme":"")"), std::string::npos) << read.body;

  // The next global save replaces it, without taking over the vault file's appearance.
  ASSERT_EQ(Post("/api/config/ui", R"({"panes":{"sidebar":200}})").status, 200);
  std::string global = ReadFile(GlobalFile());
  EXPECT_NE(global.find("sidebar: 200"), std::string::npos) << global;
  EXPECT_EQ(global.find("nord"), std::string::npos) << global;
}

TEST_F(PrefsProgram, CheckpointRefusesMalformedReportsWithABareStatus) {
  // A report the route would take, so each case built from it differs by one fault. The id is
  // spliced between raw string pieces, which supply the JSON quotes around it.
  std::string ok_body = R"({"editor_id":")" + kEditor + R"(","editor_seq":1,"paths":["a.md"]})";
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::string body;
    int status;
  };
  // Wrong or absent content types get 415 even with a good body; the bodies wrong in themselves
  // get 400. For the extra key, substr drops the closing brace so that the key joins the same
  // object, while the second value case appends a whole new object after it.
  const std::vector<Case> cases = {
      {"no content type", {}, ok_body, 415},
      {"text/json", {"Content-Type: text/json"}, ok_body, 415},
      {"sixth key", kJson, ok_body.substr(0, ok_body.size() - 1) + R"(,"extra":1})", 400},
      {"second value", kJson, ok_body + "{}", 400},
      {"not json", kJson, "{", 400},
      {"short id", kJson, R"({"editor_id":")" + std::string(63, 'a') + R"("})", 400},
      {"negative seq", kJson, R"({"editor_id":")" + kEditor + R"(","editor_seq":-1})", 400},
      {"unknown checkpoint key", kJson,
       R"({"editor_id":")" + kEditor + R"(","checkpoints":[{"path":"a.md","x":1}]})", 400},
      {"sticky outside its folder", kJson,
       R"({"editor_id":")" + kEditor +
           R"(","checkpoints":[{"path":"personal/post/x.md","format":"sticky"}]})",
       400},
  };
  for (const auto& tc : cases) {
    HttpReply r = Post("/api/editor-checkpoint", tc.body, tc.headers);
    // Expectations do not stop the loop, so one run reports each failing case by its name.
    EXPECT_EQ(r.status, tc.status) << tc.name << ": " << r.body;
    EXPECT_EQ(r.body, "") << tc.name;
  }
}

TEST_F(PrefsProgram, CheckpointAcceptsAReportOnceAndRefusesItsSequenceAgain) {
  std::string body = R"({"editor_id":")" + kEditor +
                     R"(","editor_seq":7,"paths":["personal/post/a.md"],)"
                     R"("editor_ready":{"personal/post/a.md":"r1"}})";
  // A charset parameter after the media type must not lead to the 415 that other types get.
  std::vector<std::string> charset = {"Content-Type: application/json; charset=utf-8"};
  HttpReply first = Post("/api/editor-checkpoint", body, charset);
  EXPECT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, "[]");
  // The same id with the same sequence 7: a repeat counts as stale, so a number is good for one
  // accepted report.
  HttpReply again = Post("/api/editor-checkpoint", body);
  EXPECT_EQ(again.status, 409);
  EXPECT_NE(again.body.find("sync_editor_report_stale"), std::string::npos) << again.body;

  // Refusals with a reason: a path leaving the vault (400 in paths, 409 as a ready path), an id
  // of 64 characters that are not hexadecimal (the registry's refusal).
  std::string id2(64, 'b'), id3(64, 'c');
  // The new ids keep the sequence check out of the way: kEditor has already used 7, so a report
  // from it with sequence 1 could be refused for that instead of for its path.
  HttpReply bad_path = Post("/api/editor-checkpoint",
                            R"({"editor_id":")" + id2 + R"(","editor_seq":1,"paths":["../x.md"]})");
  EXPECT_EQ(bad_path.status, 400);
  EXPECT_NE(bad_path.body.find("../x.md"), std::string::npos) << bad_path.body;
  HttpReply bad_ready =
      Post("/api/editor-checkpoint",
           R"({"editor_id":")" + id3 + R"(","editor_seq":1,"editor_ready":{"../x.md":"r"}})");
  EXPECT_EQ(bad_ready.status, 409) << bad_ready.body;
  // With 64 characters this id passes the length check that gives the 63-character one a 400, and
  // is turned down later with a 409 and a reason.
  HttpReply not_hex =
      Post("/api/editor-checkpoint", R"({"editor_id":")" + std::string(64, 'z') + R"("})");
  EXPECT_EQ(not_hex.status, 409);
  EXPECT_NE(not_hex.body.find("sync_editor_checkpoint_required"), std::string::npos);
}

// Every route of this area with bodies of the wrong shape: always a 4xx, never a 500 or a
// crash, and the server still answers afterwards.
TEST_F(PrefsProgram, BadBodiesGetA4xxOnEveryRoute) {
  const std::string kUi = "/api/config/ui", kLocale = "/api/setup/locale",
                    kCheckpoint = "/api/editor-checkpoint";
  // Bodies that no route of this area accepts.
  const std::vector<std::string> for_all = {"", "{", "null", "[]", R"("text")", R"({"locale":5})"};
  // Bodies that parse as JSON but carry a wrong type, value or key for the one route they are
  // paired with.
  const std::vector<std::pair<std::string, std::string>> specific = {
      {kUi, R"({"panes":{"sidebar":"wide"}})"},
      {kUi, R"({"panes":{"sidebar":1.5}})"},
      {kUi, R"({"panes":[1]})"},
      {kUi, R"({"graph":{"hidden":"ref"}})"},
      {kUi, R"({"keymap":{"a":1}})"},
      {kUi, R"({"chat":{"conversation_id":1e300}})"},
      {kUi, R"({"doc_folds":{"path":"a.md","folded":["x"]}})"},
      {kUi, R"({"sticky":{"lists":[1]}})"},
      {kUi, R"({"layout":{}})"},
      {kUi, R"({"appearance":{"locate_on_select":"yes"}})"},
      {kLocale, R"({"locale":"en-us"})"},
      {kLocale, R"({"locale":["en-US"]})"},
      {kCheckpoint, R"({"editor_id":5})"},
      {kCheckpoint, R"({"paths":"a.md"})"},
      {kCheckpoint, R"({"editor_ready":[]})"},
      {kCheckpoint, R"({"checkpoints":[1]})"},
      {kCheckpoint, R"({"editor_id":")" + kEditor + R"(","editor_seq":1.5})"},
  };
  std::vector<std::pair<std::string, std::string>> cases = specific;
  // Six shared bodies on three routes add 18 cases to the 17 specific ones, 35 in all.
  for (const auto& route : {kUi, kLocale, kCheckpoint})
    for (const auto& body : for_all) cases.emplace_back(route, body);
  for (const auto& [route, body] : cases) {
    HttpReply r = Post(route, body);
    EXPECT_GE(r.status, 400) << route << " " << body;
    EXPECT_LT(r.status, 500) << route << " " << body << ": " << r.body;
    // Checkpoint refusals may have no body; where there is one, it must look like a JSON object
    // and not plain text or an HTML page.
    if (!r.body.empty()) {
      EXPECT_EQ(r.body.front(), '{') << route << " " << body;
    }
  }
  // Asked after the last bad body, so an answer shows that the process outlived them all.
  EXPECT_EQ(HttpDo(port_, "GET", "/api/health").status, 200);
  // None of the refused bodies may have created the global file, not even in part.
  EXPECT_FALSE(Exists(GlobalFile()));
}

}  // namespace
}  // namespace tolv::testing
