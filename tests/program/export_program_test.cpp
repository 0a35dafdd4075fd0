// The clean export through the running server: the streamed zip, its download headers, what it
// leaves out, and that a refused export leaves no archive behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/http_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder, seeded vault and server process, so what one test does to
// the vault cannot reach the other. SetUp writes the vault, starts the server on it and waits for
// its port; the tests then post JSON to the export endpoint and judge the reply. The server's
// temporary folder lies inside the scratch folder, which lets the tests look for leftover archives
// on disk.
class ExportProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(scratch_.Join("tmp"));
    fs::create_directories(scratch_.Join("work"));
    vault_ = scratch_.Join("My: Notes");
    // Half of these entries must reach the zip and half must not. The kept ones include the dot
    // names .a.md.tags.json and system/.state, so an export that dropped every hidden file would
    // fail.
    for (const auto& [rel, data] : std::vector<std::pair<std::string, std::string>>{
             {"personal/post/a.md", "# A\n"},
             {"personal/post/.a.md.tags.json", "[\"t\"]\n"},
             {"personal/post/.sync-conflict-a.md", "x"},
             {"personal/attachments/a.png", "png"},
             {"system/.state/favorites.json", "{}\n"},
             {".trash/1_old.md", "old"},
             {".sync-recovery/r.md", "r"},
             {".sync-intents/i.json", "{}"}}) {
      WriteFile(vault_ + "/" + rel, data);
    }
    // Port 0 lets the system pick a free port, which is read back below. TMPDIR must stay the
    // folder that LeftArchives scans, or an empty result there would prove nothing.
    server_ = std::make_unique<ProgramUnderTest>(
        TolvBinary(), std::vector<std::string>{"server", "--vault", vault_, "--port", "0"},
        std::map<std::string, std::string>{{"TOLV_CONFIG_HOME", scratch_.Join("cfg")},
                                           {"HOME", scratch_.Join("home")},
                                           {"XDG_CONFIG_HOME", scratch_.Join("home/.config")},
                                           {"XDG_CACHE_HOME", scratch_.Join("home/.cache")},
                                           {"TMPDIR", scratch_.Join("tmp")},
                                           {"LANG", "C.UTF-8"},
                                           {"LC_ALL", ""},
                                           {"TOLV_VAULT", ""}},
        scratch_.Join("work"));
    port_ = server_->WaitForServingPort();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no request goes to port 0.
    ASSERT_GT(port_, 0) << server_->Stdout() << server_->Stderr();
  }

  HttpReply Export(const std::string& body) {
    return HttpDo(port_, "POST", "/api/setup/export-clean",
                  {"Content-Type: application/json", "Accept-Language: en-US"}, body);
  }
  std::string PathBody(const std::string& path) {
    std::string escaped;
    // Only quotes and backslashes are escaped, so a"b is sent as a\"b; a path with control
    // characters would give invalid JSON.
    for (char c : path) {
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    return "{\"path\": \"" + escaped + "\"}";
  }
  // Archives the server left in its temporary folder.
  std::vector<std::string> LeftArchives() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(scratch_.Join("tmp")))
      if (e.path().filename().string().starts_with("tolv-clean-")) out.push_back(e.path());
    return out;
  }

  // Declared before server_ and so destroyed after it: the server object is gone before the folder
  // it works in.
  TempDir scratch_;
  std::string vault_;
  std::unique_ptr<ProgramUnderTest> server_;
  int port_ = 0;
};

TEST_F(ExportProgramTest, StreamsACleanZipNamedAfterTheVault) {
  HttpReply r = Export(PathBody(vault_));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/zip");
  EXPECT_EQ(r.Header("Cache-Control"), "no-store");
  // The colon in "My: Notes" becomes an underscore in the download name, while the space stays.
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"My_ Notes-clean.zip\"");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));

  const std::string zip = scratch_.Join("export.zip");
  // The temporary stream closes at the end of this statement, so the file is complete before unzip
  // reads it.
  std::ofstream(zip, std::ios::binary) << r.body;
  ProcessResult test = RunProcess({"unzip", "-t", zip});
  EXPECT_EQ(test.exit_code, 0) << test.output;
  ProcessResult list = RunProcess({"unzip", "-Z1", zip});
  ASSERT_EQ(list.exit_code, 0) << list.output;
  std::istringstream names(list.output);
  std::vector<std::string> entries;
  for (std::string line; std::getline(names, line);) {
    entries.push_back(line);
    EXPECT_FALSE(line.starts_with(".tolv")) << line;
    EXPECT_EQ(line.find(".trash"), std::string::npos) << line;
    // Searched anywhere in the name, since .sync-conflict-a.md sits inside personal/post.
    EXPECT_EQ(line.find(".sync-"), std::string::npos) << line;
  }
  for (const char* want : {"personal/post/a.md", "personal/post/.a.md.tags.json",
                           "personal/attachments/a.png", "system/.state/favorites.json"}) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), want), entries.end()) << want;
  }
  EXPECT_TRUE(LeftArchives().empty());
}

TEST_F(ExportProgramTest, RefusalsAnswerWithoutLeavingAnArchive) {
  EXPECT_EQ(Export("{}").status, 400);
  EXPECT_EQ(Export("{\"path\": \"  \"}").status, 400);

  TempDir stranger;
  HttpReply unregistered = Export(PathBody(stranger.path()));
  EXPECT_EQ(unregistered.status, 400);
  EXPECT_NE(unregistered.body.find("Only registered vault directories can be opened"),
            std::string::npos)
      << unregistered.body;

  // The same request succeeds in the other test, so the added link alone turns the answer into a
  // 500.
  fs::create_symlink("/etc/hostname", vault_ + "/personal/post/link.md");
  HttpReply failed = Export(PathBody(vault_));
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("Export failed."), std::string::npos) << failed.body;
  EXPECT_TRUE(LeftArchives().empty());
}

}  // namespace
}  // namespace tolv::testing
