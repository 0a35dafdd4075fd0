// The calls that opening, closing, switching and deleting a vault make into neighbouring
// parts of the program, gathered in one seam. Each entry defaults to the real implementation
// where it exists and to the documented do-nothing behaviour where the owning subsystem is not
// built yet; tests replace single entries to inject faults or delays.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/seam.h"
#include "models/db.h"
#include "service/vault_scope.h"

namespace tolv::service {

struct LifecyclePorts {
  // Vault locations, the single-instance lock and the recent vaults.
  std::function<Status(const std::string&)> EnsureVaultSkeletonRoot;
  std::function<Status(const std::string&)> ValidateVaultLocation;
  std::function<Status(const std::string&)> LockVault;
  std::function<void()> UnlockVault;
  // True when another process holds the vault at the path.
  std::function<bool(const std::string&)> VaultLocked;
  // True when this process's vault lock belongs to the folder at the path.
  std::function<bool(const std::string&)> LockedVaultMatches;
  std::function<void(const std::string&)> RecordVaultUse;
  std::function<void(const std::string&)> SetBlockedVault;
  // RememberStartupNesting(none).
  std::function<void()> ClearStartupNesting;
  // The recent vaults' paths, most recent first.
  std::function<Result<std::vector<std::string>>()> RecentVaultPaths;
  std::function<Status(const std::string&)> ForgetVault;
  std::function<std::string(const std::string&)> SampleVaultLocale;
  std::function<Status(const std::string&)> QueueWebviewCacheCleanup;

  // The vault database: opens `.tolv/tolv.db` and returns the handle of the open vault.
  std::function<Result<models::VaultDB>(const std::string& database_dir)> InitDB;
  // Closes the open vault database; the handles given out fail from then on.
  std::function<void()> CloseDB;

  // One-time migrations of an opened vault; the first three log their own failures.
  std::function<void()> MigrateLegacyImages;
  std::function<void()> MigrateConfigToGlobal;
  std::function<void()> MigrateConversationsToFiles;
  std::function<Status()> MigrateFavoritesToFile;
  std::function<Status()> MigrateDocTagsToFiles;
  // Reconciliation at open (boot steps) and after a sync round that changed files; each
  // logs its own failures, works only on the vault of the scope it is given and drops its
  // work once that vault is no longer current.
  std::function<void(const Context&, const VaultScope&)> reconcileIndex;
  std::function<void(const VaultScope&)> ReconcileConversations;
  std::function<void(const Context&, const VaultScope&)> reconcileDocTags;

  // The recent-documents warm-up; started on a background task of its own.
  std::function<void()> WarmRecentCache;

  // State that every close resets, each under its owner's lock.
  std::function<void()> stopDocMetaWork;
  std::function<void()> stopConvMetaWork;
  std::function<void()> resetRecentCache;
  std::function<void()> resetGraphCaches;
  std::function<void()> resetStickyCache;
  std::function<void()> resetVersionLocks;
  // The in-process lookup of the closed vault's documents and dangling links.
  std::function<void()> resetDocLookup;

  // Installed by the desktop shell: saves the window geometry. Does nothing in server mode.
  std::function<void()> flushWindowStateHook;
};

// The process-wide table. Replace entries only while no vault operation runs; an operation
// takes one snapshot of it at its start.
Seam<LifecyclePorts>& Ports();

}  // namespace tolv::service
