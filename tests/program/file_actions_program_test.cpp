// `tolv server` asked to open attachments, reveal files and vault folders and list the move
// targets, with a recording stand-in for the desktop opener first in PATH and no session bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/http_client.h"
#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One server and one set of folders serve the whole suite, and the tests drive it over HTTP.
// Opener launches are observed through files: a script named xdg-open drops one file per call into
// a folder, and the helpers read and delete those files. Because that folder is shared, a test has
// to collect each launch it causes, or the next test would find it. Refusals are checked by their
// reply and then by a harmless reveal that must be the only launch seen.
class FileActionsProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const TempDir& d = *dir_;
    WriteFile(d.Join("vault/personal/post/a.md"), "# A\n");
    WriteFile(d.Join("vault/personal/attachments/2024/a b.pdf"), "%PDF-1.4\n");
    // The upper-case extension checks that the refusal of scripts does not depend on letter case.
    WriteFile(d.Join("vault/personal/attachments/files/2024/run.SH"), "echo hi\n");
    WriteFile(d.Join("vault/personal/attachments/x.desktop"), "[Desktop Entry]\n");
    WriteFile(d.Join("vault/personal/attachments/tool"), "#!/bin/sh\n");
    // With no extension to go by, the executable bit is what sets this file apart from a plain
    // attachment.
    fs::permissions(d.Join("vault/personal/attachments/tool"), fs::perms::owner_all);
    WriteFile(d.Join("other/personal/post/sub/n.md"), "# N\n");
    WriteFile(d.Join("busy/personal/post/m.md"), "# M\n");
    // The lock test opens a file in this folder with O_CREAT, which creates the file but not its
    // folder.
    fs::create_directories(d.Join("busy/.tolv"));
    // Written before the server starts, so both vaults are registered from its first request on.
    // "busy" has an empty name on purpose: the move targets must then show its folder name.
    WriteFile(d.Join("cfg/tolv/vaults.json"),
              json::array({{{"path", d.Join("other")}, {"last_opened", ""}, {"name", "Other"}},
                           {{"path", d.Join("busy")}, {"last_opened", ""}, {"name", ""}}})
                  .dump());
    // The stand-in opener: each call leaves one file with its arguments, one per line.
    WriteFile(d.Join("bin/xdg-open"),
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OPENER_CALLS/.$$\"\n"
              "mv \"$OPENER_CALLS/.$$\" \"$OPENER_CALLS/$$\"\n");
    fs::permissions(d.Join("bin/xdg-open"), fs::perms::owner_all);
    fs::create_directories(d.Join("calls"));
    fs::create_directories(d.Join("run"));
    fs::create_directories(d.Join("work"));
    std::string path = d.Join("bin") + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    server_ =
        new ProgramUnderTest(TolvBinary(), {"server", "--vault", d.Join("vault"), "--port", "0"},
                             {{"TOLV_CONFIG_HOME", d.Join("cfg")},
                              {"HOME", d.Join("home")},
                              {"XDG_CONFIG_HOME", d.Join("home/.config")},
                              {"XDG_CACHE_HOME", d.Join("home/.cache")},
                              {"XDG_RUNTIME_DIR", d.Join("run")},
                              {"DBUS_SESSION_BUS_ADDRESS", ""},
                              {"LANG", "C.UTF-8"},
                              {"TOLV_VAULT", ""},
                              {"PATH", path},
                              {"OPENER_CALLS", d.Join("calls")}},
                             d.Join("work"));
    port_ = server_->WaitForServingPort();
  }
  static void TearDownTestSuite() {
    // The server goes before the folder that holds its vaults, configuration and log.
    delete server_;
    delete dir_;
  }
  // The port is checked here and not in the suite set-up so that each test fails with the server's
  // error output and skips its body.
  void SetUp() override { ASSERT_GT(port_, 0) << server_->Stderr(); }

  static std::string Join(const std::string& rel) { return dir_->Join(rel); }

  struct Reply {
    int status;
    json body;
  };
  // The default language is Chinese, so tests that pass no language expect Chinese messages.
  static Reply Call(const std::string& method, const std::string& target,
                    const std::string& body = "", const std::string& lang = "zh-CN") {
    std::vector<std::string> headers = {"Accept-Language: " + lang};
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    HttpReply r = HttpDo(port_, method, target, headers, body);
    // With exceptions turned off, a reply that is not JSON becomes a discarded value, and the
    // comparison in the test fails instead of the parse throwing.
    return {r.status, json::parse(r.body, nullptr, false)};
  }

  // The arguments of every call the opener got since the last look, oldest first.
  static std::vector<std::vector<std::string>> TakeCalls() {
    std::vector<std::vector<std::string>> calls;
    for (const auto& e : fs::directory_iterator(Join("calls"))) {
      // Dot names are calls the script is still writing; they are picked up by a later look, after
      // the rename.
      if (e.path().filename().string().starts_with(".")) continue;
      std::vector<std::string> args;
      std::string text = ReadFile(e.path().string()), line;
      for (char ch : text) {
        if (ch != '\n') {
          line += ch;
          continue;
        }
        // An argument counts only once its newline is reached, which the script prints after each
        // one. Spaces do not split, so "a b.pdf" stays one argument.
        args.push_back(line);
        line.clear();
      }
      calls.push_back(args);
      // Removing the file is what makes the next look return new calls only.
      fs::remove(e.path());
    }
    return calls;
  }
  // Waits for exactly one call and returns its arguments.
  static std::vector<std::string> OneCall() {
    std::vector<std::vector<std::string>> calls;
    // Polling stops at the first look that finds something. Two calls found together fail the size
    // check below, while one that arrives later stays in the folder for the next look.
    EXPECT_TRUE(Eventually([&] {
      auto more = TakeCalls();
      calls.insert(calls.end(), more.begin(), more.end());
      return !calls.empty();
    }));
    EXPECT_EQ(calls.size(), 1u);
    // After a timeout the list is empty, so front() must not be reached; the caller gets no
    // arguments and its comparison fails too.
    return calls.empty() ? std::vector<std::string>{} : calls.front();
  }

  // Proves that the requests before it started nothing: a reveal of the vault folder is then
  // the only call the opener sees, although a stray earlier start would have arrived first.
  static void ExpectNothingStartedBefore() {
    // A failed ASSERT leaves only this helper, not the calling test, so it is best called as a
    // test's last check on launches.
    ASSERT_EQ(Call("POST", "/api/vault/reveal").status, 200);
    EXPECT_EQ(OneCall(), std::vector<std::string>{Join("vault")});
  }

  static inline TempDir* dir_ = nullptr;
  static inline ProgramUnderTest* server_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(FileActionsProgram, AnAttachmentOpensWithTheOpenerGivenItsAbsolutePath) {
  Reply r = Call("POST", "/api/open-file", R"({"href": "/attachments/2024/a b.pdf"})");
  EXPECT_EQ(r.status, 200) << r.body;
  // The inner pair of a string and a value makes nlohmann build an object, here {"message":
  // "..."}, so extra fields in the reply would fail the comparison.
  EXPECT_EQ(r.body, json({{"message", "已用默认程序打开"}}));
  EXPECT_EQ(OneCall(), std::vector<std::string>{Join("vault/personal/attachments/2024/a b.pdf")});
}

