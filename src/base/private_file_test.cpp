/*
 * Exercises the private file writer and reader against real files in temporary folders. Ordinary
 * cases check content, modes, links, log lines and leftover temporaries, and the writer's phase
 * hook is used to delay a write, record its steps or swap a folder in the middle of one. The cases
 * beneath a confined folder run twice, once for each way of resolving names. The crash tests start
 * this same binary again as a child that rewrites a target until it is killed, then examine what
 * is left on disk. The umask, the file size limit, the hook and the resolution switch act on the
 * whole process, so each is put back after use.
 */
#include "base/private_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "base/confined.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "logging/log.h"
#include "platform/process_start.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tolv::base {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Uses lstat, so a link reports its own mode, not its target's. A missing path gives -1, which
// equals no real mode.
int ModeOf(const std::string& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

// Looks at the direct entries of `dir` only, so callers pass the very folder the target lives in,
// where the temporary is made.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".private-"))
      out.push_back(e.path().filename().string());
  return out;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  // Directory order is unspecified; sorting makes the result comparable with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// A descriptor left open on some way out of a call shows up here afterwards.
size_t OpenDescriptors() {
  // The descriptor opened to list the folder is counted too, so only a comparison of two calls
  // means anything.
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Files of this process may not grow beyond `bytes` while the object lives: a write past it
// moves what fits, then fails with EFBIG (SIGXFSZ is ignored meanwhile).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // The signal is ignored before the limit drops, since its default action would end the test
    // process.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    // Only the soft limit changes; the hard one stays, so the destructor can raise it again
    // without privileges.
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~ScopedFileSizeLimit() {
    // The limit is lifted before the handler returns, the reverse of the constructor, so no write
    // can meet the limit with the default handler in place.
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
};

class ScopedUmask {
 public:
  // The system call sets the new mask and returns the previous one, which is all that is needed to
  // restore it.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

TEST(WritePrivateFile, CreatesPrivateFoldersAndFile) {
  TempDir dir;
  std::string keep = dir.Join("keep");
  ASSERT_EQ(mkdir(keep.c_str(), 0755), 0);
  // The umask may have cut the mode given to mkdir; chmod sets it exactly, so the later check for
  // 0755 holds on any setup.
  chmod(keep.c_str(), 0755);
  std::string target = keep + "/a/b/config.yml";
  ASSERT_TRUE(WritePrivateFile(target, "hello"));
  EXPECT_EQ(ReadFile(target), "hello");
  EXPECT_EQ(ModeOf(target), 0600);
  EXPECT_EQ(ModeOf(keep + "/a"), 0700);
  EXPECT_EQ(ModeOf(keep + "/a/b"), 0700);
  // The folder existed before the write, so it keeps its wider mode while the two created below it
  // are 0700.
  EXPECT_EQ(ModeOf(keep), 0755);
  EXPECT_TRUE(Leftovers(keep + "/a/b").empty());

  // Replacing a wider file tightens it; empty content is a valid file.
  chmod(target.c_str(), 0644);
  // The target becomes a new file with the default mode, so nothing of the 0644 set above carries
  // over.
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
  // The rename acts on the name itself, so the link is gone and its old target keeps its text.
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(ReadFile(outside), "untouched");
  EXPECT_EQ(ModeOf(target), 0600);
  // Links among the folders are followed.
  std::filesystem::create_directory_symlink(dir.Join("conf"), dir.Join("via"));
  ASSERT_TRUE(WritePrivateFile(dir.Join("via/other.txt"), "x"));
  // The folder part of a plain path is opened with links followed, so the file lands in the real
  // folder behind "via".
  EXPECT_EQ(ReadFile(dir.Join("conf/other.txt")), "x");
}

TEST(WritePrivateFile, FailuresKeepOldContentAndReportOneWarning) {
  TempDir dir;
  // The rename cannot replace a non-empty folder.
  std::string target = dir.Join("occupied");
  // Puts a file inside "occupied", which makes the target a folder that a file cannot be renamed
  // over.
  WriteFile(target + "/inside", "old");
  logging::Capture cap;
  auto st = WritePrivateFile(target, "new");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("replace protected configuration: rename "))
      << st.error().message();
  EXPECT_EQ(ReadFile(target + "/inside"), "old");
  // The rename failed after the temporary was created, so an empty result shows that the cleanup
  // ran.
  EXPECT_TRUE(Leftovers(dir.path()).empty());
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, logging::Level::kWarn);
  const std::string& m = lines[0].message;
  // The phase is the last one entered before the failure, and "new" accounts for the three bytes.
  EXPECT_TRUE(m.starts_with("[storage] atomic snapshot completed (pid=" + std::to_string(getpid()) +
                            ", path_key=" + PathKey(CleanPath(target)) +
                            ", bytes=3, phase=replace,"))
      << m;
  // Either error number is accepted, as a rename onto a filled folder may be refused for being a
  // folder or for not being empty.
  EXPECT_TRUE(m.ends_with(", error=" + QuoteText(std::strerror(ENOTEMPTY)) + ")") ||
              m.ends_with(", error=" + QuoteText(std::strerror(EISDIR)) + ")"))
      << m;
  // The log never names the file.
  EXPECT_EQ(m.find(dir.path()), std::string::npos) << m;

  // A folder that cannot be created fails before anything is written.
  WriteFile(dir.Join("plain"), "file");
  // "plain" is a regular file, so making the folder "sub" under it fails before the target's
  // folder is even opened.
  auto st2 = WritePrivateFile(dir.Join("plain/sub/x"), "y");
  ASSERT_FALSE(st2);
  EXPECT_FALSE(st2.error().message().starts_with("replace protected configuration"));
  ASSERT_EQ(cap.Lines().size(), 2u);
  // No phase is entered while folders are prepared, so the line still shows the initial one.
  EXPECT_NE(cap.Lines()[1].message.find("phase=prepare"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.Join("plain")), "file");
}

TEST(WritePrivateFile, SlowWriteLogsDiagnosticFastOneDoesNot) {
  TempDir dir;
  std::string target = dir.Join("slow.json");
  logging::Capture cap;
  ASSERT_TRUE(WritePrivateFile(target, "fast"));
  EXPECT_EQ(cap.Lines().size(), 0u);
  SeamOverride hooks(PrivateFileSeam());
  hooks.Set(&PrivateFileHooks::enter_phase, [](std::string_view phase) {
    // The sleep exceeds the 100 ms threshold for logging. It runs before the rename's own timer
    // starts, so it shows up in total_ms and not in replace_ms.
    if (phase == "replace") std::this_thread::sleep_for(std::chrono::milliseconds(150));
  });
  Status st = WritePrivateFile(target, "slow!");
  hooks.Restore();
  ASSERT_TRUE(st);
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, logging::Level::kWarn);
  // Without a folder sync "replace" is the last phase of a successful write too, so it says
  // nothing about failure here; the error field does.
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
  // Each writer has one letter of its own, so a file mixed from two writers or cut short would
  // equal none of the four strings.
  for (int i = 0; i < 4; ++i) contents.push_back(std::string(200000, static_cast<char>('a' + i)));
  std::vector<std::jthread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&, i] {
      for (int n = 0; n < 5; ++n) EXPECT_TRUE(WritePrivateFile(target, contents[i]));
    });
  // Destroying the jthreads joins them, so the target and the folder are read only after the last
  // write.
  writers.clear();
  EXPECT_NE(std::find(contents.begin(), contents.end(), ReadFile(target)), contents.end());
  EXPECT_TRUE(Leftovers(dir.path()).empty());
}

