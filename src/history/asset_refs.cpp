/*
 * Turns the links found in one item's body into a sorted list of attachment paths that exist as
 * regular files. Each link target passes through a chain of filters: it must resolve to a vault
 * path, must not be an item itself, must be allowed by the path rules and must already be in clean
 * form. Only the survivors are sorted, cut to the limit and looked up on disk through the confined
 * root, so refused paths never reach the file system.
 */
#include "history/asset_refs.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/confined.h"
#include "base/path_util.h"
#include "history/link_rewrite.h"

namespace tolv::history {
namespace {

constexpr size_t kMaxContentBytes = size_t{32} << 20;
constexpr size_t kMaxReferences = 128;

constexpr std::array<std::string_view, 4> kJsonItemSuffixes = {".excalidraw.json", ".smm.json",
                                                               ".sheet.json", ".chat.json"};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsStructuredItem(std::string_view path) {
  // The suffix test runs on a lowercased copy, so "Plan.MD" and "Plan.Sheet.JSON" are items too,
  // while a plain "data.json" is not.
  std::string lower = Lower(path);
  if (lower.ends_with(".md")) return true;
  return std::ranges::any_of(kJsonItemSuffixes,
                             [&](std::string_view s) { return lower.ends_with(s); });
}

// Whether an attachment may be named by a link: below personal/, no hidden element or one
// ending in a blank or ".", and, outside the attachments folder, no database, key, lock,
// temporary, log or configuration file.
bool IsSafeAttachmentPath(std::string_view path) {
  if (!path.starts_with("personal/")) return false;
  for (std::string_view e : base::PathElements(path)) {
    if (e.empty() || e.starts_with(".") || e.ends_with(" ") || e.ends_with(".")) return false;
  }
  // Here only the element rule above applies: personal/attachments/x.log passes, but
  // personal/post/x.log is refused by the suffix list.
  if (path.starts_with("personal/attachments/")) return true;
  std::string lower = Lower(path);
  for (std::string_view s :
       {".db", ".db-wal", ".db-shm", ".key", ".lock", ".tmp", ".log", ".yml", ".yaml"}) {
    if (lower.ends_with(s)) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<std::string>> ExistingAssetReferences(const std::string& vault_root,
                                                         const std::string& rel,
                                                         std::string_view content) {
  auto root = TOLV_TRY(base::OpenConfinedRoot(vault_root));
  std::vector<std::string> found;
  if (content.size() > kMaxContentBytes) return found;
  std::string lower = Lower(rel);
  bool markdown = lower.ends_with(".md");
  bool json_item = std::ranges::any_of(kJsonItemSuffixes,
                                       [&](std::string_view s) { return lower.ends_with(s); });
  if (!markdown && !json_item) return found;
  std::vector<std::string> candidates;
  for (const std::string& target : BodyLinkTargets(content, rel)) {
    if (target.ends_with("/")) continue;
    auto path = LinkTargetVaultPath(target, rel);
    if (!path || IsStructuredItem(*path) || !IsSafeAttachmentPath(*path)) continue;
    // A spelling that cleaning would change is dropped, not corrected, so the same file cannot
    // appear under two names.
    if (base::CleanPath(*path) != *path) continue;
    candidates.push_back(std::move(*path));
  }
  std::ranges::sort(candidates);
  // std::unique only drops neighbours that are equal, so the sort has to come first.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  // The cut comes before the lookups: it bounds the number of Lstat calls, and missing files among
  // the first 128 are not made up for by later candidates.
  if (candidates.size() > kMaxReferences) candidates.resize(kMaxReferences);
  for (std::string& path : candidates) {
    auto st = root.Lstat(path);
    if (!st) {
      int e = st.error();
      // These three mean that nothing usable is at the path, which is normal for an old link;
      // other errors fail the whole call.
      if (e == ENOENT || e == ENOTDIR || e == ELOOP) continue;
      return Fail(base::ConfinedError("lstat", root, path, e));
    }
    if (S_ISREG(st->st_mode)) found.push_back(std::move(path));
  }
  return found;
}

}  // namespace tolv::history
