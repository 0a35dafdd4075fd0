#include "service/vault_lifecycle.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>

#include "base/text_format.h"
#include "base/user_dirs.h"
#include "logging/log.h"
#include "platform/unique_fd.h"
#include "service/background_tasks.h"
#include "service/boot_pipeline.h"
#include "service/cloud_scheduler.h"
#include "service/lifecycle_ports.h"
#include "service/vault_switch.h"
#include "vault/vault_lock.h"
#include "vault/vault_paths.h"

namespace tolv::service {

const ErrorKind kErrAnotherVaultOpen{"another vault is already open in this process"};

namespace {

using Clock = std::chrono::steady_clock;

// The folder the open vault was opened from. The descriptor is held so that its inode cannot
// be freed and handed to a new folder made at the same path while the vault stays open: a
// differing device or inode at the root then always means another folder.
struct OpenedFolder {
  std::string root;
  int64_t gen = 0;
  platform::UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Set once InitVault has started everything, cleared first thing by CloseVault. While it is
// empty (no vault, or one being opened) the current vault is reported as it is.
std::atomic<std::shared_ptr<const OpenedFolder>> g_opened;

// The folder at `root` as it is now; taken before the vault lock so both name one folder.
Result<std::shared_ptr<OpenedFolder>> TakeFolder(const std::string& root) {
  auto f = std::make_shared<OpenedFolder>();
  f->root = root;
  f->fd = platform::UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!f->fd) return Fail(SysError("open", root, errno));
  struct stat st;
  if (::fstat(f->fd.get(), &st) != 0) return Fail(SysError("stat", root, errno));
  f->dev = st.st_dev;
  f->ino = st.st_ino;
  return f;
}

// True when the opened vault is still the current one and its root path no longer leads to
// the folder it was opened from: moved away, removed, or replaced by another folder. A root
// that cannot be looked at for another reason (permissions, I/O) is not judged gone.
bool OpenedFolderGone() {
  auto f = g_opened.load();
  if (!f || f->gen != vault::VaultGen()) return false;
  struct stat st;
  if (::stat(f->root.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  return st.st_dev != f->dev || st.st_ino != f->ino;
}

// CurrentVaultRoot for callers holding the switch lock.
std::string CurrentVaultRootLocked() {
  if (OpenedFolderGone()) {
    LOG_WARN(
        "[vault] {} is no longer the folder that was opened (moved, removed or replaced); "
        "closing it",
        base::QuoteText(vault::VaultRoot()));
    CloseVault();
  }
  return vault::VaultRoot();
}

// The steps of a successful open or switch that forget start-up troubles.
void AfterSuccessfulOpen(const std::string& path) {
  Ports()->record_vault_use(path);
  Ports()->set_blocked_vault("");
  Ports()->clear_startup_nesting();
}

}  // namespace

Status InitVault() {
  PrepareBootPipeline();             // before the first background task; see its contract
  const auto ports = Ports().Get();  // one table for the whole operation
  const LifecyclePorts& p = *ports;
  const vault::VaultPaths v = vault::Vault();
  TOLV_CHECK(p.ensure_vault_skeleton_root(v.vault_root));
  for (const std::string* dir : {&v.personal_dir, &v.system_dir}) {
    if (auto st = base::EnsureDir(*dir); !st) {
      return Fail(
          Error::WithCause(fmt::format("create directory {}: {}", *dir, st.error()), st.error()));
    }
  }
  auto folder = TakeFolder(v.vault_root);
  if (auto st = p.lock_vault(v.vault_root); !st) return Fail(Wrap("lock vault", st.error()));
  if (!folder) return Fail(Wrap("lock vault", folder.error()));
  auto db = p.init_db(v.database_dir);
  if (!db) return Fail(Wrap("init database", db.error()));
  LOG_INFO("database initialized");

  p.migrate_legacy_images();
  p.migrate_config_to_global();
  p.migrate_conversations_to_files();
  if (auto st = p.migrate_favorites_to_file(); !st)
    LOG_WARN("favorites migrate: {}", base::QuoteText(st.error().message()));
  if (auto st = p.migrate_doc_tags_to_files(); !st)
    LOG_WARN("doc tags migrate: {}", base::QuoteText(st.error().message()));

  StartBackgroundTask(p.warm_recent_cache);
  StartBootPipeline(vault::VaultGen(), v, *db);
  StartCloudScheduler(v);
  (*folder)->gen = vault::VaultGen();
  g_opened.store(std::move(*folder));
  return Ok();
}

void CloseVault() {
  const auto ports = Ports().Get();  // one table for the whole operation
  const LifecyclePorts& p = *ports;
  g_opened.store(nullptr);
  StopCloudScheduler();
  std::string root = vault::VaultRoot();
  vault::ClearVault();
  int64_t gen = vault::VaultGen();
  WaitForBootPipeline();
  p.stop_doc_meta_work();
  p.stop_conv_meta_work();
  p.reset_recent_cache();
  p.reset_graph_caches();
  p.reset_sticky_cache();
  p.reset_version_locks();
  p.reset_doc_lookup();
  p.close_db();
  p.unlock_vault();
  if (!root.empty()) LOG_INFO("[vault] closed {} (generation {})", base::QuoteText(root), gen);
}

namespace {

// The bodies below run under vaultSwitchMu, held by their callers.
Status OpenVaultAtLocked(const std::string& path) {
  std::string current = CurrentVaultRootLocked();
  if (!current.empty()) {
    if (path == current) return Ok();
    return Fail(kErrAnotherVaultOpen);
  }
  TOLV_CHECK(Ports()->validate_vault_location(path));
  vault::SetupVault(path);
  if (auto st = InitVault(); !st) {
    CloseVault();
    return st;
  }
  AfterSuccessfulOpen(path);
  LOG_INFO("[vault] opened {} (generation {})", base::QuoteText(path), vault::VaultGen());
  return Ok();
}

Status SwitchVaultLocked(const std::string& path) {
  TOLV_CHECK(Ports()->validate_vault_location(path));
  std::string old_root = CurrentVaultRootLocked();
  if (path == old_root) return Ok();
  if (Ports()->vault_locked(path)) return Fail(vault::kErrVaultAlreadyOpen);

  auto start = Clock::now();
  LOG_INFO("[vault] switching from {} to {}", base::QuoteText(old_root), base::QuoteText(path));
  CloseVault();
  auto open_start = Clock::now();
  vault::SetupVault(path);
  if (auto st = InitVault(); !st) {
    const Error& e = st.error();
    LOG_WARN("[vault] switch to {} failed: {}", base::QuoteText(path),
             base::QuoteText(e.message()));
    CloseVault();
    if (!old_root.empty()) {
      vault::SetupVault(old_root);
      if (auto back = InitVault(); !back) {
        LOG_WARN("[vault] could not reopen {} after the failed switch: {}",
                 base::QuoteText(old_root), base::QuoteText(back.error().message()));
        CloseVault();
      }
    }
    return Fail(Error::WithCause(fmt::format("open vault {}: {}", path, e), e));
  }
  AfterSuccessfulOpen(path);
  auto end = Clock::now();
  LOG_INFO("[vault] switched to {} (generation {}, close={}, open={}, total={})",
           base::QuoteText(path), vault::VaultGen(), base::ShortDurationMs(open_start - start),
           base::ShortDurationMs(end - open_start), base::ShortDurationMs(end - start));
  return Ok();
}

}  // namespace

std::string CurrentVaultRoot() {
  if (!OpenedFolderGone()) return vault::VaultRoot();
  std::lock_guard lock(VaultSwitchMu());
  return CurrentVaultRootLocked();
}

Status OpenVaultAt(const std::string& path) {
  std::lock_guard lock(VaultSwitchMu());
  return OpenVaultAtLocked(path);
}

Status SwitchVault(const std::string& path) {
  std::lock_guard lock(VaultSwitchMu());
  return SwitchVaultLocked(path);
}

Result<bool> OpenOrSwitchVault(const std::string& path) {
  // Decided under the lock: a switch in flight has the current vault briefly empty.
  std::lock_guard lock(VaultSwitchMu());
  std::string current = CurrentVaultRootLocked();
  bool switched = !current.empty() && current != path;
  TOLV_CHECK(switched ? SwitchVaultLocked(path) : OpenVaultAtLocked(path));
  return switched;
}

}  // namespace tolv::service