TEST(WritePrivateFile, SetsTheAskedModeWhateverTheUmask) {
  TempDir dir;
  // With this mask a mode passed at creation would lose its group and other bits, 0644 becoming
  // 0600. The check passes only because the mode is set on the open file afterwards.
  ScopedUmask mask(077);
  std::string target = dir.Join("sub/doc.md");
  // The same target is replaced each time, so a mode left over from the previous round would be
  // noticed.
  for (mode_t mode : {0644, 0640, 0600}) {
    ASSERT_TRUE(WritePrivateFile(target, "x", {.mode = mode})) << mode;
    EXPECT_EQ(ModeOf(target), static_cast<int>(mode));
  }
  EXPECT_EQ(ModeOf(dir.Join("sub")), 0700);
}

TEST(WritePrivateFile, SyncsTheFolderOnlyWhenAskedAndAfterTheRename) {
  TempDir dir;
  auto root = platform::ConfinedDir::Open(dir.path());
  ASSERT_TRUE(root);
  std::vector<std::string> phases;
  SeamOverride hooks(PrivateFileSeam());
  hooks.Set(&PrivateFileHooks::enter_phase, [&](std::string_view p) { phases.emplace_back(p); });
  // "prepare" is absent because it is the starting value and is never announced to the hook.
  const std::vector<std::string> plain = {"write", "sync", "close", "replace"};
  std::vector<std::string> synced = plain;
  synced.push_back("sync_dir");
  struct Case {
    const char* name;
    // Each write is held as a function so that it runs inside the loop, after the recorded phases
    // have been cleared.
    std::function<Status()> write;
    const std::vector<std::string>& want;
  } cases[] = {
      {"path", [&] { return WritePrivateFile(dir.Join("a"), "1"); }, plain},
      {"path+sync", [&] { return WritePrivateFile(dir.Join("a"), "2", {.sync_dir = true}); },
       synced},
      {"beneath", [&] { return WritePrivateFile(*root, "b/c", "3"); }, plain},
      {"beneath+sync",
       [&] { return WritePrivateFile(*root, "b/c", "4", {.mode = 0644, .sync_dir = true}); },
       synced},
  };
  for (const auto& c : cases) {
    // The hook keeps appending to the same list, so each case must begin with an empty one.
    phases.clear();
    EXPECT_TRUE(c.write()) << c.name;
    EXPECT_EQ(phases, c.want) << c.name;
  }
  hooks.Restore();
  EXPECT_EQ(ReadFile(dir.Join("b/c")), "4");
}

