#include "service/vault_lifecycle.h"

#include <chrono>

#include "base/user_dirs.h"
#include "service/vault_switch.h"
#include "vault/vault_lock.h"
#include "vault/vault_paths.h"
#include "logging/log.h"
#include "service/background_tasks.h"
#include "service/boot_pipeline.h"
#include "service/cloud_scheduler.h"
#include "base/duration_text.h"
#include "service/lifecycle_ports.h"

namespace tolv::service {

const ErrorKind kErrAnotherVaultOpen{"another vault is already open in this process"};

namespace {

using Clock = std::chrono::steady_clock;

// The steps of a successful open or switch that forget start-up troubles.
void AfterSuccessfulOpen(const std::string& path) {
  Ports()->RecordVaultUse(path);
  Ports()->SetBlockedVault("");
  Ports()->ClearStartupNesting();
}

}  // namespace

Status InitVault() {
  PrepareBootPipeline();  // before the first background task; see its contract
  const auto ports = Ports().Get();  // one table for the whole operation
  const LifecyclePorts& p = *ports;
  const VaultPaths v = Vault();
  TOLV_CHECK(p.EnsureVaultSkeletonRoot(v.VaultRoot));
  for (const std::string* dir : {&v.PersonalDir, &v.SystemDir}) {
    if (auto st = EnsureDir(*dir); !st) {
      return Fail(
          Error::WithCause(fmt::format("create directory {}: {}", *dir, st.error()), st.error()));
    }
  }
  if (auto st = p.LockVault(v.VaultRoot); !st) return Fail(Wrap("lock vault", st.error()));
  auto db = p.InitDB(v.DatabaseDir);
  if (!db) return Fail(Wrap("init database", db.error()));
  LOG_INFO("database initialized");

  p.MigrateLegacyImages();
  p.MigrateConfigToGlobal();
  p.MigrateConversationsToFiles();
  if (auto st = p.MigrateFavoritesToFile(); !st) LOG_WARN("favorites migrate: {}", st.error());
  if (auto st = p.MigrateDocTagsToFiles(); !st) LOG_WARN("doc tags migrate: {}", st.error());

  StartBackgroundTask(p.WarmRecentCache);
  StartBootPipeline(VaultGen(), v, *db);
  startCloudScheduler(v);
  return Ok();
}

void CloseVault() {
  const auto ports = Ports().Get();  // one table for the whole operation
  const LifecyclePorts& p = *ports;
  stopCloudScheduler();
  std::string root = VaultRoot();
  ClearVault();
  int64_t gen = VaultGen();
  waitForBootPipeline();
  p.stopDocMetaWork();
  p.stopConvMetaWork();
  p.resetRecentCache();
  p.resetGraphCaches();
  p.resetStickyCache();
  p.resetVersionLocks();
  p.resetDocLookup();
  p.CloseDB();
  p.UnlockVault();
  if (!root.empty()) LOG_INFO("[vault] closed {} (generation {})", root, gen);
}

namespace {

// The bodies below run under vaultSwitchMu, held by their callers.
Status OpenVaultAtLocked(const std::string& path) {
  std::string current = VaultRoot();
  if (!current.empty()) {
    if (path == current) return Ok();
    return Fail(kErrAnotherVaultOpen);
  }
  TOLV_CHECK(Ports()->ValidateVaultLocation(path));
  SetupVault(path);
  if (auto st = InitVault(); !st) {
    CloseVault();
    return st;
  }
  AfterSuccessfulOpen(path);
  LOG_INFO("[vault] opened {} (generation {})", path, VaultGen());
  return Ok();
}

Status SwitchVaultLocked(const std::string& path) {
  TOLV_CHECK(Ports()->ValidateVaultLocation(path));
  std::string old_root = VaultRoot();
  if (path == old_root) return Ok();
  if (Ports()->VaultLocked(path)) return Fail(kErrVaultAlreadyOpen);

  auto start = Clock::now();
  LOG_INFO("[vault] switching from {} to {}", old_root, path);
  CloseVault();
  auto open_start = Clock::now();
  SetupVault(path);
  if (auto st = InitVault(); !st) {
    const Error& e = st.error();
    LOG_WARN("[vault] switch to {} failed: {}", path, e);
    CloseVault();
    if (!old_root.empty()) {
      SetupVault(old_root);
      if (auto back = InitVault(); !back) {
        LOG_WARN("[vault] could not reopen {} after the failed switch: {}", old_root, back.error());
        CloseVault();
      }
    }
    return Fail(Error::WithCause(fmt::format("open vault {}: {}", path, e), e));
  }
  AfterSuccessfulOpen(path);
  auto end = Clock::now();
  LOG_INFO("[vault] switched to {} (generation {}, close={}, open={}, total={})", path, VaultGen(),
           ShortDurationMs(open_start - start), ShortDurationMs(end - open_start),
           ShortDurationMs(end - start));
  return Ok();
}

}  // namespace

Status OpenVaultAt(const std::string& path) {
  std::lock_guard lock(vaultSwitchMu());
  return OpenVaultAtLocked(path);
}

Status SwitchVault(const std::string& path) {
  std::lock_guard lock(vaultSwitchMu());
  return SwitchVaultLocked(path);
}

Result<bool> OpenOrSwitchVault(const std::string& path) {
  // Decided under the lock: a switch in flight has the current vault briefly empty.
  std::lock_guard lock(vaultSwitchMu());
  std::string current = VaultRoot();
  bool switched = !current.empty() && current != path;
  TOLV_CHECK(switched ? SwitchVaultLocked(path) : OpenVaultAtLocked(path));
  return switched;
}

}  // namespace tolv::service
