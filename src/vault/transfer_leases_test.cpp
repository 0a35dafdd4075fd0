/*
 * Checks the three holds between separate opens in one process and between processes. A child
 * process either tries a hold and reports the outcome as its exit code, or keeps a vault locked
 * while the parent tries. The tests cover who shuts out whom, which spellings of a folder share a
 * lease, what a rename does to it, and the modes of the files and folders made. Releasing is done
 * either by calling the release object or by letting it go out of scope.
 */
#include "vault/transfer_leases.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/config_home.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_lock.h"

namespace tolv::vault {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::RunInChild;

class TransferLeaseTest : public testing::ConfigHomeTest<> {
 protected:
  void SetUp() override { fs::create_directories(vault_ + "/.tolv"); }
  // Drops the process-wide vault lock, so a test that ends early does not leave it to the next
  // one.
  void TearDown() override { UnlockVault(); }

  // The folder is made by the first lease, so a missing one counts as zero; directory_iterator
  // would throw on it.
  int LeaseFiles() const {
    if (!fs::exists(TransferLeaseDir())) return 0;
    int n = 0;
    for (const auto& e : fs::directory_iterator(TransferLeaseDir())) n += e.is_regular_file();
    return n;
  }
  // Keeps only the nine permission bits, so the result compares directly with values such as 0600.
  static mode_t ModeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }

  std::string vault_ = tmp.Join("Vault");
};

TEST_F(TransferLeaseTest, SharedLeasesCoexistAndKeepACleanupOutUntilAllAreReleased) {
  // Each call opens the lock files anew, so two shared locks in one process are as separate as two
  // in different processes.
  auto first = HoldVaultTransferDirectory(vault_, false);
  auto second = HoldVaultTransferDirectory(vault_, false);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  // Both in another process too: the lease is the user's, not this process's.
  EXPECT_EQ(RunInChild([&] {
              auto ex = HoldVaultTransferDirectory(vault_, true);
              if (ex) return 0;
              return Is(ex.error(), kErrVaultAlreadyOpen) ? 1 : 2;
            }),
            1);
  EXPECT_TRUE(Is(HoldVaultTransferDirectory(vault_, true).error(), kErrVaultAlreadyOpen));
  (*first)();
  // One of the two shared leases is still held, and one is enough to keep the cleanup out.
  EXPECT_TRUE(Is(HoldVaultTransferDirectory(vault_, true).error(), kErrVaultAlreadyOpen));
  (*second)();
  auto cleanup = HoldVaultTransferDirectory(vault_, true);
  ASSERT_TRUE(cleanup) << cleanup.error().message();
  // A cleanup in turn keeps transfers out.
  EXPECT_TRUE(Is(HoldVaultTransferDirectory(vault_, false).error(), kErrVaultAlreadyOpen));
  EXPECT_EQ(ModeOf(TransferLeaseDir()), 0700u);
  for (const auto& e : fs::directory_iterator(TransferLeaseDir())) {
    EXPECT_EQ(ModeOf(e.path().string()), 0600u);
    EXPECT_EQ(e.path().extension(), ".lock");
    // A SHA-256 digest in hex is 64 characters, which shows that the file name gives no path away.
    EXPECT_EQ(e.path().stem().string().size(), 64u);
  }
}

TEST_F(TransferLeaseTest, OtherSpellingsOfTheFolderShareItsLease) {
  fs::create_directory_symlink(vault_, tmp.Join("alias"));
  auto held = HoldVaultTransferDirectory(vault_, true);
  ASSERT_TRUE(held) << held.error().message();
  // Each spelling reaches the same path key by its own step: the alias by resolving links, "VAULT"
  // by lower-casing, "vault/" by that and by dropping the slash, "x/../Vault" by cleaning the
  // text, without x having to exist.
  for (const std::string& other :
       {tmp.Join("alias"), tmp.Join("VAULT"), tmp.Join("vault/"), tmp.Join("x/../Vault")}) {
    auto again = HoldVaultTransferDirectory(other, false);
    ASSERT_FALSE(again) << other;
    EXPECT_TRUE(Is(again.error(), kErrVaultAlreadyOpen)) << other;
  }
}

TEST_F(TransferLeaseTest, AFolderGainsItsIdentityKeyOnceItExists) {
  std::string later = tmp.Join("later");
  {
    auto held = HoldVaultTransferDirectory(later, false);
    ASSERT_TRUE(held) << held.error().message();
  }
  // The folder does not exist yet, so only the path key has a file. That file stays behind after
  // the release.
  EXPECT_EQ(LeaseFiles(), 1);
  fs::create_directory(later);
  {
    auto held = HoldVaultTransferDirectory(later, false);
    ASSERT_TRUE(held) << held.error().message();
  }
  // The path key reuses its file and the new identity key adds the second.
  EXPECT_EQ(LeaseFiles(), 2);
  // The identity key follows the folder through a rename: a cleanup of its new name is kept
  // out while a transfer holds the old one.
  auto transfer = HoldVaultTransferDirectory(later, false);
  ASSERT_TRUE(transfer);
  // After the rename the path keys differ, so only the identity key can make the next call
  // conflict.
  fs::rename(later, tmp.Join("renamed"));
  EXPECT_TRUE(
      Is(HoldVaultTransferDirectory(tmp.Join("renamed"), true).error(), kErrVaultAlreadyOpen));
}

