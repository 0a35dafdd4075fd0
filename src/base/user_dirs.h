// The user's configuration and cache folders, the global configuration files in them, and folder
// creation.
#pragma once

#include <string>

#include "base/error.h"

namespace tolv::base {

// Creates the folder and its missing parents with mode 0755; an existing folder is success.
Status EnsureDir(const std::string& path);
// Like EnsureDir with `mode` for the folders it creates.
Status EnsureDirMode(const std::string& path, unsigned mode);

// $TOLV_CONFIG_HOME/tolv (absolute values only), else the user config dir + /tolv, else
// $TMPDIR (or /tmp) + /tolv with a WARN line. Computed on every call; never created here.
std::string GlobalConfigDir();
// Fails when $TOLV_CONFIG_HOME is set to a relative path: the program refuses to start rather
// than quietly use the real home's configuration.
Status CheckConfigHome();
std::string AIConfigPath();
std::string UIConfigPath();
std::string RecentVaultsPath();
// G/vault-display.json, the vault manager's cached list.
std::string VaultDisplayListPath();
// $XDG_CONFIG_HOME, else ~/.config; an error when neither can be determined.
Result<std::string> UserConfigDir();
// $XDG_CACHE_HOME, else ~/.cache; an error when neither can be determined.
Result<std::string> UserCacheDir();

}  // namespace tolv::base
