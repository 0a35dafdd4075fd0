// A vault with its database for the asset library tests: the trash fixture's recorded side
// stores and version moves, plus the snapshot offers and sync's early-upload requests.
#pragma once

#include <filesystem>
#include <string>

#include "service/asset_library.h"
#include "service/trash_test_fixture.h"
#include "tests/support/temp_dir.h"

namespace tolv::service {

class AssetFixture : public TrashFixture {
 protected:
  void SetUp() override {
    TrashFixture::SetUp();
    auto note = [this](std::string line) {
      std::lock_guard l(mu_);
      calls_.push_back(std::move(line));
    };
    versions_.Set(&SnapshotHooks::offer,
                  [note](std::string_view kind, const std::string& full, std::string_view old) {
                    note(fmt::format("offer {} {} {}", kind, full, old));
                  });
    sync_.Set(&SyncSide::prioritize_local_save,
              [note](const Context&, const std::string&, const std::string& abs,
                     std::string_view bytes) { note(fmt::format("upload {} {}", abs, bytes)); });
  }
  void TearDown() override {
    assets_.Restore();
    TrashFixture::TearDown();
  }

  const AssetLibrary& mindmaps_ = MindmapLibrary();
  VaultScope Scope() const { return VaultScope::Current(); }
  // Writes `content` at the vault-relative `rel`, making its folders.
  void Put(const std::string& rel, std::string_view content) {
    std::filesystem::create_directories(std::filesystem::path(Full(rel)).parent_path());
    tolv::testing::WriteFile(Full(rel), content);
  }
  std::string Text(const std::string& rel) const { return tolv::testing::ReadFile(Full(rel)); }

  base::SeamOverride<AssetHooks> assets_{AssetSeam()};
};

}  // namespace tolv::service
