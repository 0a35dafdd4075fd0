#include "cmd/startup_vault.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/path_util.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_location.h"

namespace tolv::cmd {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

TEST(ResolveVaultRoot, TakesCandidatesInOrder) {
  TempDir tmp;
  ScopedEnv home("TOLV_CONFIG_HOME", tmp.Join("cfg").c_str());
  fs::create_directories(tmp.Join("flag"));
  fs::create_directories(tmp.Join("env"));
  {
    ScopedEnv env("TOLV_VAULT", tmp.Join("env").c_str());
    auto r = ResolveVaultRoot(tmp.Join("flag"));
    EXPECT_TRUE(r.err.empty());
    EXPECT_EQ(r.root, tmp.Join("flag"));
    r = ResolveVaultRoot("");
    EXPECT_EQ(r.root, tmp.Join("env"));
  }
  ScopedEnv no_env("TOLV_VAULT", nullptr);
  WriteFile(tmp.Join("cfg/tolv/vaults.json"),
            R"([{"path":")" + tmp.Join("recent") + R"(","last_opened":"2026-01-01T00:00:00Z"}])");
  fs::create_directories(tmp.Join("recent"));
  EXPECT_EQ(ResolveVaultRoot("").root, tmp.Join("recent"));
  // A relative flag is made absolute against the working directory.
  auto rel = ResolveVaultRoot("some/rel");
  EXPECT_EQ(rel.root, base::AbsPath("some/rel"));
}

// An unmounted drive or a moved folder must not come back as an empty vault at the old place.
TEST(ResolveVaultRoot, ARememberedVaultIsNeverRecreated) {
  TempDir tmp;
  ScopedEnv home("TOLV_CONFIG_HOME", tmp.Join("cfg").c_str());
  ScopedEnv no_env("TOLV_VAULT", nullptr);
  auto remember = [&](const std::string& path) {
    WriteFile(tmp.Join("cfg/tolv/vaults.json"),
              R"([{"path":")" + path + R"(","last_opened":"2026-01-01T00:00:00Z"}])");
  };
  remember(tmp.Join("gone"));
  auto r = ResolveVaultRoot("");
  EXPECT_TRUE(Is(r.err, kErrRememberedVaultMissing)) << r.err.message();
  EXPECT_EQ(r.err.message(), "remembered vault folder is missing: " + tmp.Join("gone"));
  EXPECT_FALSE(fs::exists(tmp.Join("gone")));
  // Named explicitly, the same folder may be created.
  EXPECT_TRUE(ResolveVaultRoot(tmp.Join("gone")).err.empty());
  // A relative remembered path is refused.
  remember("notes/rel");
  r = ResolveVaultRoot("");
  EXPECT_TRUE(r.root.empty());
  EXPECT_EQ(r.err.message(), "remembered vault path \"notes/rel\" is not absolute; not opened");
  // The sample vault is ours: a missing one is laid down again by the caller.
  remember(tmp.Join("cfg/tolv/sample_vault_en"));
  r = ResolveVaultRoot("");
  EXPECT_TRUE(r.err.empty()) << r.err.message();
  EXPECT_EQ(r.root, tmp.Join("cfg/tolv/sample_vault_en"));
}

TEST(ResolveVaultRoot, ReportsNestingWithThePathAndNoVaultByIdentity) {
  TempDir tmp;
  ScopedEnv home("TOLV_CONFIG_HOME", tmp.Join("cfg").c_str());
  ScopedEnv no_env("TOLV_VAULT", nullptr);
  fs::create_directories(tmp.Join("a/.tolv"));
  auto r = ResolveVaultRoot(tmp.Join("a/b"));
  EXPECT_EQ(r.root, tmp.Join("a/b"));
  EXPECT_TRUE(Is(r.err, vault::kErrVaultNestingConflict));
  // An unparsable list is passed over; with no document folder nothing is found (unless the
  // project root happens to hold one).
  WriteFile(tmp.Join("cfg/tolv/vaults.json"), "not json");
  if (!fs::is_directory(base::JoinPath(ProjectRoot(), "document"))) {
    auto none = ResolveVaultRoot("");
    EXPECT_TRUE(none.root.empty());
    EXPECT_TRUE(Is(none.err, kErrNoVaultSpecified));
    EXPECT_EQ(none.err.message(),
              "no vault specified: pass --vault <path> (or -v), set the TOLV_VAULT environment "
              "variable, or run once with --vault so it is remembered for future runs");
  }
}

}  // namespace
}  // namespace tolv::cmd
