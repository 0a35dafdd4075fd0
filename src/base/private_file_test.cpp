#include "base/private_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/confined.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "logging/log.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tolv {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

int ModeOf(const std::string& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".private-"))
      out.push_back(e.path().filename().string());
  return out;
}

TEST(WritePrivateFile, CreatesPrivateFoldersAndFile) {
  TempDir dir;
  std::string keep = dir.Join("keep");
  ASSERT_EQ(mkdir(keep.c_str(), 0755), 0);
  chmod(keep.c_str(), 0755);
  std::string target = keep + "/a/b/config.yml";
  ASSERT_TRUE(WritePrivateFile(target, "hello"));
  EXPECT_EQ(ReadFile(target), "hello");
  EXPECT_EQ(ModeOf(target), 0600);
  EXPECT_EQ(ModeOf(keep + "/a"), 0700);
  EXPECT_EQ(ModeOf(keep + "/a/b"), 0700);
  EXPECT_EQ(ModeOf(keep), 0755);
  EXPECT_TRUE(Leftovers(keep + "/a/b").empty());

  // Replacing a wider file tightens it; empty content is a valid file.
  chmod(target.c_str(), 0644);
  ASSERT_TRUE(WritePrivateFile(target, ""));
  EXPECT_EQ(ReadFile(target), "");
  EXPECT_EQ(ModeOf(target), 0600);
  EXPECT_EQ(*ReadPrivateFile(target), "");
  EXPECT_TRUE(Leftovers(keep + "/a/b").empty());
}

TEST(WritePrivateFile, ReplacesSymlinkInsteadOfFollowingIt) {
  TempDir dir;
  std::string outside = dir.Join("outside.txt"), target = dir.Join("conf/target.txt");
  WriteFile(outside, "untouched");
  std::filesystem::create_directories(dir.Join("conf"));
  std::filesystem::create_symlink(outside, target);
  ASSERT_TRUE(WritePrivateFile(target, "new"));
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(ReadFile(outside), "untouched");
  EXPECT_EQ(ModeOf(target), 0600);
  // Links among the folders are followed.
  std::filesystem::create_directory_symlink(dir.Join("conf"), dir.Join("via"));
  ASSERT_TRUE(WritePrivateFile(dir.Join("via/other.txt"), "x"));
  EXPECT_EQ(ReadFile(dir.Join("conf/other.txt")), "x");
}

TEST(WritePrivateFile, FailuresKeepOldContentAndReportOneWarning) {
  TempDir dir;
  // The rename cannot replace a non-empty folder.
  std::string target = dir.Join("occupied");
  WriteFile(target + "/inside", "old");
  log::Capture cap;
  auto st = WritePrivateFile(target, "new");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("replace protected configuration: rename "))
      << st.error().message();
  EXPECT_EQ(ReadFile(target + "/inside"), "old");
  EXPECT_TRUE(Leftovers(dir.path()).empty());
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::kWarn);
  const std::string& m = lines[0].message;
  EXPECT_TRUE(m.starts_with("[storage] atomic snapshot completed (pid=" + std::to_string(getpid()) +
                            ", path_key=" + Sha256Hex(CleanPath(target)).substr(0, 16) +
                            ", bytes=3, phase=replace,"))
      << m;
  EXPECT_TRUE(m.ends_with(", error=" + std::string(std::strerror(ENOTEMPTY)) + ")") ||
              m.ends_with(", error=" + std::string(std::strerror(EISDIR)) + ")"))
      << m;
  // The log never names the file.
  EXPECT_EQ(m.find(dir.path()), std::string::npos) << m;

  // A folder that cannot be created fails before anything is written.
  WriteFile(dir.Join("plain"), "file");
  auto st2 = WritePrivateFile(dir.Join("plain/sub/x"), "y");
  ASSERT_FALSE(st2);
  EXPECT_FALSE(st2.error().message().starts_with("replace protected configuration"));
  ASSERT_EQ(cap.Lines().size(), 2u);
  EXPECT_NE(cap.Lines()[1].message.find("phase=prepare"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.Join("plain")), "file");
}

TEST(WritePrivateFile, SlowWriteLogsDiagnosticFastOneDoesNot) {
  TempDir dir;
  std::string target = dir.Join("slow.json");
  log::Capture cap;
  ASSERT_TRUE(WritePrivateFile(target, "fast"));
  EXPECT_EQ(cap.Lines().size(), 0u);
  SetPrivateFilePhaseHook([](std::string_view phase) {
    if (phase == "replace") std::this_thread::sleep_for(std::chrono::milliseconds(150));
  });
  Status st = WritePrivateFile(target, "slow!");
  SetPrivateFilePhaseHook(nullptr);
  ASSERT_TRUE(st);
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::kWarn);
  EXPECT_NE(lines[0].message.find("bytes=5, phase=replace, sync_ms="), std::string::npos);
  size_t total_at = lines[0].message.find(", total_ms=");
  ASSERT_NE(total_at, std::string::npos) << lines[0].message;
  // The sleep alone lasts 150 ms; a loaded machine may add more.
  EXPECT_GE(std::stoll(lines[0].message.substr(total_at + 11)), 150) << lines[0].message;
  EXPECT_TRUE(lines[0].message.ends_with(", error=<nil>)")) << lines[0].message;
  EXPECT_EQ(ReadFile(target), "slow!");
}

