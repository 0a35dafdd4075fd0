// The setup routes through which the front end learns whether a vault is open, opens and
// switches vaults, and manages the list of recent vaults with their local aliases.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"
#include "controller/front_hooks.h"
#include "http/http.h"
#include "vault/vault_location.h"

namespace tolv::controller {

// {code: "vault_nesting_conflict", error, kind, path, vaults}, `error` in the request's locale.
base::Json NestingConflictBody(const http::Request& req, const FrontHooks& hooks,
                               const vault::VaultNestingConflict& conflict);
// Answers 409 with the nesting-conflict body when `err` is or wraps a nesting conflict and
// returns true; otherwise answers nothing and returns false.
bool ReplyNestingConflict(http::Ctx& c, const FrontHooks& hooks, const Error& err);

// The one decision every request to open a folder as a vault ends in: nesting check, the open
// vault itself, a vault another process holds, the new-window preference, then an in-process
// open or switch. `path` is absolute and cleaned. Writes the reply; every 200 reply carries
// `created` when it is given.
void OpenVaultAt(http::Ctx& c, const FrontHooks& hooks, const std::string& path,
                 std::optional<bool> created = std::nullopt);

// True when the shell can launch instances and the global UI preferences ask for a new window
// per vault; a missing or unreadable file gives false.
bool OpenVaultInNewWindow();

// The name shown for the vault at `path` in the request's locale; "" for "".
std::string SetupVaultDisplayName(const http::Request& req, const FrontHooks& hooks,
                                  const std::string& path);

// Removes control characters (U+0000..U+001F, U+007F..U+009F), trims blanks and keeps at most
// 60 code points (trimmed again). Invalid UTF-8 bytes are dropped.
std::string SanitizeVaultName(std::string_view name);

// The page's vault-list seed: {vaults: cached display list (null when the recent list cannot
// be read), current: open root or "", summaries: only when a sync client can be made}.
base::Json VaultListSeed(const FrontHooks& hooks);

// GET /api/setup/status
http::HandlerFunc GetSetupStatus(const FrontHooks* hooks);
// POST /api/setup/vault {path}: opens a vault when none is open.
http::HandlerFunc SetupVault(const FrontHooks* hooks);
// POST /api/setup/open {path}: opens or switches through OpenVaultAt.
http::HandlerFunc OpenVault(const FrontHooks* hooks);
// GET /api/setup/recent: the recent vaults with their display names; refreshes the display
// cache.
http::HandlerFunc GetRecentVaults(const FrontHooks* hooks);
// DELETE /api/setup/recent?path=&delete_data=true: forgets a vault, or deletes its folder.
http::HandlerFunc ForgetRecentVault(const FrontHooks* hooks);
// POST /api/setup/rename {path, name}: sets or clears a vault's local alias.
http::HandlerFunc RenameVaultAlias(const FrontHooks* hooks);

}  // namespace tolv::controller
