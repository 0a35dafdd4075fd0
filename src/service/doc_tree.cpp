/*
 * Builds the document tree of a folder from disk, adds documents known only from the cloud cache,
 * and sets a folder's order or creates a folder. ScanDir checks that the folder lies within the
 * root, lets ScanTree read and sort each level, and passes the result to MergeCloudTree. Node
 * paths are relative to the root at both stages, which lets cloud entries be matched to local
 * nodes. Symlinks, hidden names and files that are not documents stay out of the scanned tree.
 */
#include "service/doc_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "base/confined.h"
#include "base/json_util.h"
#include "base/path_containment.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "service/dir_order.h"
#include "service/safe_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {

// `remote_only` is written only when true and `children` only when there are any, so a reader must
// take a missing key as false or empty; an empty folder has no `children`.
base::Json ToJson(const TreeNode& n) {
  base::Json j = base::Json::object();
  if (n.remote_only) j["remote_only"] = true;
  j["name"] = n.name;
  j["path"] = n.path;
  j["type"] = n.type;
  if (!n.children.empty()) j["children"] = ToJson(n.children);
  return j;
}

base::Json ToJson(const std::vector<TreeNode>& nodes) {
  base::Json a = base::Json::array();
  for (const auto& n : nodes) a.push_back(ToJson(n));
  return a;
}