// Runs each case with the kernel's resolution and with the element-wise walk.
class WritePrivateFileBeneath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Set before the folder is opened, so that everything done through `root_` runs under the
    // chosen way of resolving.
    platform::ConfinedDir::ForceFallbackForTest(GetParam());
    WriteFile(tmp_.Join("outside/secret"), "secret");
    std::filesystem::create_directories(tmp_.Join("root/docs"));
    // "out" leads outside by an absolute target, while "alias" points to a sibling inside the
    // root. Together they show that links are refused as such, not only when they escape.
    std::filesystem::create_directory_symlink(tmp_.Join("outside"), tmp_.Join("root/out"));
    std::filesystem::create_directory_symlink("docs", tmp_.Join("root/alias"));
    std::filesystem::create_symlink(tmp_.Join("outside/secret"), tmp_.Join("root/docs/link"));
    auto root = platform::ConfinedDir::Open(tmp_.Join("root"));
    ASSERT_TRUE(root);
    root_ = std::move(*root);
  }
  // The switch outlives the fixture object; left on, it would change how later tests resolve
  // names.
  void TearDown() override { platform::ConfinedDir::ForceFallbackForTest(false); }

  void ExpectOutsideUntouched() {
    // Comparing the full list of names also catches an added file, which reading "secret" alone
    // would miss.
    EXPECT_EQ(Names(tmp_.Join("outside")), std::vector<std::string>{"secret"});
    EXPECT_EQ(ReadFile(tmp_.Join("outside/secret")), "secret");
  }

  TempDir tmp_;
  platform::ConfinedDir root_;
};

TEST_P(WritePrivateFileBeneath, WritesWithTheAskedModeAndMakesPrivateFolders) {
  ScopedUmask mask(077);
  ASSERT_TRUE(WritePrivateFile(root_, "docs/new/deep/a.md", "hello", {.mode = 0644}));
  EXPECT_EQ(ReadFile(tmp_.Join("root/docs/new/deep/a.md")), "hello");
  EXPECT_EQ(ModeOf(tmp_.Join("root/docs/new/deep/a.md")), 0644);
  EXPECT_EQ(ModeOf(tmp_.Join("root/docs/new")), 0700);
  EXPECT_EQ(ModeOf(tmp_.Join("root/docs/new/deep")), 0700);
  // This cleans to the same "docs/new/deep/a.md". No mode is passed, so the replacement goes from
  // 0644 back to the default 0600.
  ASSERT_TRUE(WritePrivateFile(root_, "./docs//new/../new/deep/a.md", ""));
  EXPECT_EQ(ReadFile(tmp_.Join("root/docs/new/deep/a.md")), "");
  EXPECT_EQ(ModeOf(tmp_.Join("root/docs/new/deep/a.md")), 0600);
  // A name without a folder part is written directly through the root's handle; no subfolder is
  // opened.
  ASSERT_TRUE(WritePrivateFile(root_, "top.json", "{}"));
  EXPECT_EQ(ReadFile(tmp_.Join("root/top.json")), "{}");
  EXPECT_TRUE(Leftovers(tmp_.Join("root/docs/new/deep")).empty());
  EXPECT_TRUE(Leftovers(tmp_.Join("root")).empty());
}

