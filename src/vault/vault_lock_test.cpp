/*
 * Checks the vault lock with real files and real child processes, along with the port file and the
 * sealed contact beside it. The fixture makes a fresh vault for each test and unlocks at the end,
 * because the held lock is state of the whole process. The port and contact tests plant raw file
 * content and look at what locking, unlocking or reading makes of it. The round trip swaps in a
 * key store in memory and a fixed machine id before it seals.
 */
#include "vault/vault_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "base/hash.h"
#include "base/path_util.h"
#include "coordination/editor_instance.h"
#include "platform/keystore.h"
#include "secrets/device_id.h"
#include "secrets/keyring.h"
#include "tests/support/child_process.h"
#include "tests/support/config_home.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::vault {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::ReadFile;
using testing::RunInChild;
using testing::WriteFile;

class VaultLockTest : public testing::ConfigHomeTest<> {
 protected:
  // LockVault does not create the `.tolv` folder, so it has to be there first.
  void SetUp() override { fs::create_directories(root_ + "/.tolv"); }
  // A test that stops at a failed assertion would otherwise leave its lock to the next one. With
  // nothing held this does nothing.
  void TearDown() override { UnlockVault(); }
  std::string root_ = tmp.Join("vault");
};

// Exit status of a child's LockVault: 0 taken, 1 already open, 2 any other failure.
int ChildLockStatus(const std::string& root) {
  // The status is all the parent gets from the child. Keeping 2 apart from 1 stops an unrelated
  // failure from passing as a refusal.
  Status st = LockVault(root);
  if (st) return 0;
  return Is(st.error(), kErrVaultAlreadyOpen) ? 1 : 2;
}

