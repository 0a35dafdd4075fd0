// The vaults a folder of notes can be moved into (the open vault and the registered ones),
// and the folder tree of such a target.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "service/doc_tree.h"

namespace tolv::service {

// One candidate target as the move dialog shows it.
struct MoveVault {
  std::string path;  // the root as the recent list holds it; the open vault's root for it
  std::string name;  // display name
  bool current = false;
  bool available = false;
  std::string reason;  // why it is unavailable; "" when available
};

// {"path", "name", "current", "available", "reason"?}; an empty reason is left out.
base::Json ToJson(const MoveVault& v);

// The open vault first (always available, not examined), then every other recent vault in
// the list's order, unavailable with "仓库目录不可用" when `subfolder` of it is not a folder
// and else with "仓库正在其他窗口中使用" when another process holds its lock. Fails only
// when the recent list cannot be read.
Result<std::vector<MoveVault>> MoveTargetsFor(std::string_view subfolder);

// True when both paths reach the same folder (device and inode, links followed); false when
// either cannot be examined.
bool SameTransferVault(const std::string& a, const std::string& b);

// The registered root of the first target that is the same folder as `requested`: its reason
// as the error when it is unavailable, "请选择已登记的本地仓库" when no target matches.
Result<std::string> RegisteredMoveVaultFor(const std::string& requested,
                                           std::string_view subfolder);

// The tree of personal/post of the target `requested` (resolved as above), node paths
// relative to the target's root.
Result<std::vector<TreeNode>> MoveTargetTree(const Context& ctx, const std::string& requested);

}  // namespace tolv::service