TEST_F(FileActionsProgram, RefusedAttachmentsStartNothing) {
  struct Case {
    std::string body;
    std::string lang;
    int status;
    std::string error;
  };
  const std::string security_en =
      "Direct opening of this type of file is not supported for security reasons";
  // Status 400 stands for a body without a usable href: empty, absent or not a string. A
  // well-formed href that is refused gives 500. The "../../.tolv/tolv.db" case climbs from
  // personal/attachments to the vault root, so it is refused although it stays inside the vault.
  const Case cases[] = {
      {R"({"href": "files/2024/run.SH"})", "en-US", 500, security_en},
      {R"({"href": "attachments/x.desktop"})", "en-US", 500, security_en},
      {R"({"href": "tool"})", "zh-CN", 500, "出于安全考虑，不支持直接打开该类型文件"},
      {R"({"href": "../../.tolv/tolv.db"})", "en-US", 500, "Illegal path: ../../.tolv/tolv.db"},
      {R"({"href": "2024/gone.pdf"})", "en-US", 500, "Annexes do not exist: 2024/gone.pdf"},
      {R"({"href": ""})", "en-US", 400, "Please provide an attachment path"},
      {R"({})", "zh-CN", 400, "请提供附件路径"},
      {R"({"href": 7})", "en-US", 400, "Please provide an attachment path"},
  };
  // EXPECT keeps the loop going after a mismatch, and the printed body tells which case failed.
  for (const Case& c : cases) {
    Reply r = Call("POST", "/api/open-file", c.body, c.lang);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, json({{"error", c.error}})) << c.body;
  }
  ExpectNothingStartedBefore();
}

TEST_F(FileActionsProgram, RevealFallsBackToOpeningTheParentFolderWithoutAFileManager) {
  Reply r = Call("POST", "/api/reveal", R"({"path": "personal/post/a.md"})");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, json({{"message", "已在系统文件管理器中显示"}}));
  // The launch is collected before the next request, so the two reveals cannot be mixed up. A note
  // opens its parent folder, while the vault reveal below opens the vault folder itself.
  EXPECT_EQ(OneCall(), std::vector<std::string>{Join("vault/personal/post")});

  r = Call("POST", "/api/vault/reveal");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, json({{"message", "已在系统文件管理器中打开仓库目录"}}));
  EXPECT_EQ(OneCall(), std::vector<std::string>{Join("vault")});
}