TEST_P(WritePrivateFileBeneath, NeverFollowsALinkOrLeavesTheFolder) {
  struct Case {
    const char* rel;
    int want;
  } cases[] = {
      {"out/x", ELOOP},                 // a link leading out, as the parent
      {"out/new/x", ELOOP},             // the same, with a folder to create behind it
      {"alias/x", ELOOP},               // a link that stays inside is refused too
      {"docs/link/x", ELOOP},           // a link to a file, on the way
      {"../outside/x", EXDEV},          // climbing above the root
      {"docs/../../outside/x", EXDEV},  // the same after cleaning
      {"/tmp/x", EXDEV},                // an absolute name
      {"", EINVAL},                     // the root itself
      {".", EINVAL},                    // the same
  };
  // Escapes are recognised by their message, the other refusals by the error number they carry. An
  // empty name cleans to ".", which is why both give EINVAL.
  for (const auto& c : cases) {
    auto st = WritePrivateFile(root_, c.rel, "evil");
    ASSERT_FALSE(st) << c.rel;
    if (c.want == EXDEV) {
      EXPECT_NE(st.error().message().find("path escapes from parent"), std::string::npos)
          << c.rel << ": " << st.error().message();
    } else {
      EXPECT_EQ(ErrnoOf(st.error()), c.want) << c.rel << ": " << st.error().message();
    }
  }
  ExpectOutsideUntouched();
  // The refused writes left neither a temporary nor a new folder beside the link.
  EXPECT_EQ(Names(tmp_.Join("root/docs")), std::vector<std::string>{"link"});

  // A link at the target itself is replaced by the file; what it pointed at stays.
  ASSERT_TRUE(WritePrivateFile(root_, "docs/link", "mine"));
  // Here the link is the last element, which the rename replaces, unlike "docs/link/x", where it
  // had to be passed through.
  EXPECT_FALSE(std::filesystem::is_symlink(tmp_.Join("root/docs/link")));
  EXPECT_EQ(ReadFile(tmp_.Join("root/docs/link")), "mine");
  ExpectOutsideUntouched();
}

TEST_P(WritePrivateFileBeneath, FailuresKeepOldContentAndCloseEveryDescriptor) {
  ASSERT_TRUE(WritePrivateFile(root_, "docs/f", "old"));
  WriteFile(tmp_.Join("root/docs/occupied/inside"), "old");
  // Taken after the setup writes. `root_` is open in both counts, so any difference comes from the
  // failing calls below.
  size_t before = OpenDescriptors();
  logging::Capture cap;

  // The rename cannot replace a non-empty folder.
  auto st = WritePrivateFile(root_, "docs/occupied", "new");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("replace protected configuration: rename " +
                                               tmp_.Join("root/docs/occupied") + ": "))
      << st.error().message();
  EXPECT_EQ(ReadFile(tmp_.Join("root/docs/occupied/inside")), "old");

  // The data does not fit: the first write is short, the next one fails.
  {
    // Of the 4096 bytes 1024 fit, so the temporary is cut short and must never be renamed. The
    // block ends the limit before anything else is written.
    ScopedFileSizeLimit limit(1024);
    auto big = WritePrivateFile(root_, "docs/f", std::string(4096, 'n'));
    ASSERT_FALSE(big);
    EXPECT_EQ(ErrnoOf(big.error()), EFBIG) << big.error().message();
  }
  EXPECT_EQ(ReadFile(tmp_.Join("root/docs/f")), "old");

  // Fails while the parent folder is being opened, so no temporary exists yet; this covers the
  // earliest way out.
  EXPECT_FALSE(WritePrivateFile(root_, "out/x", "evil"));
  EXPECT_TRUE(Leftovers(tmp_.Join("root/docs")).empty());
  EXPECT_EQ(OpenDescriptors(), before);

  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // One entry per failed write in the order made: the occupied folder, the size limit, then the
  // link.
  const char* phases[] = {"phase=replace,", "phase=write,", "phase=prepare,"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, logging::Level::kWarn);
    EXPECT_NE(lines[i].message.find(phases[i]), std::string::npos) << lines[i].message;
    EXPECT_EQ(lines[i].message.find(tmp_.path()), std::string::npos) << lines[i].message;
  }
  // The key is computed from the full path, root included, although the write was given only the
  // relative name.
  EXPECT_NE(lines[0].message.find("path_key=" + PathKey(tmp_.Join("root/docs/occupied")) + ","),
            std::string::npos)
      << lines[0].message;
}

