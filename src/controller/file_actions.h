// Handlers that hand work to the desktop: showing a vault file or folder in the file manager,
// opening an attachment with its default application, and the targets of a move to another
// vault with their folder trees.
#pragma once

#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::controller {

// POST /api/reveal {"path"}: selects the vault entry in the file manager.
http::HandlerFunc RevealEntry(const FrontHooks* hooks);
// POST /api/vault/reveal: opens the open vault's folder.
http::HandlerFunc RevealVaultDir();
// POST /api/setup/reveal {"path"}: opens a registered vault folder (no vault need be open).
http::HandlerFunc RevealRegisteredVaultDir(const FrontHooks* hooks);
// POST /api/open-file {"href"}: opens an attachment with its default application.
http::HandlerFunc OpenAttachment(const FrontHooks* hooks);
// GET /api/move/targets: {"vaults": [MoveVault...]} for the notes folder.
http::HandlerFunc GetMoveTargets();
// GET /api/move/tree?vault=: {"tree": [TreeNode...]} of a target's notes folder.
http::HandlerFunc GetMoveTargetTree();

}  // namespace tolv::controller
