/*
 * Checks how a sample vault is laid down, against a small fixture tree and a config folder private
 * to each test. Plain tests cover the mapping between locale and root and the skip rules; the
 * others call EnsureSampleVaultForLocale and look at the folder it leaves. They cover a first run,
 * a repeat, leftovers of a killed start, a file in the way, no bundled tree, two processes at once
 * and a place inside another vault. Expected paths are spelled out from the config folder rather
 * than taken from the code under test.
 */
#include "vault/sample_vault.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "base/text_format.h"
#include "logging/log.h"
#include "platform/process_start.h"
#include "tests/support/child_process.h"
#include "tests/support/config_home.h"
#include "tests/support/sample_trees.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_location.h"

namespace tolv::vault {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// `tmp` comes from the base class, so it is ready when `g_` is initialised from it. `g_` is the
// global config folder that the code under test resolves to.
class SampleVaultTest : public testing::ConfigHomeTest<> {
 protected:
  std::string g_ = tmp.Join("cfg/tolv");
};

TEST_F(SampleVaultTest, RootsAndLocales) {
  EXPECT_EQ(SampleVaultRootForLocale("en-US"), g_ + "/sample_vault_en");
  // "en-GB" and "en" show that the match is exact: nothing but "en-US" gets the English root.
  for (const char* other : {"zh-CN", "en-GB", "en", ""})
    EXPECT_EQ(SampleVaultRootForLocale(other), g_ + "/sample_vault") << other;
  EXPECT_EQ(SampleVaultLocale(g_ + "/sample_vault"), "zh-CN");
  EXPECT_EQ(SampleVaultLocale(g_ + "/sample_vault_en"), "en-US");
  // The comparison is by bytes, so a trailing slash is enough to make the path unknown.
  EXPECT_EQ(SampleVaultLocale(g_ + "/sample_vault_en/"), "");
  EXPECT_EQ(SampleVaultLocale("/elsewhere"), "");
}

TEST(SampleVault, CopyRules) {
  struct Case {
    const char* rel;
    bool skipped;
  };
  // The rows pair near misses: ".versions" is left out at the top only, so "personal/.versions/x"
  // stays, and ".versionsx" merely shares the prefix. "tolv.db" is copied while its "-wal"
  // neighbour is not.
  const Case cases[] = {
      {".tolv/tolv.db", false},
      {".tolv/excalidraw-library.json", false},
      {".tolv/tolv.db-wal", true},
      {".tolv/local-history", true},
      {".tolv/ui_config.yml", true},
      {"personal/.DS_Store", true},
      {".DS_Store", true},
      {"personal/x.db-shm", true},
      {".versions", true},
      {".versions/a/index.json", true},
      {".trash/1_a.md", true},
      {"personal/.versions/x", false},
      {"personal/post/a.md", false},
      {".versionsx", false},
      {"system/ai-memory.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SkipSampleEntry(c.rel), c.skipped) << c.rel;
}

TEST_F(SampleVaultTest, LaysTheSampleDownOnceWithoutItsSideFiles) {
  // Must exist before the call, or the "seeded" line checked below would not be captured.
  logging::Capture cap;
  auto r = EnsureSampleVaultForLocale("en-US", &base::EmbeddedTreeSamplefixture());
  ASSERT_TRUE(r.ok()) << r.err.message();
  EXPECT_TRUE(r.created);
  std::string root = g_ + "/sample_vault_en";
  EXPECT_EQ(r.root, root);
  EXPECT_EQ(ReadFile(root + "/.tolv/tolv.db"), "fixture database\n");
  EXPECT_TRUE(fs::exists(root + "/.tolv/excalidraw-library.json"));
  EXPECT_TRUE(fs::exists(root + "/personal/post/notes/hello.md"));
  EXPECT_TRUE(fs::exists(root + "/system/ai-memory.md"));
  for (const char* gone : {"/.DS_Store", "/personal/.DS_Store", "/.tolv/tolv.db-wal",
                           "/personal/cache.db-wal", "/personal/cache.db-shm", "/.versions",
                           "/.trash", "/.tolv/local-history", "/.tolv/ui_config.yml"})
    EXPECT_FALSE(fs::exists(root + gone)) << gone;
  // Only the owner bits are compared, because the umask may take group and other bits from the
  // 0644 that open asks for.
  EXPECT_EQ(fs::status(root + "/README.md").permissions() & fs::perms::owner_all,
            fs::perms::owner_read | fs::perms::owner_write);
  // README, hello, ai-memory, tolv.db, excalidraw library.
  EXPECT_TRUE(cap.Contains("[sample-vault] seeded " + base::QuoteText(root) + " (5 files)"));
  EXPECT_TRUE(ValidateVaultLocation(root));
  // The temporary copy was renamed, not copied, so nothing with ".tmp-" in its name may remain
  // beside the root.
  for (const auto& e : fs::directory_iterator(g_))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();

  // Present: left alone, even when the user changed it.
  WriteFile(root + "/README.md", "mine");
  // `ok` with `created` false is how a caller tells "was there already" from "laid down now".
  auto again = EnsureSampleVaultForLocale("en-US", &base::EmbeddedTreeSamplefixture());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.created);
  EXPECT_EQ(ReadFile(root + "/README.md"), "mine");
  // Removed: laid down again.
  fs::remove_all(root);
  // No record of an earlier run is kept: once the folder is gone, the next call makes it again.
  EXPECT_TRUE(EnsureSampleVaultForLocale("en-US", &base::EmbeddedTreeSamplefixture()).created);
}

TEST_F(SampleVaultTest, CopiesLeftByAKilledStartAreRemoved) {
  // A start killed mid-copy leaves its temporary sibling; a later start clears it. A link of
  // that name is removed as a link, and a newer copy (a running start's) is not ours to touch.
  std::string stale = g_ + "/sample_vault_en.tmp-4242";
  WriteFile(stale + "/personal/post/half.md", "half");
  TempDir outside;
  WriteFile(outside.Join("keep.md"), "outside");
  // If the sweep followed this link, it would delete keep.md in the outside folder.
  ASSERT_EQ(symlink(outside.path().c_str(), (g_ + "/sample_vault_en.tmp-4343").c_str()), 0);
  // Dates both leftovers a minute before this process started, so they cannot pass for the copy of
  // a start that is still running.
  const std::time_t old_time = platform::ProcessStartTime() - 60;
  struct timespec times[2] = {{old_time, 0}, {old_time, 0}};
  for (const char* name : {"/sample_vault_en.tmp-4242", "/sample_vault_en.tmp-4343"})
    ASSERT_EQ(utimensat(AT_FDCWD, (g_ + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  // Belongs to the other root: "sample_vault.tmp-77" does not begin with "sample_vault_en.tmp-",
  // the prefix this call sweeps.
  WriteFile(g_ + "/sample_vault.tmp-77/x", "another sample's copy, still running");

  auto r = EnsureSampleVaultForLocale("en-US", &base::EmbeddedTreeSamplefixture());
  ASSERT_TRUE(r.ok()) << r.err.message();
  // symlink_status looks at the name itself, so even a link whose target is gone would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(g_ + "/sample_vault_en.tmp-4343")));
  EXPECT_EQ(ReadFile(outside.Join("keep.md")), "outside");
  EXPECT_TRUE(fs::exists(g_ + "/sample_vault.tmp-77/x"));
}

TEST_F(SampleVaultTest, ARegularFileAtTheRootFailsUntouched) {
  WriteFile(g_ + "/sample_vault", "not a folder");
  auto r = EnsureSampleVaultForLocale("zh-CN", &base::EmbeddedTreeSamplefixture());
  ASSERT_FALSE(r.ok());
  // The root is filled in on failure as well, so a caller can name the path.
  EXPECT_EQ(r.root, g_ + "/sample_vault");
  EXPECT_EQ(r.err.message(),
            "sample vault path " + g_ + "/sample_vault exists but is not a directory");
  EXPECT_EQ(ReadFile(g_ + "/sample_vault"), "not a folder");
}

TEST_F(SampleVaultTest, WithoutABundledSampleAMissingOneIsReportedByIdentity) {
  auto r = EnsureSampleVaultForLocale("zh-CN", nullptr);
  // Compares the error's kind, which callers can rely on without matching the message text.
  EXPECT_TRUE(Is(r.err, kErrNoSampleVault));
  EXPECT_EQ(r.err.message(), "no sample vault is bundled with this build");
  EXPECT_FALSE(fs::exists(g_ + "/sample_vault"));
  // A present sample needs no bundle.
  fs::create_directories(g_ + "/sample_vault");
  // The folder is empty and still accepted: presence is checked, content is not.
  EXPECT_TRUE(EnsureSampleVaultForLocale("zh-CN", nullptr).ok());
}

TEST_F(SampleVaultTest, TwoProcessesLayingItDownAtOnceCopyOnce) {
  // The exit code tells the outcomes apart: 1 laid it down, 0 found it there, 2 failed.
  auto ensure = [] {
    Child::WaitForRelease();
    auto r = EnsureSampleVaultForLocale("en-US", &base::EmbeddedTreeSamplefixture());
    if (!r.ok()) return 2;
    return r.created ? 1 : 0;
  };
  // Both children are started before either is released, so that their calls overlap as far as
  // possible.
  Child a(ensure);
  Child b(ensure);
  a.Release();
  b.Release();
  int sa = a.Wait(), sb = b.Wait();
  // Only 1 + 0 gives 1. Two copies would give 2, and any failure at least 2.
  EXPECT_EQ(sa + sb, 1) << sa << " " << sb;
  EXPECT_TRUE(fs::exists(g_ + "/sample_vault_en/README.md"));
}

TEST_F(SampleVaultTest, ASampleInsideAVaultIsRefused) {
  // Makes cfg itself a vault. The sample root cfg/tolv/sample_vault_en lies two levels below it,
  // so the walk up through its parents meets this marker.
  fs::create_directories(tmp.Join("cfg/.tolv"));
  auto r = EnsureSampleVaultForLocale("en-US", &base::EmbeddedTreeSamplefixture());
  EXPECT_TRUE(Is(r.err, kErrVaultNestingConflict));
  EXPECT_FALSE(fs::exists(g_ + "/sample_vault_en"));
}

}  // namespace
}  // namespace tolv::vault