// The folder is swapped for a link to the outside while the bytes are written: the write
// completes in the folder it reached (now moved aside) and nothing reaches the outside.
TEST_P(WritePrivateFileBeneath, FolderSwappedForALinkMidWriteStaysInside) {
  ASSERT_TRUE(WritePrivateFile(root_, "docs/f", "old"));
  SeamOverride hooks(PrivateFileSeam());
  hooks.Set(&PrivateFileHooks::enter_phase, [&](std::string_view phase) {
    // By this phase the temporary already exists and the folder is held by its handle, so the swap
    // changes only what the name "docs" leads to.
    if (phase != "write") return;
    std::filesystem::rename(tmp_.Join("root/docs"), tmp_.Join("root/aside"));
    std::filesystem::create_directory_symlink(tmp_.Join("outside"), tmp_.Join("root/docs"));
  });
  Status st = WritePrivateFile(root_, "docs/f", "new");
  // Must come before the next write, whose "write" phase would otherwise attempt the swap again.
  hooks.Restore();
  ASSERT_TRUE(st);
  ExpectOutsideUntouched();
  // The handle followed the renamed folder, so both the temporary and the final name ended up in
  // "aside".
  EXPECT_EQ(ReadFile(tmp_.Join("root/aside/f")), "new");
  // The next write meets the link and refuses.
  EXPECT_EQ(ErrnoOf(WritePrivateFile(root_, "docs/f", "again").error()), ELOOP);
  ExpectOutsideUntouched();
}

