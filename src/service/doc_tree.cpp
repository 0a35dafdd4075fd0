#include "service/doc_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "base/json_util.h"
#include "base/path_util.h"
#include "base/user_dirs.h"
#include "vault/vault_paths.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "service/dir_order.h"
#include "service/safe_path.h"

namespace tolv::service {

Json ToJson(const TreeNode& n) {
  Json j = Json::object();
  if (n.RemoteOnly) j["remote_only"] = true;
  j["name"] = n.Name;
  j["path"] = n.Path;
  j["type"] = n.Type;
  if (!n.Children.empty()) j["children"] = ToJson(n.Children);
  return j;
}

Json ToJson(const std::vector<TreeNode>& nodes) {
  Json a = Json::array();
  for (const auto& n : nodes) a.push_back(ToJson(n));
  return a;
}

namespace {

// Folders first; listed names by their last position; the rest in byte order.
void SortNodes(std::vector<TreeNode>& nodes, const std::vector<std::string>& order) {
  std::map<std::string, size_t, std::less<>> pos;
  for (size_t i = 0; i < order.size(); ++i) pos[order[i]] = i;
  auto rank = [&](const TreeNode& n) {
    auto it = pos.find(n.Name);
    return it == pos.end() ? std::pair<bool, size_t>{true, 0}
                           : std::pair<bool, size_t>{false, it->second};
  };
  std::stable_sort(nodes.begin(), nodes.end(), [&](const TreeNode& a, const TreeNode& b) {
    bool ad = a.Type == "dir", bd = b.Type == "dir";
    if (ad != bd) return ad;
    auto ra = rank(a), rb = rank(b);
    if (ra.first != rb.first) return !ra.first;
    if (!ra.first) return ra.second < rb.second;
    return a.Name < b.Name;
  });
}

std::string RelTo(const std::string& path, const std::string& root) {
  if (root.empty()) return path;
  if (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/')
    return path.substr(root.size() + 1);
  return path;
}

Result<std::vector<TreeNode>> scanDir(const std::string& dir, const std::string& root) {
  DIR* d = opendir(dir.c_str());
  if (!d) return Fail(SysError("open", dir, errno));
  std::vector<TreeNode> nodes;
  bool has_order = false;
  std::vector<std::string> subdirs;
  errno = 0;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name == kDirOrderFileName) {
      has_order = true;
      continue;
    }
    if (name.starts_with(".")) continue;
    std::string full = JoinPath(dir, name);
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (lstat(full.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      nodes.push_back({.Name = name, .Path = RelTo(full, root), .Type = "dir", .Children = {}});
    } else if (type == DT_REG && IsDocName(name)) {
      nodes.push_back({.Name = name, .Path = RelTo(full, root), .Type = "file", .Children = {}});
    }
  }
  closedir(d);
  for (auto& n : nodes) {
    if (n.Type != "dir") continue;
    n.Children = TOLV_TRY(scanDir(JoinPath(dir, n.Name), root));
  }
  std::vector<std::string> order;
  if (has_order) {
    auto names = readDirOrderWith(JoinPath(dir, kDirOrderFileName), readJSONFile);
    if (names) {
      order = std::move(*names);
    } else {
      LOG_WARN("dir: read custom order failed ({}): {}", dir, names.error().message());
    }
  }
  SortNodes(nodes, order);
  return nodes;
}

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

void insertCloudNode(std::vector<TreeNode>& nodes, const std::string& parent,
                     std::span<const std::string> els) {
  if (els.empty() || els[0].empty() || els[0].starts_with(".")) return;
  const std::string& name = els[0];
  std::string path = parent.empty() ? name : parent + "/" + name;
  for (auto& n : nodes) {
    if (n.Name != name) continue;
    if (els.size() == 1 || n.Type != "dir") return;
    insertCloudNode(n.Children, path, els.subspan(1));
    return;
  }
  TreeNode node{.RemoteOnly = true, .Name = name, .Path = path, .Type = "", .Children = {}};
  if (els.size() == 1) {
    node.Type = "file";
  } else {
    node.Type = "dir";
    insertCloudNode(node.Children, path, els.subspan(1));
  }
  nodes.push_back(std::move(node));
}

}  // namespace

std::vector<TreeNode> mergeCloudTree(std::vector<TreeNode> nodes, const std::string& dir,
                                     const std::string& root,
                                     const std::vector<CloudEntry>& entries) {
  std::string prefix =
      std::filesystem::path(dir).lexically_relative(std::filesystem::path(root)).string();
  if (prefix.empty() || prefix == ".." || prefix.starts_with("../")) return nodes;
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
    insertCloudNode(nodes, prefix, els);
  }
  return nodes;
}

Result<std::vector<TreeNode>> ScanDir(const std::string& dir, const std::string& root) {
  std::string d = CleanPath(dir), r = CleanPath(root);
  auto nodes = TOLV_TRY(scanDir(d, r));
  return mergeCloudTree(std::move(nodes), d, r, Sync()->cached_entries(root));
}

Status SetDirOrder(const std::string& dir, const std::vector<std::string>& names) {
  std::string d = CleanPath(dir);
  if (d != "personal/post" && !d.starts_with("personal/post/"))
    return Fail(
        catalog::Errorf("service.error.only_items_under_s_can_be_sorted_ba0539", "personal/post"));
  for (const auto& n : names) {
    if (n.empty() || n.find_first_of("/\\") != std::string::npos)
      return Fail(catalog::Errorf("service.error.illegal_sub_name_q_5ec8df", n));
  }
  return writeDirOrderFile(d, names);
}

Status CreateDir(const std::string& rel) {
  std::string clean = TOLV_TRY(SafeRelPath(rel));
  return EnsureDir(GetDocFullPath(clean));
}

}  // namespace tolv::service
