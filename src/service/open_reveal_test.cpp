/*
 * Runs the open and reveal functions against a fake opener and inspects what it was started with.
 * The fixture puts a script named xdg-open first in PATH; each start leaves one file in calls_,
 * holding one argument per line. OnlyCall waits for that file, returns its arguments and deletes
 * it, so a test can make several calls in turn. Refusal tests instead expect the folder to stay
 * empty. The reveal rules for whole vaults are mostly tested through ResolveVaultRevealDirectory,
 * without a start.
 */
#include "service/open_reveal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/vault_reveal_dir.h"
#include "tests/support/config_home.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"
#include "vault/recent_vaults.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::ScopedEnv;
using testing::WriteFile;

// A vault with a fake opener first in PATH that records each call's arguments, and no
// session bus, so reveals fall back to the opener.
class OpenRevealTest : public testing::ConfigHomeTest<> {
 protected:
  void SetUp() override {
    fs::create_directories(root_ + "/.tolv");
    fs::create_directories(calls_);
    // The script writes to a dot-file named after its process id and then renames it. The rename
    // makes the record appear whole, so a reader that skips dot-files never sees half an argument
    // list.
    WriteFile(tmp.Join("bin/xdg-open"),
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OPENER_CALLS/.$$\"\n"
              "mv \"$OPENER_CALLS/.$$\" \"$OPENER_CALLS/$$\"\n");
    // Without the execute bit the search through PATH could not start the script.
    fs::permissions(tmp.Join("bin/xdg-open"), fs::perms::owner_all);
    vault::SetupVault(root_);
  }
  void TearDown() override { vault::ClearVault(); }

  // The arguments of the one call the opener got (waits for it).
  std::vector<std::string> OnlyCall() {
    // The launch returns while the script may still be running, so its record has to be waited
    // for.
    EXPECT_TRUE(Eventually([&] { return Calls() >= 1; }));
    EXPECT_EQ(Calls(), 1);
    for (const auto& e : fs::directory_iterator(calls_)) {
      if (e.path().filename().string().starts_with(".")) continue;
      std::vector<std::string> args;
      std::string text = testing::ReadFile(e.path().string()), line;
      // Splits at newlines only, so an argument with spaces stays one entry and a wrongly split
      // path would show up as several.
      for (char ch : text) {
        if (ch == '\n') {
          args.push_back(line);
          line.clear();
        } else {
          line += ch;
        }
      }
      // Resets the count for the next call in the same test; without it the check for exactly one
      // call would fail there.
      fs::remove(e.path());
      return args;
    }
    return {};
  }
  int Calls() const {
    int n = 0;
    // Adds 1 for a finished record and 0 for a dot-file still being written.
    for (const auto& e : fs::directory_iterator(calls_))
      n += !e.path().filename().string().starts_with(".");
    return n;
  }
  std::string Attachment(const std::string& rel) const {
    return root_ + "/personal/attachments/" + rel;
  }

  std::string root_ = tmp.Join("vault");
  std::string calls_ = tmp.Join("calls");
  // Members are initialized in the order of declaration, and this one has to stay above path_: it
  // reads the PATH of the test run before path_ replaces it. The old folders are kept because the
  // script itself needs mv.
  std::string search_ = tmp.Join("bin") + ":" + (getenv("PATH") ? getenv("PATH") : "");
  ScopedEnv path_{"PATH", search_.c_str()};
  // The script finds its output folder through this variable, which it inherits from the test
  // process.
  ScopedEnv record_{"OPENER_CALLS", calls_.c_str()};
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", nullptr};
  // A bus client may look for a socket in the runtime folder when no address is set, so this
  // points to a folder without one.
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", tmp.path().c_str()};
};

