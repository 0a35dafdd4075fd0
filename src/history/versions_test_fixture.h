// A scratch vault with its database, the real snapshot offer behind the document save and a
// clock the test moves, for the version history and bundle tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/seam.h"
#include "history/versions.h"
#include "history/versions_internal.h"
#include "models/db.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/links.h"
#include "service/recent.h"
#include "service/vault_scope.h"
#include "tests/support/temp_dir.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::history {

// Builds a fresh vault and database for each test and tears them down afterwards. Its clock
// override returns now_, which moves only through Advance, so version times are under the test's
// control. Its offer override passes snapshot offers to MaybeSnapshot, so a Save can reach the
// real version code, and Index then reads the outcome back.
class VersionsTest : public ::testing::Test {
 protected:
  // The braced 64-bit 60 makes the whole product 64-bit; 60,000,000,000 would overflow a 32-bit
  // int.
  static constexpr int64_t kMinute = int64_t{60} * 1000 * 1000 * 1000;

  void SetUp() override {
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    service::ResetDocLookup();
    service::ResetRecentCache();
    // Starts at the real time in nanoseconds; from here, Advance(5) adds 300,000,000,000.
    now_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
    clock_.Set(&VersionHooks::now_ns, [this] { return now_; });
    offer_.Set(&service::SnapshotHooks::offer,
               [](std::string_view kind, const std::string& full, std::string_view old) {
                 MaybeSnapshot(kind, full, old);
               });
  }
  void TearDown() override {
    // The clock override captures this fixture, so both overrides are undone before the database
    // and vault go.
    offer_.Restore();
    clock_.Restore();
    ResetVersionLocks();
    models::CloseDB();
    vault::ClearVault();
  }

  void Advance(int64_t minutes) { now_ += minutes * kMinute; }
  std::string Full(std::string_view rel) const { return dir_.Join(rel); }
  static vault::RelPath Rel(std::string_view rel) {
    auto path = vault::RelPath::Parse(rel);
    if (!path) throw std::invalid_argument(std::string(rel));
    return *path;
  }
  // The document save a request makes.
  Status Save(std::string_view rel, std::string_view content) {
    return service::SaveDoc(service::VaultScope::Current(), Rel(rel), content);
  }
  VersionIndex Index(const std::string& rel) {
    auto index = internal::ReadIndex(rel);
    // EXPECT reports a failed read without ending the test, so an empty index is returned rather
    // than dereferencing the error.
    EXPECT_TRUE(index) << index.error().message();
    return index ? *index : VersionIndex{};
  }

  testing::TempDir dir_;
  int64_t now_ = 0;
  base::SeamOverride<VersionHooks> clock_{VersionSeam()};
  base::SeamOverride<service::SnapshotHooks> offer_{service::SnapshotSeam()};
};

}  // namespace tolv::history
