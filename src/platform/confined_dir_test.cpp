/*
 * Exercises confined folder handles on a real temporary tree, plus the port rules of the TCP
 * listener. Each confined-folder test runs twice, once with the kernel call allowed and once with
 * the walk forced, and must see the same errno values both times. The tree has a folder used as
 * the root, a sibling outside it, and links that lead out or stay inside, so a followed link shows
 * up as a change or a file in the wrong place. The switches that force a way are static, so they
 * are put back after use.
 */
#include "platform/confined_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/tcp_listener.h"
#include "tests/support/temp_dir.h"

namespace tolv::platform {
namespace {

using tolv::testing::TempDir;
using tolv::testing::WriteFile;

// The iterator's own descriptor is counted too, but equally in every call, so only differences
// between two counts mean anything.
size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// Runs each case with the kernel's resolution and with the element-wise walk.
class ConfinedDirTest : public ::testing::TestWithParam<bool> {
 protected:
  // Three kinds of link are laid out: "out" leads to a folder outside, "alias" to a folder inside,
  // and "a/file-link" to a file outside. Even the one that stays inside has to be refused.
  void SetUp() override {
    // False merely allows the kernel call; where it is unavailable, both runs walk.
    ConfinedDir::ForceFallbackForTest(GetParam());
    WriteFile(tmp_.Join("root/a/b.txt"), "inside");
    WriteFile(tmp_.Join("outside/secret.txt"), "secret");
    std::filesystem::create_symlink(tmp_.Join("outside"), tmp_.Join("root/out"));
    std::filesystem::create_symlink("a", tmp_.Join("root/alias"));
    std::filesystem::create_symlink(tmp_.Join("outside/secret.txt"), tmp_.Join("root/a/file-link"));
  }
  void TearDown() override { ConfinedDir::ForceFallbackForTest(false); }
  TempDir tmp_;
};

TEST_P(ConfinedDirTest, ResolvesOnlyRealNamesBeneathTheRoot) {
  auto root = ConfinedDir::Open(tmp_.Join("root"));
  ASSERT_TRUE(root);
  struct Case {
    const char* rel;
    int want;  // 0: opens
  };
  // "a/../a/b.txt" is cleaned to "a/b.txt" and opens, while in "a/../../outside/secret.txt" the
  // second ".." has nothing left to cancel and gives EXDEV.
  const Case cases[] = {
      {"a/b.txt", 0},
      {"./a//b.txt", 0},
      {"a/../a/b.txt", 0},
      {"../outside/secret.txt", EXDEV},
      {"a/../../outside/secret.txt", EXDEV},
      {"/etc/passwd", EXDEV},
      {"out/secret.txt", ELOOP},
      {"alias/b.txt", ELOOP},
      {"a/file-link", ELOOP},
      {"a/missing", ENOENT},
  };
  // Taken after the root is opened, so the root's descriptor is in both counts.
  size_t before = OpenDescriptors();
  for (const auto& c : cases) {
    auto fd = root->OpenFile(c.rel, O_RDONLY);
    if (c.want == 0) {
      EXPECT_TRUE(fd) << c.rel << " errno " << (fd ? 0 : fd.error());
    } else {
      ASSERT_FALSE(fd) << c.rel;
      EXPECT_EQ(fd.error(), c.want) << c.rel;
    }
  }
  // Every folder opened on the way, and every file opened, is closed again.
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_P(ConfinedDirTest, ActsOnLinksThemselvesNeverOnTheirTargets) {
  auto root = ConfinedDir::Open(tmp_.Join("root"));
  ASSERT_TRUE(root);
  auto st = root->Lstat("out");
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISLNK(st->st_mode));
  EXPECT_EQ(root->Unlink("a/file-link"), 0);
  EXPECT_TRUE(std::filesystem::exists(tmp_.Join("outside/secret.txt")));
  // Creating through a link that leads out is refused.
  EXPECT_EQ(root->Mkdir("out/new", 0700), ELOOP);
  EXPECT_FALSE(std::filesystem::exists(tmp_.Join("outside/new")));
  // "out" lies directly beneath the root, so no parent is resolved and the O_NOFOLLOW that
  // OpenFile adds is what refuses it.
  auto fd = root->OpenFile("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_FALSE(fd);
}

TEST_P(ConfinedDirTest, CreatesRenamesAndReadsBeneath) {
  auto root = ConfinedDir::Open(tmp_.Join("root"));
  ASSERT_TRUE(root);
  ASSERT_EQ(root->Mkdir("c", 0700), 0);
  EXPECT_EQ(root->Mkdir("c", 0700), EEXIST);
  ASSERT_EQ(root->Rename("a/b.txt", "c/d.txt"), 0);
  auto data = root->ReadFile("c/d.txt", 100);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, "inside");
  // "inside" is 6 bytes long, above the limit of 3.
  EXPECT_EQ(root->ReadFile("c/d.txt", 3).error(), EFBIG);
  EXPECT_EQ(root->ReadFile("c", 100).error(), EISDIR);
  auto sub = root->OpenDir("c");
  ASSERT_TRUE(sub);
  // The folder "a" is within the outer root, but ".." already climbs above "c", which is the root
  // of this handle.
  EXPECT_EQ(sub->Lstat("../a").error(), EXDEV);
  EXPECT_EQ(root->Rename("c/d.txt", "../escaped"), EXDEV);
  // b.txt has moved away, but file-link is still in the folder.
  EXPECT_EQ(root->Rmdir("a"), ENOTEMPTY);
  ASSERT_EQ(root->Mkdir("c/e", 0700), 0);
  EXPECT_EQ(root->Rmdir("c/e"), 0);
}

// Both the exclusive rename and the link-and-unlink way of file systems without it: a name
// already taken is never replaced, whatever is there.
TEST_P(ConfinedDirTest, RenameNoReplaceNeverReplaces) {
  for (bool link_way : {false, true}) {
    SCOPED_TRACE(link_way ? "link and unlink" : "exclusive rename");
    ConfinedDir::ForceLinkRenameForTest(link_way);
    auto root = ConfinedDir::Open(tmp_.Join("root"));
    ASSERT_TRUE(root);
    ASSERT_EQ(root->MkdirAll("x", 0700), 0);
    // The ASSERTs in here return from the lambda only; the test itself carries on.
    auto put = [&](const char* rel, const char* text) {
      auto fd = root->OpenFile(rel, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_TRUE(fd);
      ASSERT_EQ(write(fd->get(), text, strlen(text)), static_cast<ssize_t>(strlen(text)));
    };
    put("x/from", "moving");
    put("x/taken", "kept");
    // A refused rename must leave both files as they were, so both contents are read back.
    EXPECT_EQ(root->RenameNoReplace("x/from", "x/taken"), EEXIST);
    EXPECT_EQ(*root->ReadFile("x/taken", 100), "kept");
    EXPECT_EQ(*root->ReadFile("x/from", 100), "moving");
    EXPECT_EQ(root->RenameNoReplace("x/from", "../escaped"), EXDEV);
    ASSERT_EQ(root->RenameNoReplace("x/from", "x/free"), 0);
    EXPECT_EQ(*root->ReadFile("x/free", 100), "moving");
    EXPECT_EQ(root->Lstat("x/from").error(), ENOENT);
    // Clears the folder so that the second round starts with the same names free.
    EXPECT_EQ(root->RemoveAll("x"), 0);
  }
  // TearDown resets only the walk switch, so this one is put back here.
  ConfinedDir::ForceLinkRenameForTest(false);
}

TEST_P(ConfinedDirTest, MkdirAllMakesParentsButNeverGoesThroughALink) {
  auto root = ConfinedDir::Open(tmp_.Join("root"));
  ASSERT_TRUE(root);
  ASSERT_EQ(root->MkdirAll("n/o/p", 0700), 0);
  EXPECT_TRUE(std::filesystem::is_directory(tmp_.Join("root/n/o/p")));
  EXPECT_EQ(root->MkdirAll("n/o", 0700), 0) << "folders already there are fine";
  // The empty name has no elements, so nothing is created and the root counts as already there.
  EXPECT_EQ(root->MkdirAll("", 0700), 0);
  struct Case {
    const char* rel;
    int want;
  };
  // In "a/b.txt/c" the prefix "a/b.txt" exists but is a file, so ENOTDIR comes back before "c" is
  // tried.
  const Case cases[] = {
      {"out/new", ELOOP},    // a link leading out, on the way
      {"alias/new", ELOOP},  // a link staying inside, on the way
      {"alias", ELOOP},      // a link as the last element
      {"a/b.txt/c", ENOTDIR}, {"a/b.txt", ENOTDIR}, {"../escape", EXDEV},
  };
  for (const auto& c : cases) EXPECT_EQ(root->MkdirAll(c.rel, 0700), c.want) << c.rel;
  // Had the links been followed, "out/new" would have appeared in the outside folder and
  // "alias/new" in "a".
  EXPECT_FALSE(std::filesystem::exists(tmp_.Join("outside/new")));
  EXPECT_FALSE(std::filesystem::exists(tmp_.Join("root/a/new")));
}

TEST_P(ConfinedDirTest, RemoveAllTakesLinksAsThemselves) {
  auto root = ConfinedDir::Open(tmp_.Join("root"));
  ASSERT_TRUE(root);
  WriteFile(tmp_.Join("root/a/deep/er/x.txt"), "x");
  auto names = root->ReadDir("a");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"b.txt", "deep", "file-link"}));
  EXPECT_EQ(root->RemoveAll("a"), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp_.Join("root/a")));
  EXPECT_EQ(root->RemoveAll("out"), 0);
  EXPECT_TRUE(std::filesystem::exists(tmp_.Join("outside/secret.txt")));
  // Not even the parent exists here, and that is success too.
  EXPECT_EQ(root->RemoveAll("missing/thing"), 0);
  EXPECT_EQ(root->RemoveAll(""), EINVAL);
  EXPECT_EQ(root->RemoveAll("../outside"), EXDEV);
  EXPECT_TRUE(std::filesystem::exists(tmp_.Join("root")));
}

// Names the two runs in the test output: false is "Kernel", true is "Walk".
INSTANTIATE_TEST_SUITE_P(Resolution, ConfinedDirTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Kernel"; });

// Port 0 lets the system pick a free port. `a` stays open while `b` asks for the same one, which
// is what makes it busy; 70000 is above 65535, the highest port number.
TEST(TcpListener, ChoosesAPortWhenAskedForZeroAndRefusesABusyOne) {
  auto a = TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(a);
  EXPECT_GT(a->port(), 0);
  auto b = TcpListener::Listen("127.0.0.1", a->port());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), EADDRINUSE);
  EXPECT_EQ(TcpListener::Listen("127.0.0.1", 70000).error(), EINVAL);
}

}  // namespace
}  // namespace tolv::platform