TEST_F(TransferLeaseTest, ARelativeOrEmptyPathIsRefusedBeforeAnythingIsCreated) {
  for (const std::string& bad : {std::string(), std::string("relative/vault")}) {
    auto held = HoldVaultTransferDirectory(bad, false);
    ASSERT_FALSE(held) << bad;
    // The errno is checked because a refused path must be told apart from a lock that is busy.
    EXPECT_EQ(base::ErrnoOf(held.error()), EINVAL) << held.error().message();
  }
  // The argument check runs before the lease folder is made, so a bad call leaves no trace.
  EXPECT_FALSE(fs::exists(TransferLeaseDir()));
}

TEST_F(TransferLeaseTest, TheTransferLockFailsOnAVaultOpenHereOrElsewhere) {
  // The vault lock of this very process must count too; it is dropped again before the child takes
  // its turn.
  ASSERT_TRUE(LockVault(vault_));
  EXPECT_TRUE(Is(LockTransferVault(vault_).error(), kErrVaultAlreadyOpen));
  UnlockVault();

  Child holder([&] {
    int rc = LockVault(vault_) ? 0 : 1;
    // Signalled only after the lock attempt, so the parent's try cannot come before the lock is
    // held.
    Child::SignalReady();
    Child::WaitForRelease();
    return rc;
  });
  holder.WaitReady();
  EXPECT_TRUE(Is(LockTransferVault(vault_).error(), kErrVaultAlreadyOpen));
  holder.Release();
  // An exit code of 0 confirms that the child really had the lock, and that the refusal above was
  // not chance.
  EXPECT_EQ(holder.Wait(), 0);

  auto moving = LockTransferVault(vault_);
  ASSERT_TRUE(moving) << moving.error().message();
  EXPECT_TRUE(Is(LockVault(vault_).error(), kErrVaultAlreadyOpen));  // nobody opens it meanwhile
  (*moving)();
  // The release must free the vault for an ordinary open.
  EXPECT_TRUE(LockVault(vault_));
}

TEST_F(TransferLeaseTest, TheTransferLockCreatesAMissingLockFileButFollowsNoLink) {
  std::string fresh = tmp.Join("fresh");
  fs::create_directories(fresh + "/.tolv");
  {
    auto moving = LockTransferVault(fresh);
    ASSERT_TRUE(moving) << moving.error().message();
  }
  // The release object is gone by now, but the lock file stays with the mode it was created with.
  EXPECT_EQ(ModeOf(fresh + "/.tolv/tolv.lock"), 0600u);

  std::string linked = tmp.Join("linked");
  fs::create_directories(linked + "/.tolv");
  // The target does not exist. An open that followed the link would create it, which the last
  // check would notice.
  fs::create_symlink(tmp.Join("elsewhere.lock"), linked + "/.tolv/tolv.lock");
  EXPECT_FALSE(LockTransferVault(linked));
  EXPECT_FALSE(fs::exists(tmp.Join("elsewhere.lock")));
}

TEST_F(TransferLeaseTest, ASecondJournalHoldIsBusyInAnyProcessUntilReleased) {
  // Neither cleanup/ nor jobs/ exists, so the hold has to make the folders itself.
  std::string journal = tmp.Join("cleanup/jobs/journal.lock");
  auto held = HoldCleanupJournal(journal);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(ModeOf(tmp.Join("cleanup/jobs")), 0700u);
  EXPECT_EQ(ModeOf(journal), 0600u);

  auto same_process = HoldCleanupJournal(journal);
  ASSERT_FALSE(same_process);
  EXPECT_EQ(same_process.error().message(), "cleanup journal is busy");
  EXPECT_EQ(RunInChild([&] {
              auto again = HoldCleanupJournal(journal);
              if (again) return 0;
              return again.error().message() == "cleanup journal is busy" ? 1 : 2;
            }),
            1);
  (*held)();
  // The child's hold ends with the child, which is why the parent can take the lock right after.
  EXPECT_EQ(RunInChild([&] { return HoldCleanupJournal(journal) ? 0 : 1; }), 0);
  EXPECT_TRUE(HoldCleanupJournal(journal));
}

}  // namespace
}  // namespace tolv::vault
