#include "service/lifecycle_ports.h"

#include "common/path_util.h"
#include "common/vault_paths.h"
#include "service/lifecycle_fallback.h"

namespace tolv::service {
namespace {

class PlainDeletion final : public VaultDeletionHandle {
 public:
  Status Remove(const std::function<Status()>& remove) override { return remove(); }
  void Release() override {}
};

LifecyclePorts DefaultPorts() {
  LifecyclePorts p;
  p.EnsureVaultSkeletonRoot = [](const std::string& root) {
    return EnsureDir(JoinPath(root, ".tolv"));
  };
  p.ValidateVaultLocation = [](const std::string&) { return Ok(); };
  p.LockVault = fallback::LockVault;
  p.UnlockVault = fallback::UnlockVault;
  p.VaultLocked = fallback::VaultLocked;
  p.LockedVaultMatches = fallback::LockedVaultMatches;
  p.RecordVaultUse = [](const std::string&) {};
  p.SetBlockedVault = [](const std::string&) {};
  p.ClearStartupNesting = [] {};
  p.RecentVaultPaths = []() -> Result<std::vector<std::string>> {
    return std::vector<std::string>{};
  };
  p.ForgetVault = [](const std::string&) { return Ok(); };
  p.SampleVaultLocale = [](const std::string&) { return std::string(); };
  p.QueueWebviewCacheCleanup = [](const std::string&) { return Ok(); };
  p.InitDB = [](const std::string&) -> Result<VaultDBPtr> { return VaultDBPtr(); };
  p.CloseDB = [] {};
  p.MigrateLegacyImages = [] {};
  p.MigrateConfigToGlobal = [] {};
  p.MigrateConversationsToFiles = [] {};
  p.MigrateFavoritesToFile = [] { return Ok(); };
  p.MigrateDocTagsToFiles = [] { return Ok(); };
  p.WarmRecentCache = [] {};
  p.stopDocMetaWork = [] {};
  p.stopConvMetaWork = [] {};
  p.resetRecentCache = [] {};
  p.resetGraphCaches = [] {};
  p.resetStickyCache = [] {};
  p.resetVersionLocks = [] {};
  p.BeginVaultEditorDeletion = [](const std::string&) -> std::unique_ptr<VaultDeletionHandle> {
    return std::make_unique<PlainDeletion>();
  };
  return p;
}

LifecyclePorts& Table() {
  static LifecyclePorts ports = DefaultPorts();
  return ports;
}

}  // namespace

LifecyclePorts& Ports() { return Table(); }
void ResetPorts() { Table() = DefaultPorts(); }

}  // namespace tolv::service
