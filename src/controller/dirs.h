// Handlers of the notes folder tree and its entries: the tree, folder create and delete, move,
// manual order and rename.
#pragma once

#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::controller {

// GET /api/dir: {"tree": [...]} of personal/post, which is created when missing.
http::HandlerFunc GetDirTree(const FrontHooks* hooks);
// POST /api/dir {path}: creates the folder and its parents.
http::HandlerFunc CreateDir(const FrontHooks* hooks);
// DELETE /api/dir?path= {confirmation: "DELETE"}: recycles the folder into the trash.
http::HandlerFunc DeleteDir(const FrontHooks* hooks);
// POST /api/move {src, dst_dir, dst_vault}: {"message", "path": the entry's new path}.
http::HandlerFunc MoveEntry(const FrontHooks* hooks);
// POST /api/order {parent, names}.
http::HandlerFunc SetDirOrder(const FrontHooks* hooks);
// POST /api/rename {src, new_name}: {"message", "path": the entry's new path}.
http::HandlerFunc RenameEntry(const FrontHooks* hooks);

}  // namespace tolv::controller