// A false parameter runs under the name "Kernel", a true one under "Walk".
INSTANTIATE_TEST_SUITE_P(Resolution, WritePrivateFileBeneath, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Kernel"; });

TEST(ReadConfinedFile, ReadsRegularFilesOnlyAndNeverThroughALink) {
  TempDir dir, outside;
  auto root = *platform::ConfinedDir::Open(dir.path());
  WriteFile(dir.Join("a/doc.md"), "doc");
  WriteFile(outside.Join("secret"), "secret");
  std::filesystem::create_directory_symlink(outside.path(), dir.Join("a/ln"));
  std::filesystem::create_symlink(outside.Join("secret"), dir.Join("a/file-link"));
  // Nothing ever opens this FIFO for writing, so a reader using a plain blocking open would hang
  // the test.
  ASSERT_EQ(mkfifo(dir.Join("a/fifo").c_str(), 0600), 0);
  EXPECT_EQ(*ReadConfinedFile(root, "a/doc.md"), "doc");
  struct Case {
    const char* rel;
    int errnum;
  } cases[] = {
      {"a/ln/secret", ELOOP}, {"a/file-link", ELOOP}, {"a/fifo", EINVAL},  // refused at once
      {"a", EISDIR},          {"a/none", ENOENT},
  };
  for (const auto& c : cases) {
    auto r = ReadConfinedFile(root, c.rel);
    ASSERT_FALSE(r) << c.rel;
    EXPECT_EQ(ErrnoOf(r.error()), c.errnum) << c.rel << ": " << r.error().message();
  }
  auto escape = ReadConfinedFile(root, "../x");
  ASSERT_FALSE(escape);
  EXPECT_NE(escape.error().message().find("path escapes from parent"), std::string::npos);
}

TEST(RemoveStaleTemporaries, RemovesOnlyOurOldLeftoversAndFollowsNoLink) {
  TempDir dir, outside;
  WriteFile(outside.Join("target.txt"), "outside");
  const std::time_t old_time = platform::ProcessStartTime() - 100;
  auto backdate = [&](const std::string& name) {
    struct timespec times[2] = {{old_time, 0}, {old_time, 0}};
    // The flag sets the time of the link itself; without it the file outside would be changed and
    // the link would still look new.
    ASSERT_EQ(utimensat(AT_FDCWD, dir.Join(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  };
  WriteFile(dir.Join(".private-old"), "torn");
  backdate(".private-old");
  // Written now and not backdated, so its time is not earlier than the start of the process.
  WriteFile(dir.Join(".private-new"), "a writer of this process may be using it");
  WriteFile(dir.Join(".private-dir/inner"), "x");
  // Done after "inner" is written, because adding an entry updates the folder's own modification
  // time.
  backdate(".private-dir");
  ASSERT_EQ(symlink(outside.Join("target.txt").c_str(), dir.Join(".private-link").c_str()), 0);
  backdate(".private-link");
  // Old enough to go but without the prefix, so age alone must not be sufficient.
  WriteFile(dir.Join("state.json"), "{}");
  backdate("state.json");

  // The folder counts as one entry together with what it holds; the old file and the link make up
  // the other two.
  EXPECT_EQ(RemoveStaleTemporaries(dir.path(), kPrivateTempPrefix), 3);
  namespace fs = std::filesystem;
  // symlink_status looks at the entry itself, so a link would be noticed even if its target were
  // missing.
  for (const char* gone : {".private-old", ".private-dir", ".private-link"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Join(gone)))) << gone;
  for (const char* kept : {".private-new", "state.json"})
    EXPECT_TRUE(fs::exists(dir.Join(kept))) << kept;
  EXPECT_EQ(ReadFile(outside.Join("target.txt")), "outside");
  // A folder that is not there, or is a file, is left alone.
  EXPECT_EQ(RemoveStaleTemporaries(dir.Join("missing"), kPrivateTempPrefix), 0);
  // Opening a regular file as a folder fails, which ends the call before anything is listed.
  EXPECT_EQ(RemoveStaleTemporaries(dir.Join("state.json"), kPrivateTempPrefix), 0);
}

TEST(ReadPrivateFile, ReadsWholeFileOrReportsMissing) {
  TempDir dir;
  std::string big(300000, 'z');
  // A NUL inside shows that the content is carried by length and not as a C string.
  big[123456] = '\0';
  ASSERT_TRUE(WritePrivateFile(dir.Join("big"), big));
  EXPECT_EQ(*ReadPrivateFile(dir.Join("big")), big);
  auto missing = ReadPrivateFile(dir.Join("none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), kErrNotExist));
  // A FIFO or a folder at the path is refused at once instead of blocking the reader, and
  // the descriptor opened for the check is closed again.
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  // Counted after the FIFO is made and just before the two refused reads, so a descriptor leaked
  // by either would raise the second count.
  size_t before = OpenDescriptors();
  EXPECT_FALSE(ReadPrivateFile(dir.Join("fifo")));
  EXPECT_FALSE(ReadPrivateFile(dir.path()));
  EXPECT_EQ(OpenDescriptors(), before);
  // With no_follow a link is refused, without it the target is read.
  std::filesystem::create_symlink(dir.Join("big"), dir.Join("link"));
  EXPECT_EQ(ErrnoOf(ReadPrivateFile(dir.Join("link"), {.no_follow = true}).error()), ELOOP);
  EXPECT_EQ(*ReadPrivateFile(dir.Join("link")), big);
}

// --- Crash safety: a writer killed at any point leaves the old or the new file. ---

constexpr size_t kCrashFileSize = 1 << 20;

// Child body: with TOLV_TEST_PRIVATE_WRITER=<target>, rewrites the target forever, alternating
// two contents; with TOLV_TEST_DIE_PHASE also set, kills itself on entering that phase.
TEST(PrivateFileCrashChild, Writer) {
  const char* target = getenv("TOLV_TEST_PRIVATE_WRITER");
  // In an ordinary run of the suite the variable is unset, and this endless writer is skipped.
  if (!target) GTEST_SKIP() << "child of the crash tests";
  if (const char* phase = getenv("TOLV_TEST_DIE_PHASE")) {
    std::string want = phase;
    SeamOverride hooks(PrivateFileSeam());
    hooks.Set(&PrivateFileHooks::enter_phase, [want](std::string_view p) {
      // SIGKILL cannot be caught, so no destructor runs and the temporary stays behind, as after a
      // real crash.
      if (p == want) kill(getpid(), SIGKILL);
    });
    (void)WritePrivateFile(target, std::string(kCrashFileSize, 'b'),
                           {.sync_dir = want == "sync_dir"});
    // An ordinary exit would leave no signal in the result, so the parent's check for SIGKILL
    // would fail.
    _exit(3);  // not reached: the hook killed us
  }
  // Killed by the parent mid-write; only the file left behind is looked at.
  for (int i = 0;; ++i)
    (void)WritePrivateFile(target, std::string(kCrashFileSize, i % 2 ? 'a' : 'b'));
}

// Compares whole contents, so a shortened file or a mixture of both letters is rejected.
bool OldOrNew(const std::string& content) {
  return content == std::string(kCrashFileSize, 'a') || content == std::string(kCrashFileSize, 'b');
}

TEST(PrivateFileCrash, KilledInEachPhaseLeavesOldFile) {
  // All of these are announced before the rename takes place, "replace" included, so the child's
  // "b" content must not be visible yet.
  for (const char* phase : {"write", "sync", "close", "replace"}) {
    // A fresh folder per phase, since each killed child leaves its temporary behind.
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

TEST(PrivateFileCrash, KilledAfterTheRenameLeavesNewFile) {
  TempDir dir;
  std::string target = dir.Join("state.json");
  ASSERT_TRUE(WritePrivateFile(target, std::string(kCrashFileSize, 'a')));
  auto r = testing::RunProcess(
      {testing::SelfExe(), "--gtest_filter=PrivateFileCrashChild.Writer"},
      {{"TOLV_TEST_PRIVATE_WRITER", target}, {"TOLV_TEST_DIE_PHASE", "sync_dir"}});
  EXPECT_EQ(r.signal, SIGKILL) << r.output;
  // "sync_dir" is entered after the rename, so the name already points to the new content and the
  // temporary name no longer exists.
  EXPECT_EQ(ReadFile(target), std::string(kCrashFileSize, 'b'));
  EXPECT_TRUE(Leftovers(dir.path()).empty());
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
    // The delays run from 20 ms to 97 ms in steps of 7, so the kills land at varied points of the
    // endless loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
    kill(pid, SIGKILL);
    auto r = testing::WaitProcess(pid);
    EXPECT_EQ(r.signal, SIGKILL);
    // The target carries over between rounds, so either letter may be the old content. Leftover
    // temporaries are not checked, as a killed writer may well leave some.
    ASSERT_TRUE(OldOrNew(ReadFile(target))) << "round " << round;
    // The mode is set on the temporary before the rename, so no moment exposes a target with
    // another one.
    EXPECT_EQ(ModeOf(target), 0600);
  }
}

TEST(RemoveStaleTemporaries, ClearsWhatAKilledWriterLeft) {
  TempDir dir;
  std::string target = dir.Join("state.json");
  ASSERT_TRUE(WritePrivateFile(target, std::string(kCrashFileSize, 'a')));
  auto r =
      testing::RunProcess({testing::SelfExe(), "--gtest_filter=PrivateFileCrashChild.Writer"},
                          {{"TOLV_TEST_PRIVATE_WRITER", target}, {"TOLV_TEST_DIE_PHASE", "sync"}});
  // The child dies after writing all data but before the rename, which guarantees exactly one
  // leftover.
  ASSERT_EQ(r.signal, SIGKILL) << r.output;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with(kPrivateTempPrefix)) left.push_back(e.path());
  ASSERT_EQ(left.size(), 1u);
  // Made by a process that is gone: as a later start sees it.
  const std::time_t old_time = platform::ProcessStartTime() - 1;
  // The child ran after this process began, so its file would be spared as too new. One second
  // before the start is enough, since only strictly older entries are removed.
  struct timespec times[2] = {{old_time, 0}, {old_time, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, left[0].c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(RemoveStaleTemporaries(dir.path(), kPrivateTempPrefix), 1);
  EXPECT_FALSE(std::filesystem::exists(left[0]));
  // Clearing the leftover must not touch the target, which still holds the content from before the
  // crash.
  EXPECT_EQ(ReadFile(target), std::string(kCrashFileSize, 'a'));
}

}  // namespace
}  // namespace tolv::base
