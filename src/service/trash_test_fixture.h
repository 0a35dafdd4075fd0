// A vault with its database for the trash, move and delete tests, with the side stores,
// version history and metadata queue recorded instead of run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "localize/catalog.h"
#include "models/db.h"
#include "models/documents.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/links.h"
#include "service/recent.h"
#include "service/side_stores.h"
#include "service/sync_side.h"
#include "tests/support/temp_dir.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {

// Gives each test a fresh vault and database in a temporary folder and swaps the hook tables for
// recorders. Favourite and sidecar hooks write a line to the shared call list and then run the
// real function, while version and metadata hooks only write the line. Tests read the list through
// Calls() and check files and rows with the other helpers. SetUp must have run before any helper
// that uses the vault or database, and TearDown puts the hooks back before either is closed.
inline vault::RelPath Rel(const std::string& rel) {
  auto path = vault::RelPath::Parse(rel);
  if (!path) throw std::invalid_argument(rel);
  return *path;
}

// True when `err` is the catalog error `key` (its text up to the first argument).
inline bool IsCatalog(const Error& err, std::string_view key) {
  // Cuts the text at its first "%", where the arguments begin: a text "cannot open %s" would be
  // compared as "cannot open ". Without a "%" find gives npos and the whole text is compared.
  std::string text = localize::catalog::Value("service.error." + std::string(key), "zh-CN");
  text = text.substr(0, text.find('%'));
  return err.message().starts_with(text);
}

class TrashFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vault comes first because DatabaseDir() depends on it.
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    ResetDocLookup();
    ResetRecentCache();
    // Locks because a hook may be called from a thread other than the test's. It captures the
    // fixture, so no recorder may outlive it.
    auto note = [this](std::string line) {
      std::lock_guard l(mu_);
      calls_.push_back(std::move(line));
    };
    // Favourites and tag sidecars are real files; the calls are recorded on the way.
    auto real = SideStoreSeam().Get();
    sides_.Set(&SideStores::move_favorites,
               [note, real](std::string_view a, std::string_view b, bool folder) {
                 note(fmt::format("fav {} -> {}{}", a, b, folder ? " (folder)" : ""));
                 return real->move_favorites(a, b, folder);
               });
    sides_.Set(&SideStores::remove_doc_favorite, [note, real](std::string_view rel) {
      note(fmt::format("fav - {}", rel));
      return real->remove_doc_favorite(rel);
    });
    sides_.Set(&SideStores::move_tag_sidecar, [note, real](std::string_view a, std::string_view b) {
      note(fmt::format("tags {} -> {}", a, b));
      return real->move_tag_sidecar(a, b);
    });
    sides_.Set(&SideStores::remove_tag_sidecar, [note, real](std::string_view rel) {
      note(fmt::format("tags - {}", rel));
      return real->remove_tag_sidecar(rel);
    });
    sides_.Set(&SideStores::write_tag_sidecar,
               [note, real](std::string_view rel, const std::vector<std::string>& tags) {
                 note(fmt::format("tags {} = {}", rel, fmt::join(tags, "|")));
                 return real->write_tag_sidecar(rel, tags);
               });
    // These have no real counterpart behind them, so a test sees which versions would move or go,
    // but no history changes.
    versions_.Set(&SnapshotHooks::move, [note](std::string_view a, std::string_view b) {
      note(fmt::format("versions {} -> {}", a, b));
    });
    versions_.Set(&SnapshotHooks::purge,
                  [note](std::string_view rel) { note(fmt::format("versions - {}", rel)); });
    meta_.Set(&DocMetaHooks::cancel,
              [note](int64_t id) { note(fmt::format("cancel meta {}", id)); });
  }
  void TearDown() override {
    sides_.Restore();
    versions_.Restore();
    meta_.Restore();
    sync_.Restore();
    models::CloseDB();
    vault::ClearVault();
  }

  std::string Full(const std::string& rel) const { return dir_.path() + "/" + rel; }
  // Looks at the entry itself without following links, so a dangling link still counts as
  // existing. An error gives false.
  bool Exists(const std::string& rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(Full(rel), ec));
  }
  // Writes and indexes a document as a save would.
  void Save(const std::string& rel, std::string_view content) {
    ASSERT_TRUE(SaveDoc(VaultScope::Current(), Rel(rel), content)) << rel;
  }
  // Folds every lookup failure into "no row", not just a missing document.
  std::optional<models::Document> Row(const std::string& rel) {
    auto r = models::FindDocByPath(models::CurrentDB(), rel);
    return r ? std::optional(*r) : std::nullopt;
  }
  // Also runs updates and schema changes. A failing statement marks the test as failed and yields
  // no rows, so the test itself goes on.
  std::vector<models::Row> Query(const std::string& sql, models::Params p = {}) {
    auto s = models::CurrentDB().Acquire();
    EXPECT_TRUE(s);
    auto rows = s->QueryRows(sql, p);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message());
    return rows ? *rows : std::vector<models::Row>{};
  }
  // Returns a copy made under the lock, so the caller can compare it while hooks still add lines.
  std::vector<std::string> Calls() {
    std::lock_guard l(mu_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard l(mu_);
    calls_.clear();
  }

  // Members are destroyed in reverse order, so the overrides go first, then the list and mutex
  // their recorders use, and the folder last.
  tolv::testing::TempDir dir_;
  std::mutex mu_;
  std::vector<std::string> calls_;
  base::SeamOverride<SideStores> sides_{SideStoreSeam()};
  base::SeamOverride<SnapshotHooks> versions_{SnapshotSeam()};
  base::SeamOverride<DocMetaHooks> meta_{DocMetaSeam()};
  base::SeamOverride<SyncSide> sync_{Sync()};
};

}  // namespace tolv::service
