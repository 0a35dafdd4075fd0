/*
 * Checks a folder path against the open vault and the recent-vaults list, and returns it cleaned
 * when it belongs to one of them and is a real folder.
 */
#include "service/vault_reveal_dir.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/path_util.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "vault/recent_vaults.h"
#include "vault/vault_paths.h"

namespace tolv::service {

Result<std::string> ResolveVaultRevealDirectory(const std::string& path) {
  const std::string root = vault::VaultRoot();
  std::string dir = path.empty() ? root : path;
  if (dir.empty()) return Fail(localize::NewError("service.error.no_repository_opened_yet_b9a4f8"));
  if (!dir.starts_with('/')) return Fail(localize::NewError("service.error.vault_reveal_absolute"));
  dir = base::CleanPath(dir);
  bool allowed = !root.empty() && dir == base::CleanPath(root);
  // The list is read only when the open vault does not match, so a failure to read it cannot block
  // the open vault's own folder.
  if (!allowed) {
    auto recent = TOLV_TRY(vault::RecentVaults());
    for (const auto& v : recent) {
      if (!v.path.empty() && base::CleanPath(v.path) == dir) {
        allowed = true;
        break;
      }
    }
  }
  if (!allowed) {
    LOG_WARN("[reveal] unregistered vault directory rejected");
    return Fail(localize::NewError("service.error.vault_reveal_registered"));
  }
  struct stat st;
  // lstat looks at the path itself, so a link as its last part fails S_ISDIR.
  if (::lstat(dir.c_str(), &st) != 0) return Fail(SysError("lstat", dir, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(localize::NewError("service.error.vault_reveal_directory"));
  return dir;
}

}  // namespace tolv::service
