/*
 * Turns vault-relative document paths into file-system paths and decides which paths and entry
 * names a request may use. ParseContentPath lets RelPath::Parse clean the path first and hands the
 * result to InMetadataTree, so the folder test sees the final form. The suffix and prefix helpers
 * below compare plain text.
 */
#include "service/safe_path.h"

#include <array>

#include "base/path_util.h"
#include "localize/catalog.h"
#include "vault/vault_paths.h"

namespace tolv::service {

std::string GetDocFullPath(std::string_view rel) {
  return DocFullPathIn(vault::DocumentDir(), rel);
}

std::string DocFullPathIn(std::string_view doc_dir, std::string_view rel) {
  if (doc_dir.empty()) return base::CleanPath(rel);
  return base::JoinPath(doc_dir, rel);
}

bool InMetadataTree(const vault::RelPath& rel) {
  static constexpr std::array<std::string_view, 5> kTrees{".tolv", ".trash", ".versions",
                                                          ".sync-recovery", ".sync-intents"};
  std::string_view whole = rel.Str();
  // Only the root segment counts, so "personal/post/.tolv/x.md" passes. For ".tolv" without a
  // slash, find gives npos and substr keeps the whole string.
  std::string_view first = whole.substr(0, whole.find('/'));
  for (std::string_view tree : kTrees) {
    // Equal sizes keep first[i] in range and stop ".tolvx" from matching ".tolv".
    if (first.size() != tree.size()) continue;
    bool same = true;
    for (size_t i = 0; i < tree.size() && same; ++i) {
      char ch = first[i];
      // Only the path is folded, so entries of kTrees must be lower case.
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      same = ch == tree[i];
    }
    if (same) return true;
  }
  return false;
}

Result<vault::RelPath> ParseContentPath(std::string_view path) {
  auto rel = TOLV_TRY(vault::RelPath::Parse(path));
  if (InMetadataTree(rel))
    return Fail(
        localize::catalog::Errorf("service.error.illegal_path_s_017175", std::string(path)));
  return rel;
}

Status ValidateEntryName(std::string_view name) {
  if (name.empty())
    return Fail(localize::catalog::NewError("service.error.name_cannot_be_empty_ca8984"));
  if (name.find_first_of("/\\") != std::string_view::npos)
    return Fail(
        localize::catalog::NewError("service.error.name_cannot_contain_path_separator_862ec6"));
  if (name.front() == '.')
    return Fail(localize::catalog::NewError("service.error.the_name_cannot_start_with_467ad9"));
  if (name.find_first_of("<>:\"|?*") != std::string_view::npos)
    return Fail(Error("名称不能包含 < > : \" | ? * 字符"));
  return Ok();
}

namespace {
constexpr std::array<ItemKind, 5> kKinds{{
    {"doc", ".md", "personal/post"},
    {"sheet", ".sheet.json", "personal/sheet"},
    {"mindmap", ".smm.json", "personal/mindmap"},
    {"whiteboard", ".excalidraw.json", "personal/whiteboard"},
    {"chat", ".chat.json", "personal/chat"},
}};
}  // namespace

std::span<const ItemKind> ItemKinds() { return kKinds; }

std::optional<ItemKind> KindOfName(std::string_view file_name) {
  std::optional<ItemKind> best;
  for (const auto& k : kKinds) {
    // No suffix in the table ends with another one now; the size test decides only if an
    // overlapping kind is added.
    if (file_name.ends_with(k.suffix) && (!best || k.suffix.size() > best->suffix.size())) best = k;
  }
  return best;
}

bool IsDocName(std::string_view name) { return name.ends_with(".md"); }

bool HasMdSuffixFold(std::string_view name) {
  // Without this check the unsigned size() - 3 would wrap for short names.
  if (name.size() < 3) return false;
  auto s = name.substr(name.size() - 3);
  return s[0] == '.' && (s[1] == 'm' || s[1] == 'M') && (s[2] == 'd' || s[2] == 'D');
}

std::string TrimMdSuffix(std::string_view name) {
  // Removes one suffix: "a.md.md" becomes "a.md", and "A.MD" stays as it is.
  if (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

std::string CategoryOf(std::string_view rel) {
  return rel.starts_with("system/") ? "system" : "personal";
}

bool HasDirPrefix(std::string_view p, std::string_view dir) {
  // The strict size test keeps p[dir.size()] in range and means a folder is not inside itself. The
  // slash test keeps "a/bc" out of "a/b".
  return p.size() > dir.size() && p.starts_with(dir) && p[dir.size()] == '/';
}

}  // namespace tolv::service