TEST(WritePrivateFile, ConcurrentWritersEachLeaveACompleteFile) {
  TempDir dir;
  std::string target = dir.Join("shared.bin");
  std::vector<std::string> contents;
  for (int i = 0; i < 4; ++i) contents.push_back(std::string(200000, static_cast<char>('a' + i)));
  std::vector<std::jthread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&, i] {
      for (int n = 0; n < 5; ++n) EXPECT_TRUE(WritePrivateFile(target, contents[i]));
    });
  writers.clear();
  EXPECT_NE(std::find(contents.begin(), contents.end(), ReadFile(target)), contents.end());
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST(RetryFileReplace, RunsTheStepExactlyOnce) {
  int calls = 0;
  Status st = RetryFileReplace([&]() -> Status {
    ++calls;
    return Failf("busy");
  });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "busy");
}

TEST(ReadPrivateFile, ReadsWholeFileOrReportsMissing) {
  TempDir dir;
  std::string big(300000, 'z');
  big[123456] = '\0';
  ASSERT_TRUE(WritePrivateFile(dir.Join("big"), big));
  EXPECT_EQ(*ReadPrivateFile(dir.Join("big")), big);
  auto missing = ReadPrivateFile(dir.Join("none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), kErrNotExist));
  // A FIFO or a folder at the path is refused at once instead of blocking the reader.
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadPrivateFile(dir.Join("fifo")));
  EXPECT_FALSE(ReadPrivateFile(dir.path()));
}

// --- Beneath a confined folder: nothing on the way may be a link, even one swapped in. ---

// Escapes carry their own text rather than the errno's ("cross-device link").
void ExpectErrno(const Error& e, int errnum, std::string_view rel) {
  if (errnum == EXDEV) {
    EXPECT_NE(e.message().find("path escapes from parent"), std::string::npos) << rel;
  } else {
    EXPECT_EQ(ErrnoOf(e), errnum) << rel << ": " << e.message();
  }
}

TEST(WritePrivateFileBeneath, CreatesFoldersWithTheGivenModeAndRefusesLinksOnTheWay) {
  TempDir dir;
  auto root = *platform::ConfinedDir::Open(dir.path());
  ASSERT_TRUE(WritePrivateFile(root, "a/b/doc.md", "one", {.dir_mode = 0755}));
  EXPECT_EQ(ReadFile(dir.Join("a/b/doc.md")), "one");
  EXPECT_EQ(ModeOf(dir.Join("a/b/doc.md")), 0600);
  EXPECT_EQ(ModeOf(dir.Join("a/b")), 0755);
  ASSERT_TRUE(WritePrivateFile(root, "a/b/doc.md", "two"));
  EXPECT_EQ(ReadFile(dir.Join("a/b/doc.md")), "two");
  EXPECT_TRUE(Leftovers(dir.Join("a/b")).empty());

  TempDir outside;
  WriteFile(outside.Join("doc.md"), "outside");
  std::filesystem::create_directory_symlink(outside.path(), dir.Join("a/ln"));
  struct Case {
    const char* rel;
    int errnum;
  } cases[] = {
      {"a/ln/doc.md", ELOOP},    // a link among the folders
      {"a/ln/new/x.md", ELOOP},  // and one below which folders would be made
      {"../doc.md", EXDEV},      // climbing out
      {"", EINVAL},              // the root itself
  };
  for (const auto& c : cases) {
    auto st = WritePrivateFile(root, c.rel, "bad");
    ASSERT_FALSE(st) << c.rel;
    ExpectErrno(st.error(), c.errnum, c.rel);
  }
  EXPECT_EQ(ReadFile(outside.Join("doc.md")), "outside");
  EXPECT_FALSE(std::filesystem::exists(outside.Join("new")));
  EXPECT_TRUE(Leftovers(outside.path()).empty());

  // A link at the target itself is replaced, never followed.
  std::filesystem::create_symlink(outside.Join("doc.md"), dir.Join("a/b/link.md"));
  ASSERT_TRUE(WritePrivateFile(root, "a/b/link.md", "mine"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.Join("a/b/link.md")));
  EXPECT_EQ(ReadFile(outside.Join("doc.md")), "outside");
}

// The folder is swapped for a link to the outside while the bytes are written: the write
// completes in the folder it opened (now moved aside) and nothing reaches the outside.
TEST(WritePrivateFileBeneath, FolderSwappedForALinkMidWriteStaysInside) {
  TempDir dir, outside;
  auto root = *platform::ConfinedDir::Open(dir.path());
  ASSERT_TRUE(WritePrivateFile(root, "f/doc.md", "old"));
  WriteFile(outside.Join("doc.md"), "outside");
  SetPrivateFilePhaseHook([&](std::string_view phase) {
    if (phase != "write") return;
    std::filesystem::rename(dir.Join("f"), dir.Join("aside"));
    std::filesystem::create_directory_symlink(outside.path(), dir.Join("f"));
  });
  Status st = WritePrivateFile(root, "f/doc.md", "new");
  SetPrivateFilePhaseHook(nullptr);
  ASSERT_TRUE(st);
  EXPECT_EQ(ReadFile(outside.Join("doc.md")), "outside");
  EXPECT_TRUE(Leftovers(outside.path()).empty());
  EXPECT_EQ(ReadFile(dir.Join("aside/doc.md")), "new");
  // The next write sees the link and refuses.
  EXPECT_EQ(ErrnoOf(WritePrivateFile(root, "f/doc.md", "again").error()), ELOOP);
}

TEST(ReadConfinedFile, ReadsRegularFilesOnlyAndNeverThroughALink) {
  TempDir dir, outside;
  auto root = *platform::ConfinedDir::Open(dir.path());
  WriteFile(dir.Join("a/doc.md"), "doc");
  WriteFile(outside.Join("secret"), "secret");
  std::filesystem::create_directory_symlink(outside.path(), dir.Join("a/ln"));
  std::filesystem::create_symlink(outside.Join("secret"), dir.Join("a/file-link"));
  ASSERT_EQ(mkfifo(dir.Join("a/fifo").c_str(), 0600), 0);
  EXPECT_EQ(*ReadConfinedFile(root, "a/doc.md"), "doc");
  struct Case {
    const char* rel;
    int errnum;
  } cases[] = {
      {"a/ln/secret", ELOOP}, {"a/file-link", ELOOP}, {"a/fifo", EINVAL},
      {"a", EISDIR},          {"a/none", ENOENT},     {"../x", EXDEV},
  };
  for (const auto& c : cases) {
    auto r = ReadConfinedFile(root, c.rel);
    ASSERT_FALSE(r) << c.rel;
    ExpectErrno(r.error(), c.errnum, c.rel);
  }
}

// --- Crash safety: a writer killed at any point leaves the old or the new file. ---

constexpr size_t kCrashFileSize = 1 << 20;

// Child body: with TOLV_TEST_PRIVATE_WRITER=<target>, rewrites the target forever, alternating
// two contents; with TOLV_TEST_DIE_PHASE also set, kills itself on entering that phase.
TEST(PrivateFileCrashChild, Writer) {
  const char* target = getenv("TOLV_TEST_PRIVATE_WRITER");
  if (!target) GTEST_SKIP() << "child of the crash tests";
  if (const char* phase = getenv("TOLV_TEST_DIE_PHASE")) {
    std::string want = phase;
    SetPrivateFilePhaseHook([want](std::string_view p) {
      if (p == want) kill(getpid(), SIGKILL);
    });
    (void)WritePrivateFile(target, std::string(kCrashFileSize, 'b'));
    _exit(3);  // not reached: the hook killed us
  }
  for (int i = 0;; ++i)
    (void)WritePrivateFile(target, std::string(kCrashFileSize, i % 2 ? 'a' : 'b'));
}

bool OldOrNew(const std::string& content) {
  return content == std::string(kCrashFileSize, 'a') || content == std::string(kCrashFileSize, 'b');
}

TEST(PrivateFileCrash, KilledInEachPhaseLeavesOldFile) {
  for (const char* phase : {"write", "sync", "close", "replace"}) {
    TempDir dir;
    std::string target = dir.Join("state.json");
    ASSERT_TRUE(WritePrivateFile(target, std::string(kCrashFileSize, 'a')));
    auto r =
        testing::RunProcess({testing::SelfExe(), "--gtest_filter=PrivateFileCrashChild.Writer"},
                            {{"TOLV_TEST_PRIVATE_WRITER", target}, {"TOLV_TEST_DIE_PHASE", phase}});
    EXPECT_EQ(r.signal, SIGKILL) << phase << ": " << r.output;
    EXPECT_EQ(ReadFile(target), std::string(kCrashFileSize, 'a')) << phase;
  }
}

TEST(PrivateFileCrash, KilledAtRandomMomentsLeavesOldOrNewFile) {
  TempDir dir;
  std::string target = dir.Join("state.json");
  ASSERT_TRUE(WritePrivateFile(target, std::string(kCrashFileSize, 'a')));
  for (int round = 0; round < 12; ++round) {
    pid_t pid =
        testing::StartProcess({testing::SelfExe(), "--gtest_filter=PrivateFileCrashChild.Writer"},
                              {{"TOLV_TEST_PRIVATE_WRITER", target}});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
    kill(pid, SIGKILL);
    auto r = testing::WaitProcess(pid);
    EXPECT_EQ(r.signal, SIGKILL);
    ASSERT_TRUE(OldOrNew(ReadFile(target))) << "round " << round;
    EXPECT_EQ(ModeOf(target), 0600);
  }
}

}  // namespace
}  // namespace tolv