TEST_F(FileActionsProgram, RevealRefusesBadAndHiddenPaths) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // Two statuses share the text "Illegal path": hidden top-level folders give 400, and a path
  // leading out of the vault gives 500 like a missing file. A body that is not JSON is answered
  // the same way as one without a path.
  const Case cases[] = {
      {R"({"path": ".tolv/tolv.db"})", 400, "Illegal path: .tolv/tolv.db"},
      {R"({"path": ".versions/personal/post/a.md/index.json"})", 400,
       "Illegal path: .versions/personal/post/a.md/index.json"},
      {R"({"path": ".sync-recovery"})", 400, "Illegal path: .sync-recovery"},
      {R"({"path": "../outside"})", 500, "Illegal path: ../outside"},
      {R"({"path": "personal/post/none.md"})", 500, "File does not exist: personal/post/none.md"},
      {R"({})", 400, "Please provide the document path"},
      {"not json", 400, "Please provide the document path"},
  };
  for (const Case& c : cases) {
    Reply r = Call("POST", "/api/reveal", c.body, "en-US");
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, json({{"error", c.error}})) << c.body;
  }
  ExpectNothingStartedBefore();
}

TEST_F(FileActionsProgram, OnlyRegisteredVaultFoldersAreRevealedFromSetup) {
  // The request adds a trailing slash that the registered path lacks. It must still match, and the
  // opener must get the path without the slash.
  Reply r = Call("POST", "/api/setup/reveal", json({{"path", Join("other") + "/"}}).dump());
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, json({{"message", "已在系统文件管理器中打开仓库目录"}}));
  EXPECT_EQ(OneCall(), std::vector<std::string>{Join("other")});

  struct Case {
    std::string body;
    std::string error;
  };
  // Each message marks a different stage: an absolute path that is not registered, a relative
  // path, and a value that is blank or not a string.
  const Case cases[] = {
      {json({{"path", Join("home")}}).dump(), "Only registered vault directories can be opened"},
      {R"({"path": "relative/vault"})", "Vault directory must be absolute"},
      {R"({"path": "   "})", "Invalid vault directory request"},
      {R"({"path": ["x"]})", "Invalid vault directory request"},
  };
  for (const Case& c : cases) {
    r = Call("POST", "/api/setup/reveal", c.body, "en-US");
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, json({{"error", c.error}})) << c.body;
  }
  ExpectNothingStartedBefore();
  EXPECT_NE(ReadFile(Join("cfg/tolv/logs/tolv.log"))
                .find("[reveal] unregistered vault directory rejected"),
            std::string::npos);
}

TEST_F(FileActionsProgram, MoveTargetsListEveryRegisteredVaultWithItsAvailability) {
  // Another process holds the lock of "busy", as a window showing it would.
  int fd = open(Join("busy/.tolv/tolv.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // The lock belongs to this test process, so the server sees it as taken by someone else. LOCK_NB
  // makes the test fail at once instead of hanging if the lock is already held.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);

  Reply r = Call("GET", "/api/move/targets");
  ASSERT_EQ(r.status, 200) << r.body;
  // Array order counts in the comparison: the served vault comes first, then the others as listed
  // in vaults.json. Only an unavailable vault carries a reason.
  json want = json::array({
      {{"path", Join("vault")}, {"name", "vault"}, {"current", true}, {"available", true}},
      {{"path", Join("other")}, {"name", "Other"}, {"current", false}, {"available", true}},
      {{"path", Join("busy")},
       {"name", "busy"},
       {"current", false},
       {"available", false},
       {"reason", "仓库正在其他窗口中使用"}},
  });
  EXPECT_EQ(r.body, json({{"vaults", want}})) << r.body.dump(2);

  r = Call("GET", "/api/move/tree?vault=" + Join("other"));
  ASSERT_EQ(r.status, 200) << r.body;
  // The tree starts below personal/post, so "sub" is at the top, yet its paths are still relative
  // to the vault root.
  EXPECT_EQ(r.body, json::parse(R"({"tree": [{"name": "sub", "path": "personal/post/sub",
      "type": "dir", "children": [{"name": "n.md", "path": "personal/post/sub/n.md",
      "type": "file"}]}]})"));

  r = Call("GET", "/api/move/tree?vault=" + Join("busy"), "", "en-US");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, json({{"error", "The vault is open in another window"}}));
  r = Call("GET", "/api/move/tree?vault=" + Join("home"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, json({{"error", "请选择已登记的本地仓库"}}));
  // This is the only descriptor holding the lock, so closing it frees the vault. The same request
  // then succeeds, which shows that the server checks the lock anew and does not remember the
  // earlier refusal.
  close(fd);
  r = Call("GET", "/api/move/tree?vault=" + Join("busy"));
  EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace
}  // namespace tolv::testing