TEST_F(OpenRevealTest, EveryFormOfAReferenceOpensTheSameFileAsOneArgument) {
  WriteFile(Attachment("2024/a report.pdf"), "%PDF");
  // The fourth form loses both prefixes. The fifth is cleaned as text: "x" does not exist, yet
  // "2024/./x/../a report.pdf" comes out as "2024/a report.pdf".
  for (const char* ref :
       {"/attachments/2024/a report.pdf", "attachments/2024/a report.pdf", "2024/a report.pdf",
        "/attachments/attachments/2024/a report.pdf", "2024/./x/../a report.pdf"}) {
    Status st = OpenAttachment(ref);
    ASSERT_TRUE(st) << ref << ": " << st.error().message();
    EXPECT_EQ(OnlyCall(), std::vector<std::string>{Attachment("2024/a report.pdf")}) << ref;
  }
  fs::create_directories(Attachment("files/2024"));
  ASSERT_TRUE(OpenAttachment("files/2024"));  // a plain folder opens in the file manager
  EXPECT_EQ(OnlyCall(), std::vector<std::string>{Attachment("files/2024")});
}

TEST_F(OpenRevealTest, ProgramsLinksAndBadPathsAreRefusedWithoutStartingAnything) {
  const std::string security = "出于安全考虑，不支持直接打开该类型文件";
  // The upper-case ending is refused only because extensions are lower-cased before they are
  // compared.
  WriteFile(Attachment("files/2024/run.SH"), "echo hi");
  WriteFile(Attachment("x.desktop"), "[Desktop Entry]");
  WriteFile(Attachment("Tool.AppImage"), "ELF");
  WriteFile(Attachment("notes.txt.PY"), "print()");
  // Has no extension, so the execute bit set below is the only ground for refusing it.
  WriteFile(Attachment("plain-program"), "#!/bin/sh");
  fs::permissions(Attachment("plain-program"), fs::perms::owner_all);
  fs::create_directories(Attachment("a.app"));
  WriteFile(tmp.Join("outside.pdf"), "%PDF");
  // The two links take different branches: this one is the last part of its path, while the next
  // stands in the middle of "linked/outside.pdf".
  fs::create_symlink(tmp.Join("outside.pdf"), Attachment("link.pdf"));
  fs::create_directory_symlink(tmp.path(), Attachment("linked"));
  struct Case {
    const char* ref;
    std::string error;
  };
  // A path error repeats the reference as given, while the missing-file error shows the cleaned
  // path: "2024//gone.pdf" is reported as "2024/gone.pdf".
  const Case cases[] = {
      {"files/2024/run.SH", security},
      {"/attachments/x.desktop", security},
      {"Tool.AppImage", security},
      {"notes.txt.PY", security},
      {"plain-program", security},
      {"a.app", security},
      {"link.pdf", security},
      {"linked/outside.pdf", security},
      {"../../.tolv/tolv.db", "非法路径: ../../.tolv/tolv.db"},
      {"", "非法路径: "},
      {"2024/missing.pdf", "附件不存在: 2024/missing.pdf"},
      {"/attachments/2024//gone.pdf", "附件不存在: 2024/gone.pdf"},
  };
  for (const Case& c : cases) {
    Status st = OpenAttachment(c.ref);
    ASSERT_FALSE(st) << c.ref;
    EXPECT_EQ(st.error().message(), c.error) << c.ref;
  }
  // One count covers all the rows above, as none of them may reach the opener.
  EXPECT_EQ(Calls(), 0);
}

TEST_F(OpenRevealTest, AnOpenerThatCannotStartIsAFailureNotASuccess) {
  WriteFile(Attachment("a.pdf"), "%PDF");
  // Names a folder that is never created, so no xdg-open is found. The attachment itself exists,
  // which leaves the launch as the only step that can fail.
  ScopedEnv no_opener("PATH", tmp.Join("empty").c_str());
  Status st = OpenAttachment("a.pdf");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("打开文件失败: ")) << st.error().message();
  EXPECT_TRUE(Is(st.error(), base::kErrNotExist));  // the start error stays reachable
  // An empty path stands for the open vault, so this gets past resolving and fails in the same
  // launch step, with the reveal wording.
  Status reveal = RevealVaultDirectory("");
  ASSERT_FALSE(reveal);
  EXPECT_TRUE(reveal.error().message().starts_with("启动文件管理器失败: "));
}