namespace {

// Folders first; listed names by their last position; the rest in byte order.
void SortNodes(std::vector<TreeNode>& nodes, const std::vector<std::string>& order) {
  std::map<std::string, size_t, std::less<>> pos;
  // A repeated name keeps its last index: for "b", "a", "b" the positions are a=1 and b=2, so "a"
  // sorts first.
  for (size_t i = 0; i < order.size(); ++i) pos[order[i]] = i;
  // The first part is true for names not in the order, whose second part is then unused.
  auto rank = [&](const TreeNode& n) {
    auto it = pos.find(n.name);
    return it == pos.end() ? std::pair<bool, size_t>{true, 0}
                           : std::pair<bool, size_t>{false, it->second};
  };
  std::stable_sort(nodes.begin(), nodes.end(), [&](const TreeNode& a, const TreeNode& b) {
    bool ad = a.type == "dir", bd = b.type == "dir";
    if (ad != bd) return ad;
    auto ra = rank(a), rb = rank(b);
    if (ra.first != rb.first) return !ra.first;
    if (!ra.first) return ra.second < rb.second;
    return a.name < b.name;
  });
}

// Scans the folder `rel` ("" for the root) beneath `root`; node paths are `rel`-based, which
// is relative to the scan root.
Result<std::vector<TreeNode>> ScanTree(const Context& ctx, const platform::ConfinedDir& root,
                                       const std::string& rel) {
  auto fd = root.OpenFile(rel, O_RDONLY | O_DIRECTORY);
  if (!fd) return Fail(base::ConfinedError("open", root, rel, fd.error()));
  auto entries = platform::ListDirFd(std::move(*fd));
  if (!entries) return Fail(base::ConfinedError("open", root, rel, entries.error()));
  std::vector<TreeNode> nodes;
  bool has_order = false;
  for (const auto& e : *entries) {
    const std::string& name = e.name;
    // Tested ahead of the dot filter, which would otherwise hide the order file if its name starts
    // with a dot.
    if (name == kDirOrderFileName) {
      has_order = true;
      continue;
    }
    if (name.starts_with(".")) continue;
    std::string path = base::JoinPath(rel, name);
    unsigned char type = e.type;
    // The listing gave no type, so a status call decides. An entry that cannot be looked up is
    // left out, and anything but a folder or regular file becomes DT_LNK, which the branches below
    // ignore.
    if (type == DT_UNKNOWN) {
      auto st = root.Lstat(path);
      if (!st) continue;
      type = S_ISDIR(st->st_mode) ? DT_DIR : S_ISREG(st->st_mode) ? DT_REG : DT_LNK;
    }
    // Links match neither branch and are never entered, so a link to a parent folder cannot make
    // the recursion endless.
    if (type == DT_DIR) {
      nodes.push_back({.name = name, .path = path, .type = "dir", .children = {}});
    } else if (type == DT_REG && IsDocName(name)) {
      nodes.push_back({.name = name, .path = path, .type = "file", .children = {}});
    }
  }
  for (auto& n : nodes) {
    if (n.type != "dir") continue;
    // An error in any subfolder fails the whole scan rather than returning a tree with a silent
    // gap.
    n.children = TOLV_TRY(ScanTree(ctx, root, n.path));
  }
  std::vector<std::string> order;
  if (has_order) {
    auto reader = [&ctx](const platform::ConfinedDir& d, const vault::RelPath& p,
                         const JsonDecoder& decode) {
      return ReadJsonFileContext(ctx, d, p, decode);
    };
    auto file = DirOrderFilePath(rel);
    auto names = file ? ReadDirOrderWith(root, *file, reader)
                      : Result<std::vector<std::string>>(Fail(file.error()));
    // A broken order file costs only the custom order: `order` stays empty and the folder falls
    // back to byte order.
    if (names) {
      order = std::move(*names);
    } else {
      std::string folder = base::JoinPath(root.path(), rel);
      LOG_WARN("dir: read custom order failed (path_key={}): {}", base::PathKey(folder),
               base::QuoteText(base::KeyPathIn(names.error().message(), folder)));
    }
  }
  SortNodes(nodes, order);
  return nodes;
}

// Keeps empty parts, so "a//b" gives "a", "" and "b", and an empty text gives one empty part.
// InsertCloudNode stops at an empty part.
std::vector<std::string> SplitSlash(std::string_view p) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    size_t j = p.find('/', i);
    out.emplace_back(p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

// Takes one path element per call and descends with the rest; `parent` is the path of the folder
// that `nodes` belongs to.
void InsertCloudNode(std::vector<TreeNode>& nodes, const std::string& parent,
                     std::span<const std::string> els) {
  if (els.empty() || els[0].empty() || els[0].starts_with(".")) return;
  const std::string& name = els[0];
  std::string path = parent.empty() ? name : parent + "/" + name;
  for (auto& n : nodes) {
    if (n.name != name) continue;
    // The local node wins: a document already on disk is not marked remote, and a path that needs
    // a folder where a file stands is dropped.
    if (els.size() == 1 || n.type != "dir") return;
    InsertCloudNode(n.children, path, els.subspan(1));
    return;
  }
  TreeNode node{.remote_only = true, .name = name, .path = path, .type = "", .children = {}};
  if (els.size() == 1) {
    node.type = "file";
  } else {
    node.type = "dir";
    InsertCloudNode(node.children, path, els.subspan(1));
  }
  // Appended after the local nodes, which are already sorted, so remote nodes follow them in the
  // order of the entries.
  nodes.push_back(std::move(node));
}

}  // namespace

std::vector<TreeNode> MergeCloudTree(std::vector<TreeNode> nodes, const std::string& dir,
                                     const std::string& root,
                                     const std::vector<CloudEntry>& entries) {
  // With root "/v" and dir "/v/personal/post" the prefix is "personal/post". The entry
  // "personal/post/a/b.md" is then cut to "a/b.md", and its nodes get the paths "personal/post/a"
  // and "personal/post/a/b.md".
  std::string prefix =
      std::filesystem::path(dir).lexically_relative(std::filesystem::path(root)).string();
  // A folder outside the root can match no entry, so the local nodes go back unchanged.
  if (prefix.empty() || prefix == ".." || prefix.starts_with("../")) return nodes;
  // The folder is the root itself; with an empty prefix, entries are taken whole.
  if (prefix == ".") prefix.clear();
  for (const auto& e : entries) {
    if (e.deleted || e.kind != "markdown") continue;
    std::string_view rest = e.path;
    if (!prefix.empty()) {
      if (!HasDirPrefix(rest, prefix)) continue;
      rest.remove_prefix(prefix.size() + 1);
    }
    if (rest.empty()) continue;
    auto els = SplitSlash(rest);
    InsertCloudNode(nodes, prefix, els);
  }
  return nodes;
}

Result<std::vector<TreeNode>> ScanDir(const Context& ctx, const std::string& dir,
                                      const std::string& root) {
  std::string d = base::CleanPath(dir), r = base::CleanPath(root);
  auto rel = base::LexicalRelPath(r, d);
  // A folder outside the root is refused with EXDEV before anything is opened.
  if (!rel || (*rel != "." && !vault::IsCleanLocalPath(*rel)))
    return Fail(SysError("open", d, EXDEV));
  auto confined = TOLV_TRY(base::OpenConfinedRoot(r));
  auto nodes = TOLV_TRY(ScanTree(ctx, confined, *rel == "." ? "" : *rel));
  return MergeCloudTree(std::move(nodes), d, r, Sync()->cached_entries(root));
}

Status SetDirOrder(const vault::RelPath& dir, const std::vector<std::string>& names) {
  // Covers the folder "personal/post" itself and everything below it.
  if (dir.Str() != "personal/post" && !dir.IsBelow("personal/post"))
    return Fail(localize::catalog::Errorf("service.error.only_items_under_s_can_be_sorted_ba0539",
                                          "personal/post"));
  for (const auto& n : names) {
    // Each entry must be a single name within the folder; whether such a child exists is not
    // checked here.
    if (n.empty() || n.find_first_of("/\\") != std::string::npos)
      return Fail(localize::catalog::Errorf("service.error.illegal_sub_name_q_5ec8df", n));
  }
  return WriteDirOrderFile(dir, names);
}

Status CreateDir(const VaultScope& scope, const vault::RelPath& rel) {
  auto root = TOLV_TRY(scope.OpenRoot());
  // Creates missing parent folders too, within the root of the given scope.
  return base::ConfinedStatus(root.MkdirAll(rel.Str(), 0755), "mkdir", root, rel.Str());
}

}  // namespace tolv::service