TEST_F(VaultLockTest, ASecondProcessIsRefusedUntilTheFirstUnlocks) {
  ASSERT_TRUE(LockVault(root_));
  // This is mode 0644, so the check counts on a umask that takes none of these bits away.
  EXPECT_EQ(fs::status(VaultLockPath(root_)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_EQ(RunInChild([&] { return ChildLockStatus(root_); }), 1);
  // A second attempt from the same process is refused too, with the same message.
  EXPECT_EQ(LockVault(root_).error().message(), "vault already open in another process");
  EXPECT_TRUE(VaultLocked(root_));
  UnlockVault();
  EXPECT_FALSE(VaultLocked(root_));
  // The child's lock ends with the child, so nothing is left for the parent to release.
  EXPECT_EQ(RunInChild([&] { return ChildLockStatus(root_); }), 0);
  EXPECT_TRUE(fs::exists(VaultLockPath(root_)));  // never deleted
}

TEST_F(VaultLockTest, LockingActivatesTheEditorInstance) {
  ASSERT_TRUE(LockVault(root_));
  std::string instance = coordination::VaultEditorInstance(root_);
  EXPECT_EQ(instance.size(), 32u);
  int markers = 0;
  // Counts by prefix, because the rest of the marker's name is not fixed here.
  for (const auto& e : fs::directory_iterator(root_ + "/.tolv"))
    markers += e.path().filename().string().starts_with("tolv.lock.editor-");
  EXPECT_EQ(markers, 1);
}

TEST_F(VaultLockTest, TheLockGoesWithTheProcessThatHeldIt) {
  // Runs in the child. It signals only after its attempt to lock, so the parent's own attempt
  // cannot come too early.
  Child holder([&] {
    int rc = ChildLockStatus(root_);
    Child::SignalReady();
    Child::WaitForRelease();
    return rc;
  });
  holder.WaitReady();
  EXPECT_TRUE(Is(LockVault(root_).error(), kErrVaultAlreadyOpen));
  holder.Release();
  // The 0 proves that the child really had the lock, and so that the refusal above came from it.
  EXPECT_EQ(holder.Wait(), 0);  // it exits without unlocking
  EXPECT_TRUE(LockVault(root_));
}

TEST_F(VaultLockTest, LockingCutsOrRemovesTheRememberedPort) {
  struct Case {
    const char* content;
    const char* after;  // nullptr: removed
    // What LastVaultPort gives for the planted content, before LockVault has tidied it.
    int last_port_before;
  };
  const Case cases[] = {
      {"8092\nenc:v2:abcdef", "8092\n", 8092},
      {"8092\n", "8092\n", 8092},
      {"8092", "8092\n", 0},  // no line feed: not remembered, but kept
      {"0\n", nullptr, 0},
      {"70000\n", nullptr, 0},
      {"port\n", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    WriteFile(VaultLockAddrPath(root_), c.content);
    // Must come before LockVault, which rewrites "8092" as "8092\n" and would turn the expected 0
    // into 8092.
    EXPECT_EQ(LastVaultPort(root_), c.last_port_before);
    ASSERT_TRUE(LockVault(root_));
    if (c.after) {
      EXPECT_EQ(ReadFile(VaultLockAddrPath(root_)), c.after);
    } else {
      EXPECT_FALSE(fs::exists(VaultLockAddrPath(root_)));
    }
    // Frees the vault, or the next row could not lock it.
    UnlockVault();
  }
  EXPECT_EQ(LastVaultPort(""), 0);
}

TEST_F(VaultLockTest, UnlockRemovesTheContactAndKeepsThePort) {
  ASSERT_TRUE(LockVault(root_));
  std::string contact = VaultContactSecretPath(root_);
  EXPECT_EQ(contact, tmp.Join("cfg/tolv/window-contacts/") +
                         base::Sha256Hex(base::CleanPath(root_)) + ".enc");
  // The trailing slash is cleaned away before hashing, so both spellings lead to one contact file.
  EXPECT_EQ(VaultContactSecretPath(root_ + "/"), contact);
  // The sealed part is no real secret. That is enough here, since UnlockVault removes the contact
  // without opening it.
  WriteFile(contact, "8093\nsealed");
  WriteFile(VaultLockAddrPath(root_), "8093\nold token line");
  UnlockVault();
  EXPECT_FALSE(fs::exists(contact));
  EXPECT_EQ(ReadFile(VaultLockAddrPath(root_)), "8093\n");
  EXPECT_EQ(LastVaultPort(root_), 8093);
  UnlockVault();  // nothing held: no effect
}

TEST_F(VaultLockTest, LockedVaultMatchesTheSameFolderByAnyPath) {
  EXPECT_FALSE(LockedVaultMatches(root_));
  fs::create_directory_symlink(root_, tmp.Join("alias"));
  ASSERT_TRUE(LockVault(root_));
  EXPECT_TRUE(LockedVaultMatches(root_));
  // The alias is a link to the vault, so both paths lead to the same device and inode although the
  // strings differ.
  EXPECT_TRUE(LockedVaultMatches(tmp.Join("alias")));
  EXPECT_TRUE(LockedVaultMatches(root_ + "/./"));
  EXPECT_FALSE(LockedVaultMatches(tmp.path()));
  // A path that does not exist gives no match rather than an error.
  EXPECT_FALSE(LockedVaultMatches(tmp.Join("missing")));
  UnlockVault();
  EXPECT_FALSE(LockedVaultMatches(root_));
}

TEST_F(VaultLockTest, HoldClosedVaultRefusesALinkedLockFileWithoutTouchingItsTarget) {
  {
    // The block bounds the life of `held`: inside it the vault counts as locked, even for
    // LockVault in this process, and after it the lock is free again.
    auto held = HoldClosedVault(root_);
    ASSERT_TRUE(held);
    EXPECT_TRUE(VaultLocked(root_));
    EXPECT_TRUE(Is(LockVault(root_).error(), kErrVaultAlreadyOpen));
  }
  EXPECT_FALSE(VaultLocked(root_));
  std::string other = tmp.Join("other");
  fs::create_directories(other + "/.tolv");
  WriteFile(tmp.Join("target"), "keep");
  // The link points at a regular file, so a check that followed it would find nothing wrong and go
  // on to lock the target.
  fs::create_symlink(tmp.Join("target"), other + "/.tolv/tolv.lock");
  EXPECT_TRUE(Is(HoldClosedVault(other).error(), kErrVaultAlreadyOpen));
  EXPECT_EQ(ReadFile(tmp.Join("target")), "keep");
  // A vault without its metadata folder gets one.
  fs::create_directories(tmp.Join("fresh"));
  // The returned lock is a temporary and is gone at the end of this statement.
  EXPECT_TRUE(HoldClosedVault(tmp.Join("fresh")));
  EXPECT_TRUE(fs::is_directory(tmp.Join("fresh/.tolv")));
}

TEST_F(VaultLockTest, MalformedContactsAreReported) {
  struct Case {
    const char* content;
    const char* message_prefix;
  };
  // The first three rows fail on the shape of the file: no line feed, no port, no sealed part. The
  // last has the right shape and fails on the number, so its message goes on after the colon with
  // the cause.
  const Case cases[] = {
      {"8092", "malformed vault lock contact file"},
      {"\nsealed", "malformed vault lock contact file"},
      {"8092\n", "malformed vault lock contact file"},
      {"port\nsealed", "malformed vault lock contact file: "},
  };
  for (const auto& c : cases) {
    WriteFile(VaultContactSecretPath(root_), c.content);
    auto r = ReadVaultLockAddr(root_);
    ASSERT_FALSE(r) << c.content;
    EXPECT_TRUE(r.error().message().starts_with(c.message_prefix)) << r.error().message();
  }
  fs::remove(VaultContactSecretPath(root_));
  // A missing contact keeps its own kind of error, so a caller can tell it from a malformed one.
  EXPECT_TRUE(Is(ReadVaultLockAddr(root_).error(), base::kErrNotExist));
}

// Keeps the per-device key in memory, so sealing touches no real key store.
class MemoryKeyStore : public platform::KeyStore {
 public:
  platform::KeyStoreReply Get(std::string_view s, std::string_view a) override {
    std::lock_guard lk(mu_);
    // Get and Set must join the two names in the same way, or a stored entry would not be found
    // again.
    auto it = entries_.find(std::string(s) + "|" + std::string(a));
    // Reports the missing entry by status and not by an empty value, which Set could have stored.
    if (it == entries_.end()) return {platform::KeyStoreStatus::kNotFound, "", "no entry"};
    return {platform::KeyStoreStatus::kOk, it->second, ""};
  }
  platform::KeyStoreReply Set(std::string_view s, std::string_view a, std::string_view v) override {
    std::lock_guard lk(mu_);
    entries_[std::string(s) + "|" + std::string(a)] = std::string(v);
    return {platform::KeyStoreStatus::kOk, "", ""};
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> entries_;
};

TEST_F(VaultLockTest, WindowContactRoundTripsItsSealedToken) {
  // Both replacements have to be in place before WriteVaultLockAddr seals the token.
  secrets::SetSystemKeyStore(std::make_shared<MemoryKeyStore>());
  secrets::SetMachineIdQuery(
      []() -> Result<std::string> { return std::string("vault-lock-test"); });
  // A destructor does the restoring, so it also happens when an ASSERT leaves the test early.
  // Otherwise later tests would go on with the store in memory.
  struct Restore {
    ~Restore() {
      secrets::SetSystemKeyStore(nullptr);
      secrets::SetMachineIdQuery(nullptr);
    }
  } restore;
  // A long run of one letter is easy to search for, so the check below can show that the token
  // does not appear in plain text.
  std::string token(64, 'a');
  ASSERT_TRUE(WriteVaultLockAddr(root_, 8123, token));
  std::string text = ReadFile(VaultContactSecretPath(root_));
  EXPECT_TRUE(text.starts_with("8123\nenc:v2:"));
  EXPECT_EQ(text.find(token), std::string::npos);
  // ReadVaultLockAddr takes everything after the first line feed as the sealed token, so a closing
  // line feed would become part of it.
  EXPECT_EQ(text.back() == '\n', false);
  EXPECT_EQ(fs::status(VaultContactSecretPath(root_)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(VaultLockAddrPath(root_)), "8123\n");
  auto contact = ReadVaultLockAddr(root_);
  ASSERT_TRUE(contact) << contact.error().message();
  EXPECT_EQ(contact->port, 8123);
  EXPECT_EQ(contact->token, token);
}

TEST(ListenLoopback, FallsBackToASystemPort) {
  // 0 is no valid wish, so the system chooses the port and `wished` stays false. 70000 takes the
  // same way below.
  auto first = ListenLoopback(0);
  ASSERT_TRUE(first.listener.valid());
  EXPECT_FALSE(first.wished);
  EXPECT_FALSE(ListenLoopback(70000).wished);
  int port = first.listener.port();
  // `first` still listens on this port, so the wish fails and the fallback has to find another.
  auto busy = ListenLoopback(port);
  ASSERT_TRUE(busy.listener.valid());
  EXPECT_FALSE(busy.wished);
  EXPECT_NE(busy.listener.port(), port);
  // Only with the first listener closed can the same port be had as a wish.
  first.listener.Close();
  auto again = ListenLoopback(port);
  EXPECT_TRUE(again.wished);
  EXPECT_EQ(again.listener.port(), port);
}

TEST(BlockedVault, IsReplacedAsAWhole) {
  // The blocked path is state of the whole process, so this counts on no earlier test having set
  // it. The last step puts it back to empty.
  EXPECT_EQ(BlockedVault(), "");
  SetBlockedVault("/some/vault");
  EXPECT_EQ(BlockedVault(), "/some/vault");
  SetBlockedVault("");
  EXPECT_EQ(BlockedVault(), "");
}

}  // namespace
}  // namespace tolv::vault