TEST_F(OpenRevealTest, RevealWithoutAFileManagerOpensTheParentFolder) {
  WriteFile(root_ + "/personal/post/notes/a.md", "# a");
  ASSERT_TRUE(RevealInFileManager("personal/post/notes/a.md"));
  EXPECT_EQ(OnlyCall(), std::vector<std::string>{root_ + "/personal/post/notes"});
  // Backslashes are taken as separators. The target is a folder this time, and its parent is
  // opened, not the folder itself.
  ASSERT_TRUE(RevealInFileManager("personal\\post\\notes"));
  EXPECT_EQ(OnlyCall(), std::vector<std::string>{root_ + "/personal/post"});

  struct Case {
    const char* rel;
    std::string error;
  };
  // The first row passes the path check and fails at the lookup. The others are stopped by the
  // check itself, so they give the path error whether or not the target exists.
  const Case cases[] = {
      {"personal/post/none.md", "文件不存在: personal/post/none.md"},
      {"../elsewhere", "非法路径: ../elsewhere"},
      {".tolv/tolv.db", "非法路径: .tolv/tolv.db"},
      {".trash", "非法路径: .trash"},
      {"/etc/passwd", "非法路径: /etc/passwd"},
  };
  for (const Case& c : cases) {
    Status st = RevealInFileManager(c.rel);
    ASSERT_FALSE(st) << c.rel;
    EXPECT_EQ(st.error().message(), c.error) << c.rel;
  }
  EXPECT_EQ(Calls(), 0);
}

TEST_F(OpenRevealTest, OnlyTheOpenVaultAndRegisteredRealFoldersMayBeRevealed) {
  std::string other = tmp.Join("other");
  std::string linked = tmp.Join("linked");
  std::string file = tmp.Join("file");
  fs::create_directories(other);
  fs::create_directory_symlink(other, linked);
  WriteFile(file, "x");
  // The link, the plain file and the missing folder are registered on purpose: their refusals then
  // come from what is on disk and not from the registration check. The first entry has a trailing
  // slash, which must not keep it from matching.
  ASSERT_TRUE(vault::SaveRecentVaults({{.path = other + "/", .last_opened = "", .name = ""},
                                       {.path = linked, .last_opened = "", .name = ""},
                                       {.path = file, .last_opened = "", .name = ""},
                                       {.path = tmp.Join("gone"), .last_opened = "", .name = ""}}));
  struct Case {
    std::string path;
    std::string want;  // the folder, or the error text
    bool ok;
  };
  // Accepted rows expect the cleaned folder: "x/../other/" gives "other" without its slash,
  // although "x" was never created.
  const std::vector<Case> cases = {
      {"", root_, true},
      {root_ + "/", root_, true},
      {other, other, true},
      {tmp.Join("x/../other/"), other, true},
      {"relative/vault", "仓库目录必须是绝对路径", false},
      {tmp.Join("unregistered"), "只能打开已登记的仓库目录", false},
      {linked, "仓库位置必须是目录，不能是链接", false},
      {file, "仓库位置必须是目录，不能是链接", false},
  };
  for (const Case& c : cases) {
    auto dir = ResolveVaultRevealDirectory(c.path);
    if (c.ok) {
      ASSERT_TRUE(dir) << c.path << ": " << dir.error().message();
      EXPECT_EQ(*dir, c.want) << c.path;
    } else {
      ASSERT_FALSE(dir) << c.path;
      EXPECT_EQ(dir.error().message(), c.want) << c.path;
    }
  }
  // Checked by kind and not by text, since a registered but missing folder must stay recognizable
  // as not existing.
  EXPECT_TRUE(Is(ResolveVaultRevealDirectory(tmp.Join("gone")).error(), base::kErrNotExist));

  ASSERT_TRUE(RevealVaultDirectory(other + "/"));
  EXPECT_EQ(OnlyCall(), std::vector<std::string>{other});
  // With no vault open, the empty path has nothing to stand for and becomes an error.
  vault::ClearVault();
  EXPECT_EQ(ResolveVaultRevealDirectory("").error().message(), "尚未打开任何仓库");
  EXPECT_TRUE(ResolveVaultRevealDirectory(other));  // registered folders need no open vault
}

}  // namespace
}  // namespace tolv::service
