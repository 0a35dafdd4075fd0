// The current vault: derived folders, vault token, generation, and the global config paths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"

namespace tolv {

// The fourteen folders of a vault rooted at `VaultRoot`. All empty for no vault.
struct VaultPaths {
  std::string VaultRoot;
  std::string DatabaseDir;
  std::string DocumentDir;
  std::string PersonalDir;
  std::string PostDir;
  std::string AttachmentsDir;
  std::string AttachmentFilesDir;
  std::string SystemDir;
  std::string WhiteboardDir;
  std::string MindmapDir;
  std::string SheetDir;
  std::string ChatDir;
  std::string TrashDir;
  std::string VersionsDir;

  // The layout for `root` (used as given; joined fields are cleaned).
  static VaultPaths For(const std::string& root);
};

// Makes `path` the current vault ("" for none): bumps the generation, then publishes the
// token, then the layout. Creates nothing and checks nothing.
void SetupVault(const std::string& path);
void ClearVault();

// The current layout (never null; all-empty before the first SetupVault). Lock-free.
std::shared_ptr<const VaultPaths> VaultLayout();
VaultPaths Vault();
std::string VaultRoot();
std::string DatabaseDir();
std::string DocumentDir();
std::string PersonalDir();
std::string PostDir();
std::string AttachmentsDir();
std::string AttachmentFilesDir();
std::string SystemDir();
std::string ChatDir();
std::string TrashDir();
std::string VersionsDir();
std::string StickyDir();
int64_t VaultGen();
std::string VaultToken();
// 16 lower-case hex digits of the first 8 bytes of SHA-256 of `path` as given; "" for "".
std::string VaultTokenFor(const std::string& path);

// Creates the folder and its missing parents with mode 0755; an existing folder is success.
Status EnsureDir(const std::string& path);
// Like EnsureDir with `mode` for the folders it creates.
Status EnsureDirMode(const std::string& path, unsigned mode);

// $TOLV_CONFIG_HOME/tolv (absolute values only), else the user config dir + /tolv, else
// $TMPDIR (or /tmp) + /tolv with a WARN line. Computed on every call; never created here.
std::string GlobalConfigDir();
std::string AIConfigPath();
std::string UIConfigPath();
std::string VaultAIConfigPath();
std::string VaultUIConfigPath();
std::string RecentVaultsPath();
// G/vault-display.json, the vault manager's cached list.
std::string VaultDisplayListPath();
// $XDG_CONFIG_HOME, else ~/.config; an error when neither can be determined.
Result<std::string> UserConfigDir();
// $XDG_CACHE_HOME, else ~/.cache; an error when neither can be determined.
Result<std::string> UserCacheDir();

// "no vault specified: pass --vault <path> ...": no start-up vault could be found.
extern const ErrorKind kErrNoVaultSpecified;

struct ResolvedVault {
  std::string root;  // absolute; "" when nothing was found
  Error err;         // empty on success; a nesting conflict comes with `root` set
};
// The vault to open at start: `flag`, else $TOLV_VAULT, else the most recent vault, else
// <project root>/document when it is a folder; made absolute and checked for nesting.
// kErrNoVaultSpecified when no candidate exists.
ResolvedVault ResolveVaultRoot(const std::string& flag);

// The working directory at start (or "."), or its parent when its base name is "src".
const std::string& ProjectRoot();

}  // namespace tolv
