/*
 * Checks the vault location rules against real folder trees in temporary folders. The nesting
 * tests plant `.tolv` folders, run ValidateVaultLocation and read the conflict out of the returned
 * error. The later tests create markers through the creation lock, so they point TOLV_CONFIG_HOME
 * into the temporary folder first. Expected paths pass through PhysicalVaultPath, since a conflict
 * reports physical paths.
 */
#include "vault/vault_location.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/path_util.h"
#include "logging/log.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "tests/support/plain_user.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::vault {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Dereferences the result unchecked, so it suits only paths that must resolve. Without it a
// temporary folder that is itself reached through a link would make the comparisons fail.
std::string Physical(const std::string& p) { return *PhysicalVaultPath(p); }

// Each row gets its own temporary folder, so the markers of one row cannot enclose or lie below
// the path of another.
TEST(VaultLocation, NestingTable) {
  struct Case {
    const char* name;
    std::vector<const char*> markers;  // folders that get a .tolv folder
    const char* validate;
    const char* kind;  // "" for success
    std::vector<const char*> vaults;
  };
  // In "three nested", a/b is tested with markers at a, a/b and a/b/c. It is a vault itself, so
  // the kind is "legacy", and the list holds the enclosing a before the contained a/b/c. In
  // "missing below a vault", a/new/deep does not exist, yet the marker in a still encloses it.
  const Case cases[] = {
      {"inside a vault", {"a"}, "a/b", "ancestor", {"a"}},
      {"two vaults below", {"a/x", "a/y/z"}, "a", "descendants", {"a/x", "a/y/z"}},
      {"three nested", {"a", "a/b", "a/b/c"}, "a/b", "legacy", {"a", "a/b/c"}},
      {"a vault holding a vault", {"v", "v/inner"}, "v", "legacy", {"v/inner"}},
      {"a vault inside a vault", {"v", "v/inner"}, "v/inner", "legacy", {"v"}},
      {"plain vault", {"v"}, "v", "", {}},
      {"not yet created", {}, "new/deep", "", {}},
      {"missing below a vault", {"a"}, "a/new/deep", "ancestor", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // This makes the parents too, so the marker for a/y/z also brings a and a/y into being. The
    // row without markers leaves its path missing, which is what it is about.
    for (const char* m : c.markers) fs::create_directories(tmp.Join(m) + "/.tolv");
    Status st = ValidateVaultLocation(tmp.Join(c.validate));
    if (!*c.kind) {
      EXPECT_TRUE(st) << st.error().message();
      continue;
    }
    // Must stop the test here, because the lines below read the error of a failed status.
    ASSERT_FALSE(st);
    EXPECT_TRUE(Is(st.error(), kErrVaultNestingConflict));
    const VaultNestingConflict* conflict = AsVaultNestingConflict(st.error());
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(conflict->kind, c.kind);
    EXPECT_EQ(conflict->path, Physical(tmp.Join(c.validate)));
    std::vector<std::string> want;
    for (const char* v : c.vaults) want.push_back(Physical(tmp.Join(v)));
    EXPECT_EQ(conflict->vaults, want);
    // Rebuilds the list as the message prints it: one vault stands alone, two are joined by a
    // comma and a blank, in the order of the conflict's own list.
    std::string list;
    for (const auto& v : want) list += (list.empty() ? "" : ", ") + v;
    EXPECT_EQ(st.error().message(),
              fmt::format("nested vault conflict ({}): {} [{}]", c.kind, conflict->path, list));
    EXPECT_EQ(conflict->MessageKey(), std::string("vault.nesting.") + c.kind);
  }
}

TEST(VaultLocation, MarkerMustBeAFolderAndItsNameIsMatchedIgnoringCase) {
  TempDir tmp;
  // The file lies below a and above a/x/sub, so the two checks cover both directions: it counts
  // neither as a contained nor as an enclosing vault.
  WriteFile(tmp.Join("a/x/.tolv"), "a file is no marker");
  EXPECT_TRUE(ValidateVaultLocation(tmp.Join("a")));
  EXPECT_TRUE(ValidateVaultLocation(tmp.Join("a/x/sub")));
  // An upper-case entry is looked at, but only a real marker makes its parent a vault.
  fs::create_directories(tmp.Join("b/y/.TOLV"));
  // This needs a file system that tells .TOLV from .tolv; on one that does not, b/y would already
  // be a vault.
  EXPECT_TRUE(ValidateVaultLocation(tmp.Join("b")));
  fs::create_directories(tmp.Join("b/y/.tolv"));
  auto st = ValidateVaultLocation(tmp.Join("b"));
  ASSERT_FALSE(st);
  // b/y now holds both spellings, but must be listed once.
  EXPECT_EQ(AsVaultNestingConflict(st.error())->vaults,
            std::vector<std::string>{Physical(tmp.Join("b/y"))});
  EXPECT_EQ(ValidateVaultLocation("").error().message(), "empty vault path");
}

TEST(VaultLocation, PhysicalPathResolvesTheExistingPartThroughLinks) {
  TempDir tmp;
  fs::create_directories(tmp.Join("real/vault/.tolv"));
  fs::create_directory_symlink(tmp.Join("real"), tmp.Join("link"));
  // The link is resolved to the real folder, and "not/yet", which does not exist, is appended as
  // written.
  EXPECT_EQ(Physical(tmp.Join("link/not/yet")), Physical(tmp.Join("real")) + "/not/yet");
  // The child is missing, but its parent resolves to real/vault, whose marker encloses it. The
  // conflict names the real path, not the one through the link.
  auto st = ValidateVaultLocation(tmp.Join("link/vault/child"));
  ASSERT_FALSE(st);
  EXPECT_EQ(AsVaultNestingConflict(st.error())->path, Physical(tmp.Join("real/vault/child")));
  // The walk does not follow links: a link to a vault below is not a contained vault.
  // (An entry sorted before the link, so the link is judged by its listed type.)
  WriteFile(tmp.Join("outer/a.txt"), "");
  fs::create_directory_symlink(tmp.Join("real/vault"), tmp.Join("outer/linked"));
  EXPECT_TRUE(ValidateVaultLocation(tmp.Join("outer")));
}

// One unreadable folder does not block the vault: the walk passes it over with one WARN and
// judges nesting from what it can read; only the vault folder itself must be readable.
TEST(VaultLocation, UnreadableFoldersArePassedOverAndNestingJudgedFromTheRest) {
  struct Case {
    const char* name;
    std::vector<const char*> locked;  // folders made unreadable (mode 0)
    std::vector<const char*> vaults;  // folders that get a .tolv folder
    bool ok;
    int skipped;
  };
  // In the third row the marker of a/v lies behind mode 0, so the check succeeds with one folder
  // skipped. In the last row the tested folder itself cannot be read, which is an error and not a
  // skip.
  const Case cases[] = {
      {"one locked folder", {"a/locked"}, {}, true, 1},
      {"locked folders beside a vault below", {"a/l1", "a/x/l2"}, {"a/y"}, false, 2},
      {"a locked vault below cannot be seen", {"a/v"}, {"a/v"}, true, 1},
      {"the vault folder itself locked", {"a"}, {}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directories(tmp.Join("a"));
    // The markers come before the locking: with mode 0 already set on a/v, a plain user could not
    // create a/v/.tolv.
    for (const char* v : c.vaults) fs::create_directories(tmp.Join(v) + "/.tolv");
    for (const char* l : c.locked) {
      fs::create_directories(tmp.Join(l));
      chmod(tmp.Join(l).c_str(), 0);
    }
    Status st;
    logging::Capture cap;
    // Mode bits do not hold back root, so the check has to run as a plain user for the locked
    // folders to be unreadable.
    testing::AsPlainUser([&] { st = ValidateVaultLocation(tmp.Join("a")); });
    // Gives access back before the assertions, as a plain user could not list these folders to
    // delete them.
    for (const char* l : c.locked) chmod(tmp.Join(l).c_str(), 0755);
    EXPECT_EQ(bool(st), c.ok) << (st ? "" : st.error().message());
    // Only the row with a readable vault below must fail with a nesting conflict. The locked vault
    // folder fails too, but its kind of error is left open.
    if (!c.vaults.empty() && !c.ok) {
      EXPECT_TRUE(Is(st.error(), kErrVaultNestingConflict));
    }
    // With a count of 0 the line must be absent, rather than report 0 folders.
    EXPECT_EQ(cap.Contains("nesting check passed over " + std::to_string(c.skipped) +
                           " unreadable folder(s)"),
              c.skipped > 0);
  }
}

TEST(VaultLocation, PseudoFileSystemsAreToldApart) {
  TempDir tmp;
  // The empty path stands for the temporary folder, whose name is known only at run time.
  for (auto [path, pseudo] : {std::pair{"/proc", true}, {"/sys", true}, {"", false}}) {
    std::string p = *path ? path : tmp.path();
    platform::UniqueFd fd(open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd) << p;
    EXPECT_EQ(platform::OnPseudoFileSystem(fd.get()), pseudo) << p;
  }
}

TEST(VaultLocation, MetadataFolderIsCreatedOnceAndMustBeARealFolder) {
  TempDir tmp;
  // The creation lock lies below this folder, as the check for cfg/tolv/vault-creation.lock shows,
  // so the test stays off the user's own configuration.
  ScopedEnv home("TOLV_CONFIG_HOME", tmp.Join("cfg").c_str());
  fs::create_directories(tmp.Join("v"));
  {
    auto root = base::OpenConfinedRoot(tmp.Join("v"));
    ASSERT_TRUE(root);
    ASSERT_TRUE(EnsureVaultMetadata(*root));
    EXPECT_TRUE(fs::is_directory(tmp.Join("v/.tolv")));
    EXPECT_EQ(fs::status(tmp.Join("v/.tolv")).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(tmp.Join("cfg/tolv/vault-creation.lock")));
    EXPECT_TRUE(EnsureVaultMetadata(*root));
  }
  fs::create_directories(tmp.Join("target"));
  fs::create_directories(tmp.Join("w"));
  // The link leads to a real folder, so a check that follows links would accept it.
  fs::create_directory_symlink(tmp.Join("target"), tmp.Join("w/.tolv"));
  auto w = base::OpenConfinedRoot(tmp.Join("w"));
  ASSERT_TRUE(w);
  auto st = EnsureVaultMetadata(*w);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "vault metadata must be a directory");
  // A folder inside a vault cannot get metadata of its own.
  fs::create_directories(tmp.Join("v/sub"));
  // v got its marker above and so encloses v/sub. The refusal has to come before the folder is
  // made, hence the check that no `.tolv` was left behind.
  auto sub = base::OpenConfinedRoot(tmp.Join("v/sub"));
  ASSERT_TRUE(sub);
  EXPECT_TRUE(Is(EnsureVaultMetadata(*sub).error(), kErrVaultNestingConflict));
  EXPECT_FALSE(fs::exists(tmp.Join("v/sub/.tolv")));
}

TEST(VaultLocation, SkeletonRootCreatesTheMarkerWithParents) {
  TempDir tmp;
  ScopedEnv home("TOLV_CONFIG_HOME", tmp.Join("cfg").c_str());
  ASSERT_TRUE(EnsureVaultSkeletonRoot(tmp.Join("new/vault")));
  EXPECT_TRUE(fs::is_directory(tmp.Join("new/vault/.tolv")));
  EXPECT_TRUE(EnsureVaultSkeletonRoot(tmp.Join("new/vault")));
  // The calls above made new/vault a vault, so a skeleton inside it is refused.
  EXPECT_TRUE(
      Is(EnsureVaultSkeletonRoot(tmp.Join("new/vault/inner")).error(), kErrVaultNestingConflict));
}

TEST(VaultLocation, StartupConflictIsRememberedThroughWrapping) {
  TempDir tmp;
  fs::create_directories(tmp.Join("a/.tolv"));
  Error err = ValidateVaultLocation(tmp.Join("a/b")).error();
  // The extra layer makes sure the conflict is looked for along the whole chain of causes.
  RememberStartupNesting(Wrap("open vault", err));
  auto c = StartupNestingConflict();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, "ancestor");
  RememberStartupNesting(Error("other"));
  EXPECT_FALSE(StartupNestingConflict());
  // Fills the record again, so that the empty error has something to clear.
  RememberStartupNesting(err);
  RememberStartupNesting(Error());
  EXPECT_FALSE(StartupNestingConflict());
}

}  // namespace
}  // namespace tolv::vault
