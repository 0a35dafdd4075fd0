#include "service/lifecycle_ports.h"

#include "vault/recent_vaults.h"
#include "vault/sample_vault.h"
#include "vault/vault_location.h"
#include "vault/vault_lock.h"
#include "service/links.h"
#include "service/recent.h"
#include "service/reconcile.h"

namespace tolv::service {
namespace {

LifecyclePorts DefaultPorts() {
  LifecyclePorts p;
  p.EnsureVaultSkeletonRoot = tolv::EnsureVaultSkeletonRoot;
  p.ValidateVaultLocation = tolv::ValidateVaultLocation;
  p.LockVault = tolv::LockVault;
  p.UnlockVault = tolv::UnlockVault;
  p.VaultLocked = tolv::VaultLocked;
  p.LockedVaultMatches = tolv::LockedVaultMatches;
  p.RecordVaultUse = tolv::RecordVaultUse;
  p.SetBlockedVault = tolv::SetBlockedVault;
  p.ClearStartupNesting = [] { tolv::RememberStartupNesting(Error()); };
  p.RecentVaultPaths = []() -> Result<std::vector<std::string>> {
    auto list = tolv::RecentVaults();
    if (!list) return Fail(list.error());
    std::vector<std::string> paths;
    for (const auto& v : *list) paths.push_back(v.Path);
    return paths;
  };
  p.ForgetVault = tolv::ForgetVault;
  p.SampleVaultLocale = tolv::SampleVaultLocale;
  // The web-view profiles of the desktop shell keep no per-vault cache yet.
  p.QueueWebviewCacheCleanup = [](const std::string&) { return Ok(); };
  p.InitDB = [](const std::string& dir) -> Result<models::VaultDB> {
    TOLV_CHECK(models::InitDB(dir));
    return models::CurrentDB();
  };
  p.CloseDB = models::CloseDB;
  p.MigrateLegacyImages = [] {};
  p.MigrateConfigToGlobal = [] {};
  p.MigrateConversationsToFiles = [] {};
  p.MigrateFavoritesToFile = [] { return Ok(); };
  p.MigrateDocTagsToFiles = [] { return Ok(); };
  p.reconcileIndex = [](const Context& ctx, const VaultScope& scope) {
    (void)tolv::service::reconcileIndex(ctx, scope);
  };
  p.ReconcileConversations = [](const VaultScope&) {};
  p.reconcileDocTags = [](const Context&, const VaultScope&) {};
  p.WarmRecentCache = WarmRecentCache;
  p.stopDocMetaWork = [] {};
  p.stopConvMetaWork = [] {};
  p.resetRecentCache = ResetRecentCache;
  p.resetGraphCaches = [] {};
  p.resetStickyCache = [] {};
  p.resetVersionLocks = [] {};
  p.resetDocLookup = ResetDocLookup;
  p.flushWindowStateHook = [] {};
  return p;
}

}  // namespace

Seam<LifecyclePorts>& Ports() {
  // Never destroyed: background work may still read it while the process exits.
  static auto* seam = new Seam<LifecyclePorts>(DefaultPorts());
  return *seam;
}

}  // namespace tolv::service
