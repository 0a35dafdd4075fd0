// The document tree shown by the front end, and the two folder operations beside it.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "service/sync_side.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"

namespace tolv::service {

struct TreeNode {
  bool remote_only = false;  // exists only in the cloud
  std::string name;
  std::string path;  // relative to the scan root, "/"-separated
  std::string type;  // "dir" or "file"
  std::vector<TreeNode> children;
};

// {"remote_only"?, "name", "path", "type", "children"?}; false and empty members left out.
base::Json ToJson(const TreeNode& node);
base::Json ToJson(const std::vector<TreeNode>& nodes);

// The tree of folder `dir` with paths relative to `root`, read beneath `root` as a confined
// folder (so `dir` must lie in or below it): folders first, then the entries named in the
// folder's order file in its order, then the rest in byte order; hidden names, non-Markdown
// files and links are left out; cloud-only documents are appended. Order files are fetched
// under `ctx`. A folder that cannot be listed fails the scan; a bad order file only logs a
// warning.
Result<std::vector<TreeNode>> ScanDir(const Context& ctx, const std::string& dir,
                                      const std::string& root);

// Stores a custom order for a folder of the current vault under personal/post (names are not
// checked against the folder's entries).
Status SetDirOrder(const vault::RelPath& dir, const std::vector<std::string>& names);

// Creates the folder `rel` of the scope's vault and missing parents (mode 0755), refusing
// links on the way.
Status CreateDir(const VaultScope& scope, const vault::RelPath& rel);

// The merge of cloud-only entries into a scanned tree (exposed for tests).
std::vector<TreeNode> MergeCloudTree(std::vector<TreeNode> nodes, const std::string& dir,
                                     const std::string& root,
                                     const std::vector<CloudEntry>& entries);

}  // namespace tolv::service
