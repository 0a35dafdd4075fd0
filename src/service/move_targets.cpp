/*
 * Lists the vaults that notes can be moved into and resolves a requested path against that list.
 * MoveTargetsFor works out availability afresh on each call; RegisteredMoveVaultFor goes through
 * it, and MoveTargetTree scans the root which that returns. A caller's path is therefore only
 * compared with the targets and never becomes the scanned root itself.
 */
#include "service/move_targets.h"

#include <sys/stat.h>

#include "base/json_util.h"
#include "base/path_util.h"
#include "vault/recent_vaults.h"
#include "vault/vault_lock.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

constexpr const char* kNotesFolder = "personal/post";
constexpr const char* kReasonUnavailable = "仓库目录不可用";
constexpr const char* kReasonInUse = "仓库正在其他窗口中使用";
constexpr const char* kNotRegistered = "请选择已登记的本地仓库";

}  // namespace

base::Json ToJson(const MoveVault& v) {
  base::Json j{
      {"path", v.path}, {"name", v.name}, {"current", v.current}, {"available", v.available}};
  if (!v.reason.empty()) j["reason"] = v.reason;
  return j;
}

bool SameTransferVault(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  // A path whose folder is gone does not even match itself, so equal strings are not enough to
  // count as the same vault.
  if (a.empty() || b.empty() || stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
    return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<std::vector<MoveVault>> MoveTargetsFor(std::string_view subfolder) {
  auto recent = TOLV_TRY(vault::RecentVaults());
  std::vector<MoveVault> targets;
  std::string current = vault::VaultRoot();
  if (!current.empty()) {
    MoveVault open_vault;
    open_vault.path = current;
    open_vault.name = vault::VaultDisplayName(current);
    open_vault.current = true;
    open_vault.available = true;
    targets.push_back(std::move(open_vault));
  }
  for (const vault::RecentVault& entry : recent) {
    // Drops the open vault's own entry however it is spelled, a link to it included. Recent
    // entries are not compared with each other.
    if (!current.empty() && SameTransferVault(entry.path, current)) continue;
    MoveVault target;
    target.path = entry.path;
    target.name = vault::VaultDisplayName(entry.path);
    struct stat st{};
    std::string folder = base::JoinPath(entry.path, subfolder);
    // Tested before the lock, so a vault that lacks the folder and is also locked reports
    // kReasonUnavailable.
    if (entry.path.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      target.reason = kReasonUnavailable;
    } else if (vault::VaultLocked(entry.path)) {
      target.reason = kReasonInUse;
    } else {
      target.available = true;
    }
    targets.push_back(std::move(target));
  }
  return targets;
}

Result<std::string> RegisteredMoveVaultFor(const std::string& requested,
                                           std::string_view subfolder) {
  auto targets = TOLV_TRY(MoveTargetsFor(subfolder));
  for (const MoveVault& target : targets) {
    if (!SameTransferVault(target.path, requested)) continue;
    // The first match decides; later targets are not tried when it is unavailable.
    if (!target.available) return Fail(Error(target.reason));
    return target.path;
  }
  return Fail(Error(kNotRegistered));
}

Result<std::vector<TreeNode>> MoveTargetTree(const Context& ctx, const std::string& requested) {
  std::string root = TOLV_TRY(RegisteredMoveVaultFor(requested, kNotesFolder));
  return ScanDir(ctx, base::JoinPath(root, kNotesFolder), root);
}

}  // namespace tolv::service
