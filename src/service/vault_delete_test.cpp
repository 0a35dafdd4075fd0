/*
 * Tests vault deletion against real folders, links and a second process, and RemoveTreeNoFollow on
 * its own. The vault tests register folders through the recent list or open them, call
 * DeleteLocalVault, and then compare the returned status with what is left on disk, in the recent
 * list and as the current vault. Some replace single entries of the lifecycle ports, to get a
 * check out of the way or to watch a step. Log lines serve as evidence of the order of steps.
 */
#include "service/vault_delete.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/path_util.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "coordination/cleanup_holds.h"
#include "service/lifecycle_test_fixture.h"
#include "tests/support/child_process.h"
#include "vault/recent_vaults.h"
#include "vault/sample_vault.h"
#include "vault/vault_lock.h"

namespace tolv::service {
namespace {

namespace fs = std::filesystem;

// Adds helpers to the lifecycle fixture for folders that are registered without being opened, so
// that a test can have several vaults while at most one is current.
class VaultDeleteTest : public LifecycleTest {
 protected:
  // A folder with a marker file, registered in the recent vaults.
  std::string Registered(const std::string& dir) {
    fs::create_directories(dir + "/personal/post");
    testing::WriteFile(dir + "/personal/post/a.md", "# a");
    vault::RecordVaultUse(dir);
    return dir;
  }
  // Compares paths as exact strings, so `dir` must be spelled as it was recorded. A list that
  // cannot be read counts as not containing it.
  bool InRecent(const std::string& dir) {
    auto list = vault::RecentVaults();
    if (!list) return false;
    for (const auto& v : *list)
      if (v.path == dir) return true;
    return false;
  }
  std::string Global() const { return base::GlobalConfigDir(); }
};

TEST_F(VaultDeleteTest, RefusesProtectedUnregisteredAndEnclosingFolders) {
  testing::TempDir home;
  // Points HOME at a temporary folder, so the home directory rule is tested without touching the
  // real one.
  testing::ScopedEnv home_env("HOME", home.path().c_str());
  const std::string g = Global();
  fs::create_directories(g);

  const std::string outer = Registered(VaultDir("outer"));
  // Lies inside `outer`, which is what makes the deletion of `outer` fail; `inner` is not itself a
  // case.
  const std::string inner = Registered(VaultDir("outer/inner"));
  const std::string plain = VaultDir("plain");
  fs::create_directories(plain);
  const std::string target = Registered(VaultDir("target"));
  const std::string link = VaultDir("link");
  fs::create_symlink(target, link);
  // The link and the plain file are registered too, so that a missing registration cannot be what
  // refuses them.
  vault::RecordVaultUse(link);
  const std::string file = VaultDir("file");
  testing::WriteFile(file, "x");
  vault::RecordVaultUse(file);
  const std::string inside_global = Registered(g + "/notes");

  // The parent of the open vault: registered but not listing the vault itself, and with the
  // nesting check out of the way, so that the current-vault rule is what answers.
  const std::string parent = Registered(VaultDir("parent"));
  const std::string current = VaultDir("parent/open");
  ASSERT_TRUE(OpenVaultAt(current));
  ASSERT_TRUE(vault::ForgetVault(current));

  struct Case {
    std::string path;
    std::string error;
  };
  // The expected messages show which rule answered, so a change in the order of the checks can
  // break a case. The home path appears a second time with a trailing slash because the path is
  // cleaned before it is compared.
  const std::vector<Case> cases = {
      {"", "absolute vault path required"},
      {"relative/vault", "absolute vault path required"},
      {"/", "protected directory"},
      {home.path(), "protected directory"},
      {home.path() + "/", "protected directory"},
      {g, "protected directory"},
      {base::DirName(g), "protected directory"},
      {inside_global, "protected directory"},
      {link, "vault must be a directory, not a link"},
      {file, "vault must be a directory, not a link"},
      {plain, "vault is not registered"},
      {outer, "directory contains another vault"},
      {parent, "directory contains the current vault"},
  };
  // Accepts any location. Of these cases only `parent` gets as far as this port; the others are
  // refused earlier.
  ports_.Set(&LifecyclePorts::validate_vault_location, [](const std::string&) { return Ok(); });
  for (const Case& c : cases) {
    auto r = DeleteLocalVault(Context::Background(), c.path);
    ASSERT_FALSE(r.status) << c.path;
    EXPECT_EQ(r.status.error().message(), c.error) << c.path;
    EXPECT_FALSE(r.closed_current) << c.path;
  }
  // A refusal must have no side effects: the open vault stays open and the folders stay on disk.
  EXPECT_EQ(vault::VaultRoot(), current);
  for (const std::string& kept : {outer, inner, target, inside_global, parent, current}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(VaultDeleteTest, CurrentVaultIsClosedThenRemovedWithoutFollowingLinks) {
  const std::string v = VaultDir("vault");
  const std::string outside = VaultDir("outside");
  // `outside` is a sibling of the vault that the links below point into; its files must survive
  // the removal.
  testing::WriteFile(outside + "/keep.md", "precious");
  testing::WriteFile(outside + "/dir/deep.md", "deep");
  ASSERT_TRUE(OpenVaultAt(v));
  testing::WriteFile(v + "/personal/post/sub/note.md", "# note");
  // Three kinds of link are covered: to a folder, to a file, and to a target that does not exist.
  // Following the first would empty `outside`.
  fs::create_symlink(outside, v + "/personal/post/linked-dir");
  fs::create_symlink(outside + "/keep.md", v + "/personal/post/sub/linked-file.md");
  fs::create_symlink(v + "/missing", v + "/dangling");

  bool flushed_while_open = false;
  // Records whether the vault was still the current one when the hook ran; after CloseVault the
  // root would be empty.
  ports_.Set(&LifecyclePorts::flush_window_state_hook,
             [&] { flushed_while_open = vault::VaultRoot() == v; });
  auto r = DeleteLocalVault(Context::Background(), v);
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_TRUE(r.closed_current);
  EXPECT_TRUE(flushed_while_open);
  EXPECT_EQ(vault::VaultRoot(), "");
  // symlink_status does not follow links, so a link left at this path would be noticed as well.
  EXPECT_FALSE(fs::exists(fs::symlink_status(v)));
  EXPECT_EQ(testing::ReadFile(outside + "/keep.md"), "precious");
  EXPECT_EQ(testing::ReadFile(outside + "/dir/deep.md"), "deep");
  EXPECT_FALSE(InRecent(v));
  int deleting = LineIndex("[vault] deleting local data (directory=" + base::QuoteText(v) + ")");
  int deleted = LineIndex("[vault] local data deleted (directory=" + base::QuoteText(v) + ")");
  // The order must be closed, deleting, deleted: removing files before the close would pull them
  // from under an open vault.
  EXPECT_GT(deleting, LineIndex("[vault] closed " + base::QuoteText(v)));
  EXPECT_GT(deleted, deleting);
}

TEST_F(VaultDeleteTest, OtherRegisteredVaultsAndMissingFolders) {
  const std::string open = VaultDir("open");
  ASSERT_TRUE(OpenVaultAt(open));
  const std::string other = Registered(VaultDir("other"));
  const std::string gone = VaultDir("gone");
  // Registered but never created, so the deletion meets a missing folder at its lstat.
  vault::RecordVaultUse(gone);

  // The trailing slash is cleaned off before the registration lookup; compared as it stands, the
  // path would not match its entry.
  auto r = DeleteLocalVault(Context::Background(), other + "/");
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_FALSE(r.closed_current);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(InRecent(other));
  EXPECT_EQ(vault::VaultRoot(), open);

  auto missing = DeleteLocalVault(Context::Background(), gone);
  ASSERT_TRUE(missing.status) << missing.status.error().message();
  EXPECT_FALSE(InRecent(gone)) << "the recent list is updated for a folder already gone";
}

// The sample vault lies inside the global directory, where other vaults are refused, and passes
// because a sample locale is reported for its path. The last check makes sure that the directory
// around it remains.
TEST_F(VaultDeleteTest, SampleVaultInsideTheGlobalDirectoryMayBeDeleted) {
  const std::string sample = Registered(vault::SampleVaultRoot());
  auto r = DeleteLocalVault(Context::Background(), sample);
  ASSERT_TRUE(r.status) << r.status.error().message();
  EXPECT_FALSE(fs::exists(sample));
  EXPECT_TRUE(fs::exists(Global()));
}

TEST_F(VaultDeleteTest, VaultHeldByAnotherProcessIsKept) {
  const std::string v = VaultDir("held");
  fs::create_directories(v + "/.tolv");
  vault::RecordVaultUse(v);
  // The lock is held by a child process, as another running instance would hold it. Its exit code
  // 2 separates a failed lock from a normal end, which the final Wait checks.
  testing::Child holder([&] {
    if (!vault::LockVault(v)) return 2;
    testing::Child::SignalReady();
    testing::Child::WaitForRelease();
    return 0;
  });
  // Without this wait the deletion could run before the child has the lock, and succeed.
  holder.WaitReady();
  auto r = DeleteLocalVault(Context::Background(), v);
  ASSERT_FALSE(r.status);
  // This comes from the vault_locked check in the removal callback, which runs before the first
  // entry is removed.
  EXPECT_EQ(r.status.error().message(), "vault already open in another process");
  EXPECT_TRUE(fs::exists(v + "/.tolv"));
  EXPECT_TRUE(InRecent(v)) << "nothing is forgotten when the removal fails";
  holder.Release();
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(VaultDeleteTest, FailuresBeforeAndAfterTheClose) {
  const std::string v = VaultDir("vault");
  ASSERT_TRUE(OpenVaultAt(v));

  // The sync detach fails before the removal: nothing is closed or removed.
  SetSyncEndpoint("https://cloud.test", "production");
  auto detach = DeleteLocalVault(Context::Background(), v);
  ASSERT_FALSE(detach.status);
  // The callback that closes the vault was not reached, so the flag keeps its initial false.
  EXPECT_FALSE(detach.closed_current);
  EXPECT_EQ(vault::VaultRoot(), v);
  // Clears the endpoint so that the next attempt gets past the detach and reaches the removal.
  SetSyncEndpoint("", "");

  // A write in flight below the folder refuses the removal after the vault was closed.
  auto write = coordination::BeginSyncActivity(v + "/personal/post/busy.md");
  ASSERT_TRUE(write);
  auto busy = DeleteLocalVault(Context::Background(), v);
  ASSERT_FALSE(busy.status);
  // True despite the failure: the callback closes the vault before the handle refuses the removal,
  // and the caller has to know that no vault is open now.
  EXPECT_TRUE(busy.closed_current);
  EXPECT_EQ(vault::VaultRoot(), "");
  EXPECT_TRUE(fs::exists(v + "/.tolv"));
  EXPECT_TRUE(InRecent(v));
  EXPECT_TRUE(
      log_.Contains("[vault] local data deletion failed (directory=" + base::QuoteText(v) + "): "));
}

// Calls the removal directly, without the vault checks, which would refuse a link as the top
// folder.
TEST(RemoveTreeNoFollowTest, RemovesLinksAsLinks) {
  testing::TempDir dir;
  const std::string target = dir.Join("target");
  testing::WriteFile(target + "/a.txt", "a");
  const std::string top_link = dir.Join("top-link");
  fs::create_symlink(target, top_link);

  // The path itself is a link here. It is looked at without being followed, so it is unlinked and
  // its target keeps its file.
  ASSERT_TRUE(RemoveTreeNoFollow(top_link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(top_link)));
  EXPECT_EQ(testing::ReadFile(target + "/a.txt"), "a");

  const std::string tree = dir.Join("tree");
  testing::WriteFile(tree + "/x/y/z.txt", "z");
  // The same rule deeper in a tree: the recursion meets this link in a subfolder and must not
  // descend into the target.
  fs::create_symlink(target, tree + "/x/to-target");
  ASSERT_TRUE(RemoveTreeNoFollow(tree));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(testing::ReadFile(target + "/a.txt"), "a");

  // The parent exists and only the last name is missing, so the success comes from the ENOENT case
  // in RemoveEntry and not from opening the parent.
  EXPECT_TRUE(RemoveTreeNoFollow(dir.Join("never-there")));
}

}  // namespace
}  // namespace tolv::service
