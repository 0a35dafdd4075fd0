/*
 * Lists, reads and saves the JSON items of three asset libraries, and keeps the whiteboard shape
 * library as one separate file. Each library is a constant AssetLibrary holding its folder, suffix
 * and error keys, and the free functions near the end only pick one and forward to it. Caller
 * names first pass through FileRel or DirRel, which check them and make vault-relative paths, and
 * file access then goes through the confined root opened from the scope. A read lets sync fetch
 * the file beforehand; a save checks and re-indents the body, then replaces the file under the
 * sync path lock. Listings combine the tree on disk with the cached cloud entries.
 */
#include "service/asset_library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>

#include "base/confined.h"
#include "base/json_indent.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "coordination/sync_freeze.h"
#include "coordination/sync_locks.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "service/hooks.h"
#include "service/safe_path.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

using localize::catalog::Errorf;
using localize::catalog::NewError;

// Re-indenting multiplies the size of deeply nested bodies; a formatted item never grows past
// this, however its body is nested.
constexpr size_t kMaxFormattedBytes = size_t{256} << 20;

// `folder` has to stay "personal/" plus `kind`: the disk scan uses the former, while the cloud
// merge rebuilds its prefix from the latter. If the two differed, cloud items would drop out of
// the listing.
constexpr AssetLibrary kMindmapLibrary{
    .kind = "mindmap",
    .ext = ".smm.json",
    .label = "导图",
    .max_bytes = kMaxAssetBytes,
    .root = &vault::VaultPaths::mindmap_dir,
    .folder = "personal/mindmap",
    .not_found_key = "service.error.mind_map_does_not_exist_281015",
    .not_object_key = "service.error.mind_map_data_must_be_a_json_object_86011d",
    .too_large_key = "service.error.mind_map_data_exceeds_the_d_mb_limit_fc4cf7",
};
// `label` is the noun put into messages that serve all libraries, such as the one for a rename
// whose target name is taken.
constexpr AssetLibrary kSheetLibrary{
    .kind = "sheet",
    .ext = ".sheet.json",
    .label = "电子表格",
    .max_bytes = kMaxAssetBytes,
    .root = &vault::VaultPaths::sheet_dir,
    .folder = "personal/sheet",
    .not_found_key = "service.error.spreadsheet_does_not_exist_dfb2c5",
    .not_object_key = "service.error.spreadsheet_data_must_be_a_json_object_38a7a8",
    .too_large_key = "service.error.excess_of_spreadsheet_data_over_dmb_ceiling_d29fbd",
};
// The suffix is more than the last extension: "Board" is stored as "Board.excalidraw.json", and a
// plain "Board.json" in the folder is not an item.
constexpr AssetLibrary kWhiteboardLibrary{
    .kind = "whiteboard",
    .ext = ".excalidraw.json",
    .label = "白板",
    .max_bytes = kMaxAssetBytes,
    .root = &vault::VaultPaths::whiteboard_dir,
    .folder = "personal/whiteboard",
    .not_found_key = "service.error.the_whiteboard_does_not_exist_f84bb4",
    .not_object_key = "service.error.whiteboard_data_must_be_a_json_object_d056d1",
    .too_large_key = "service.error.whiteboard_data_too_large_over_and_above_dmb_cei_469acf",
};

// The error of `e` on the vault file `rel` for a log line: quoted, the path named by its key.
std::string LogErr(const Error& e, std::string_view rel) {
  return base::QuoteText(base::KeyPathIn(e.message(), rel));
}

// Folders come before files, and within each group names go by byte value, so "Zoo" sorts ahead of
// "apple".
void SortAssetNodes(std::vector<AssetNode>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(), [](const AssetNode& a, const AssetNode& b) {
    bool ad = a.type == "dir", bd = b.type == "dir";
    // The kinds differ here, so `a` goes first exactly when it is the folder.
    if (ad != bd) return ad;
    return a.name < b.name;
  });
}

// The nodes of the library folder `lib` (vault-relative) below its sub-folder `sub` ("" for the
// library folder itself), with library-relative paths.
Result<std::vector<AssetNode>> ScanAssetDir(const AssetLibrary& lib,
                                            const platform::ConfinedDir& root,
                                            const std::string& sub) {
  std::string dir = base::JoinPath(lib.folder, sub);
  auto read_failed = [&](int err) {
    return Wrap(fmt::format("read {} dir", lib.kind), base::ConfinedError("open", root, dir, err));
  };
  // O_DIRECTORY makes the open fail when the entry is no longer a folder, for instance after being
  // swapped for a file since its parent was listed.
  auto fd = root.OpenFile(dir, O_RDONLY | O_DIRECTORY);
  // Only the library folder may be missing, which means that nothing has been saved yet. A
  // sub-folder was seen a moment ago in its parent, so its absence is an error and fails the whole
  // listing.
  if (!fd && fd.error() == ENOENT && sub.empty()) return std::vector<AssetNode>{};
  if (!fd) return Fail(read_failed(fd.error()));
  auto entries = platform::ListDirFd(std::move(*fd));
  if (!entries) return Fail(read_failed(entries.error()));

  std::vector<AssetNode> nodes;
  for (const auto& e : *entries) {
    // Applies to folders as well, so nothing below a dot folder is visited.
    if (e.name.starts_with(".")) continue;
    std::string path = sub.empty() ? e.name : sub + "/" + e.name;
    std::string rel = base::JoinPath(dir, e.name);
    unsigned char type = e.type;
    // Some file systems leave the entry type unknown, and then lstat has to settle it. Regular
    // files need lstat too, for their modification time; known folders skip the call.
    if (type == DT_UNKNOWN || type == DT_REG) {
      bool is_item = e.name.size() > lib.ext.size() && e.name.ends_with(lib.ext);
      // A regular file with another suffix is dropped before it costs an lstat.
      if (type == DT_REG && !is_item) continue;
      auto st = root.Lstat(rel);
      if (!st) {
        // An item that cannot be read is worth a warning, but the rest of the folder is still
        // listed. An entry of unknown type without the suffix is passed over silently.
        if (is_item)
          LOG_WARN("[{}] list: stat {} failed, skipped: {}", lib.kind, base::PathKey(rel),
                   LogErr(base::ConfinedError("lstat", root, rel, st.error()), rel));
        continue;
      }
      // Falls through to the folder handling below, as if the directory entry had named the type
      // itself.
      if (S_ISDIR(st->st_mode)) {
        type = DT_DIR;
      } else if (S_ISREG(st->st_mode) && is_item) {
        // "Plan.smm.json" in "work" gives the name "Plan" and the path "work/Plan", which is the
        // form the read, save and rename calls accept.
        std::string name = e.name.substr(0, e.name.size() - lib.ext.size());
        std::string item_path = sub.empty() ? name : sub + "/" + name;
        // Seconds and nanoseconds are added first and cast once to the clock's own unit, which may
        // be coarser than a nanosecond.
        auto mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st->st_mtim.tv_sec) +
                std::chrono::nanoseconds(st->st_mtim.tv_nsec)));
        nodes.push_back({.name = std::move(name),
                         .path = std::move(item_path),
                         .type = "file",
                         .updated_at = models::Time::FromSys(mtime),
                         .children = {},
                         .remote_only = false});
        continue;
      } else {
        continue;
      }
    }
    if (type != DT_DIR) continue;  // links and special files are never listed
    // Folders carry no time. The children are scanned while the node is being built, and an error
    // in any of them returns from here, so a partly read tree is never handed out.
    nodes.push_back({.name = e.name,
                     .path = path,
                     .type = "dir",
                     .updated_at = {},
                     .children = TOLV_TRY(ScanAssetDir(lib, root, path)),
                     .remote_only = false});
  }
  // Sorts this level only; the recursive calls have already sorted theirs.
  SortAssetNodes(nodes);
  return nodes;
}

// Adds one cloud item to the tree, one path segment per call. With no "work" on disk, "work/Plan"
// yields a folder "work" and a file in it, both marked remote_only.
void InsertAssetNode(std::vector<AssetNode>& nodes, const std::string& parent,
                     std::span<const std::string_view> els) {
  // Dot names are left out here as they are in the disk scan.
  if (els.empty() || els[0].empty() || els[0].starts_with(".")) return;
  std::string name(els[0]);
  std::string path = parent.empty() ? name : parent + "/" + name;
  for (auto& n : nodes) {
    // A node already in the tree keeps its time and its mark, so what is on disk wins over the
    // cloud entry of the same name. Only the contents of a folder are followed further.
    if (n.name != name) continue;
    if (els.size() > 1 && n.type == "dir") InsertAssetNode(n.children, path, els.subspan(1));
    return;
  }
  AssetNode node{.name = name,
                 .path = path,
                 .type = els.size() == 1 ? "file" : "dir",
                 .updated_at = {},
                 .children = {},
                 .remote_only = true};
  // Fills the new folder before it is moved into the list; after the move `node` must not be used.
  if (els.size() > 1) InsertAssetNode(node.children, path, els.subspan(1));
  nodes.push_back(std::move(node));
  // Restores the order after each insertion, so the result does not depend on the order of the
  // cloud entries.
  SortAssetNodes(nodes);
}

// Drops leading JSON blanks only, enough to look at the first meaningful character. Text made of
// blanks alone gives an empty view.
std::string_view TrimJsonSpace(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

// The locked write step of a save. `rel`/`abs` name the item file; `name` is the item as the
// caller gave it (for the log line only).
Status WriteItem(const AssetLibrary& lib, const platform::ConfinedDir& root,
                 const vault::RelPath& rel, const std::string& abs, std::string_view bytes,
                 bool sync_now, bool must_exist) {
  // Held until the function returns, so the permission check, the read of the old text, the
  // snapshot and the write all happen under one lock on this path.
  base::ScopedRelease unlock = coordination::LockSyncPath(abs);
  TOLV_CHECK(coordination::SyncWriteAllowed(abs));
  // Read under the lock so that the comparison and the snapshot see the very text about to be
  // replaced.
  auto old = base::ReadConfinedFile(root, rel.Str());
  if (old || must_exist) {
    if (!old) {
      // With must_exist a missing item gets the library's own message, and another read failure is
      // passed on. In both cases nothing is written.
      if (Is(old.error(), base::kErrNotExist)) return Fail(NewError(lib.not_found_key));
      return Fail(Wrap(fmt::format("read {}", lib.kind), old.error()));
    }
    // `bytes` is already re-indented, so a body that differs only in layout counts as unchanged.
    // Without sync_now even an identical body goes on to the snapshot call and the write.
    if (sync_now && *old == bytes) return Ok();
    // Has to come before the write, while the old text is still the current one.
    MaybeSnapshot(lib.kind, abs, *old);
  }
  // Without must_exist an unreadable file (not a missing one) is replaced without a snapshot.
  if (auto st = base::WritePrivateFile(root, rel.Str(), bytes, {.dir_mode = 0755}); !st)
    return Fail(Wrap(fmt::format("write {}", lib.kind), st.error()));
  LOG_INFO("[{}] saved (name={}, {} bytes)", lib.kind, base::PathKey(rel.Str()), bytes.size());
  return Ok();
}

}  // namespace

// Optional keys are left out rather than sent empty: an empty folder has no "children", so readers
// must tell folders by "type". Folders and cloud-only nodes have no "updated_at".
base::Json ToJson(const AssetNode& n) {
  base::Json j = base::Json::object();
  j["name"] = n.name;
  j["path"] = n.path;
  j["type"] = n.type;
  if (!n.updated_at.IsZero()) j["updated_at"] = n.updated_at.Rfc3339();
  if (!n.children.empty()) j["children"] = ToJson(n.children);
  if (n.remote_only) j["remote_only"] = true;
  return j;
}

// Starts from an array value, so an empty list is still written as an array. It and the overload
// for one node call each other down the tree.
base::Json ToJson(const std::vector<AssetNode>& nodes) {
  base::Json a = base::Json::array();
  for (const auto& n : nodes) a.push_back(ToJson(n));
  return a;
}

// Checks the path as a whole and then each segment as an entry name, and the first refusal is
// returned. The result has neither library folder nor suffix yet.
Result<std::string> AssetLibraryRel(std::string_view name) {
  vault::RelPath rel = TOLV_TRY(vault::RelPath::Parse(TrimSpace(name)));
  for (std::string_view segment : base::PathElements(rel.Str()))
    TOLV_CHECK(ValidateEntryName(segment));
  return rel.Str();
}

const AssetLibrary& MindmapLibrary() { return kMindmapLibrary; }
const AssetLibrary& SheetLibrary() { return kSheetLibrary; }
const AssetLibrary& WhiteboardLibrary() { return kWhiteboardLibrary; }

// Matches `kind` exactly and returns nullptr for an unknown one, which callers have to test. The
// pointers refer to constants and stay valid for the whole run.
const AssetLibrary* AssetLibraryOf(std::string_view kind) {
  for (const AssetLibrary* lib : {&kMindmapLibrary, &kSheetLibrary, &kWhiteboardLibrary})
    if (lib->kind == kind) return lib;
  return nullptr;
}

// `root` is a pointer to a member of VaultPaths, so one method serves the three libraries.
std::string AssetLibrary::RootPath(const VaultScope& scope) const { return scope.paths.*root; }

// For mindmaps " work/Plan " becomes "personal/mindmap/work/Plan.smm.json". The name is checked
// before folder and suffix are added, and the finished path is parsed once more.
Result<vault::RelPath> AssetLibrary::FileRel(std::string_view name) const {
  std::string clean = TOLV_TRY(AssetLibraryRel(name));
  return vault::RelPath::Parse(base::JoinPath(folder, clean + std::string(ext)));
}

Result<std::string> AssetLibrary::FilePath(const VaultScope& scope, std::string_view name) const {
  vault::RelPath rel = TOLV_TRY(FileRel(name));
  return scope.DocPath(rel);
}

// Blanks go first and outer slashes next, so "/ab/" means "ab". When nothing remains the result is
// the library folder itself; operations that must not touch it compare the result with `folder`.
Result<std::string> AssetLibrary::DirRel(std::string_view path) const {
  std::string trimmed = TrimSpace(path);
  size_t b = trimmed.find_first_not_of('/'), e = trimmed.find_last_not_of('/');
  if (b == std::string::npos) return std::string(folder);
  // For "/ab/" the first and last other characters are at 1 and 2, which gives a length of 2.
  std::string clean = TOLV_TRY(AssetLibraryRel(std::string_view(trimmed).substr(b, e - b + 1)));
  return base::JoinPath(folder, clean);
}

// The name is checked first, so a bad one is reported even when no vault is open. The empty
// document_dir is caught here because joining onto it would not lead into a vault.
Result<std::string> AssetLibrary::DirPath(const VaultScope& scope, std::string_view path) const {
  std::string rel = TOLV_TRY(DirRel(path));
  if (scope.paths.document_dir.empty()) return Fail(models::kErrVaultNotOpen);
  return base::JoinPath(scope.paths.document_dir, rel);
}

// The disk is scanned first and the cloud entries only fill gaps. A scan error fails the call
// instead of showing local items as if they were in the cloud alone.
Result<std::vector<AssetNode>> AssetLibrary::List(const VaultScope& scope) const {
  auto root = TOLV_TRY(scope.OpenRoot());
  auto nodes = TOLV_TRY(ScanAssetDir(*this, root, ""));
  return MergeCloudAssets(std::move(nodes), kind, ext,
                          Sync()->cached_entries(scope.paths.document_dir));
}

// An `editor` marks the read as one for an open editor and leaves it out of the cache marking.
// What counts is whether the optional is set: an empty list is still an editor read.
Result<std::string> AssetLibrary::Get(const VaultScope& scope, std::string_view name,
                                      const std::optional<std::vector<std::string>>& editor) const {
  vault::RelPath rel = TOLV_TRY(FileRel(name));
  auto root = TOLV_TRY(scope.OpenRoot());
  std::string abs = scope.DocPath(rel);
  // Must come before the read, since it may bring in the file; a failure ends the call even if a
  // local copy exists.
  if (auto fetched = Sync()->ensure_document_context(Context::Background(), abs); !fetched)
    return Fail(fetched.error());
  // Marked before the body is read, whereas the cache mark below is set only once the read has
  // succeeded.
  if (editor) coordination::MarkSyncEditor(abs, *editor);
  auto body = base::ReadConfinedFile(root, rel.Str());
  if (!body) {
    if (Is(body.error(), base::kErrNotExist)) return Fail(NewError(not_found_key));
    return Fail(Wrap(fmt::format("read {}", kind), body.error()));
  }
  if (!editor) coordination::MarkSyncCache(abs);
  return std::move(*body);
}

// The plain save: it creates a missing item along with its folders, rewrites the file even for
// identical bytes, and does not ask sync to hurry.
Status AssetLibrary::Save(const VaultScope& scope, std::string_view name,
                          std::string_view bytes) const {
  return SaveWithOptions(Context::Background(), scope, name, bytes, false, false);
}

// Name and body are fully checked before the vault is opened, so a refused save leaves no trace.
// `must_exist` turns the save into an update only, and `sync_now` asks for an early upload.
Status AssetLibrary::SaveWithOptions(const Context& ctx, const VaultScope& scope,
                                     std::string_view name, std::string_view bytes, bool sync_now,
                                     bool must_exist) const {
  vault::RelPath rel = TOLV_TRY(FileRel(name));
  // For valid JSON the first character decides the type, so no tree has to be built: "[1]" is
  // valid but gets the same refusal as broken text.
  if (!base::ValidateJson(bytes) || !TrimJsonSpace(bytes).starts_with('{'))
    return Fail(NewError(not_object_key));
  // Measures the body as received, before indentation, and a body of exactly max_bytes passes. The
  // message gives the limit in whole units of 1048576 bytes.
  if (bytes.size() > max_bytes)
    return Fail(Errorf(too_large_key, static_cast<int64_t>(max_bytes / 1048576)));
  auto formatted = base::IndentJson(bytes, kMaxFormattedBytes);
  if (!formatted) return Fail(Wrap(fmt::format("format {} json", kind), formatted.error()));
  // The newline belongs to the stored text, and the comparison with the old file includes it.
  formatted->push_back('\n');

  auto root = TOLV_TRY(scope.OpenRoot());
  std::string abs = scope.DocPath(rel);
  // An update must not create folders: if the item's folder has gone, the save fails without
  // bringing an empty one back.
  if (!must_exist) {
    std::string dir(rel.Dir());
    if (auto st = base::ConfinedStatus(root.MkdirAll(dir, 0755), "mkdir", root, dir); !st)
      return Fail(Wrap(fmt::format("create {} dir", kind), st.error()));
  }
  // The path lock is released when WriteItem returns, so the upload request below runs without it,
  // and only after a successful write.
  TOLV_CHECK(WriteItem(*this, root, rel, abs, *formatted, sync_now, must_exist));
  // Also after identical bytes: the editor asked for this file to reach the cloud first.
  if (sync_now) Sync()->prioritize_local_save(ctx, scope.paths.document_dir, abs, *formatted);
  return Ok();
}

// Takes the tree by value and returns it with the cloud items added that it lacks. Folder entries
// are skipped, so a cloud folder appears only through the items in it.
std::vector<AssetNode> MergeCloudAssets(std::vector<AssetNode> nodes, std::string_view kind,
                                        std::string_view suffix,
                                        const std::vector<CloudEntry>& entries) {
  std::string prefix = fmt::format("personal/{}/", kind);
  for (const auto& e : entries) {
    if (e.deleted || e.kind == "directory") continue;
    std::string_view p = e.path;
    // The length test keeps the subtraction below from wrapping around when an entry is shorter
    // than prefix and suffix together.
    if (!p.starts_with(prefix) || !p.ends_with(suffix) || p.size() < prefix.size() + suffix.size())
      continue;
    // "personal/mindmap/work/Plan.smm.json" has 35 characters; less 17 for the prefix and 9 for
    // the suffix, the 9 of "work/Plan" remain.
    p = p.substr(prefix.size(), p.size() - prefix.size() - suffix.size());
    std::vector<std::string_view> els;
    size_t i = 0;
    // Splits at every slash and keeps empty pieces, so "a//b" gives three and the insertion stops
    // at the empty one. The pieces are views into the entry's path, which outlives them.
    while (true) {
      size_t j = p.find('/', i);
      els.push_back(p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
      if (j == std::string_view::npos) break;
      i = j + 1;
    }
    InsertAssetNode(nodes, "", els);
  }
  return nodes;
}

// The per-family operations.

Result<std::vector<AssetNode>> ListMindmaps(const VaultScope& s) { return kMindmapLibrary.List(s); }
Result<std::vector<AssetNode>> ListSheets(const VaultScope& s) { return kSheetLibrary.List(s); }
Result<std::vector<AssetNode>> ListWhiteboards(const VaultScope& s) {
  return kWhiteboardLibrary.List(s);
}
// Without an editor the read is marked for the sync cache.
Result<std::string> GetMindmap(const VaultScope& s, std::string_view name) {
  return kMindmapLibrary.Get(s, name, std::nullopt);
}
Result<std::string> GetSheet(const VaultScope& s, std::string_view name) {
  return kSheetLibrary.Get(s, name, std::nullopt);
}
Result<std::string> GetWhiteboard(const VaultScope& s, std::string_view name) {
  return kWhiteboardLibrary.Get(s, name, std::nullopt);
}
// The list is wrapped in a set optional, so even an empty one counts as an editor read.
Result<std::string> GetMindmapForEditor(const VaultScope& s, std::string_view name,
                                        const std::vector<std::string>& editor) {
  return kMindmapLibrary.Get(s, name, editor);
}
Result<std::string> GetSheetForEditor(const VaultScope& s, std::string_view name,
                                      const std::vector<std::string>& editor) {
  return kSheetLibrary.Get(s, name, editor);
}
Result<std::string> GetWhiteboardForEditor(const VaultScope& s, std::string_view name,
                                           const std::vector<std::string>& editor) {
  return kWhiteboardLibrary.Get(s, name, editor);
}
Status SaveMindmap(const VaultScope& s, std::string_view name, std::string_view bytes) {
  return kMindmapLibrary.Save(s, name, bytes);
}
Status SaveSheet(const VaultScope& s, std::string_view name, std::string_view bytes) {
  return kSheetLibrary.Save(s, name, bytes);
}
Status SaveWhiteboard(const VaultScope& s, std::string_view name, std::string_view bytes) {
  return kWhiteboardLibrary.Save(s, name, bytes);
}
// Passes the caller's context and both flags through, where the plain save above fixes the flags
// to false.
Status SaveMindmapFromEditor(const Context& ctx, const VaultScope& s, std::string_view name,
                             std::string_view bytes, bool sync_now, bool must_exist) {
  return kMindmapLibrary.SaveWithOptions(ctx, s, name, bytes, sync_now, must_exist);
}
// Moves the item to the trash and stores a record for it, rather than removing the file.
Status DeleteMindmap(const VaultScope& s, std::string_view name) {
  return kMindmapLibrary.Delete(s, name);
}
Status DeleteSheet(const VaultScope& s, std::string_view name) {
  return kSheetLibrary.Delete(s, name);
}
Status DeleteWhiteboard(const VaultScope& s, std::string_view name) {
  return kWhiteboardLibrary.Delete(s, name);
}
// `source` is a library-relative path without suffix, while `new_name` is a single name: a rename
// stays in the same folder, and changing the folder is the job of the move functions.
Status RenameMindmap(const VaultScope& s, std::string_view source, std::string_view new_name,
                     bool is_folder) {
  return kMindmapLibrary.Rename(s, source, new_name, is_folder);
}
Status RenameSheet(const VaultScope& s, std::string_view source, std::string_view new_name,
                   bool is_folder) {
  return kSheetLibrary.Rename(s, source, new_name, is_folder);
}
Status RenameWhiteboard(const VaultScope& s, std::string_view source, std::string_view new_name,
                        bool is_folder) {
  return kWhiteboardLibrary.Rename(s, source, new_name, is_folder);
}
Status CreateMindmapDir(const VaultScope& s, std::string_view path) {
  return kMindmapLibrary.CreateDir(s, path);
}
Status CreateSheetDir(const VaultScope& s, std::string_view path) {
  return kSheetLibrary.CreateDir(s, path);
}
Status CreateWhiteboardDir(const VaultScope& s, std::string_view path) {
  return kWhiteboardLibrary.CreateDir(s, path);
}
// Takes empty folders only; the contents have to be moved or deleted first.
Status DeleteMindmapDir(const VaultScope& s, std::string_view path) {
  return kMindmapLibrary.DeleteDir(s, path);
}
Status DeleteSheetDir(const VaultScope& s, std::string_view path) {
  return kSheetLibrary.DeleteDir(s, path);
}
Status DeleteWhiteboardDir(const VaultScope& s, std::string_view path) {
  return kWhiteboardLibrary.DeleteDir(s, path);
}
// `dest` is an existing folder, with "" for the library folder, and not the new path of the entry.
Status MoveMindmap(const VaultScope& s, std::string_view source, std::string_view dest,
                   bool is_folder) {
  return kMindmapLibrary.Move(s, source, dest, is_folder);
}
Status MoveSheet(const VaultScope& s, std::string_view source, std::string_view dest,
                 bool is_folder) {
  return kSheetLibrary.Move(s, source, dest, is_folder);
}
Status MoveWhiteboard(const VaultScope& s, std::string_view source, std::string_view dest,
                      bool is_folder) {
  return kWhiteboardLibrary.Move(s, source, dest, is_folder);
}

// The clock that names trash files, behind a seam so tests can fix it. Two deletes of the same
// file name at the same count would pick one trash name, and the second would then fail instead of
// overwriting.
base::Seam<AssetHooks>& AssetSeam() {
  // Created on first use and deliberately never destroyed, so it stays usable while other static
  // objects are being torn down at exit.
  static auto* seam = new base::Seam<AssetHooks>(AssetHooks{.now_ns = [] {
    return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
  }});
  return *seam;
}

// The shape library.

std::string ExcalidrawLibraryFile(const VaultScope& scope) {
  return base::JoinPath(scope.paths.document_dir, kExcalidrawLibraryFile);
}

// Accepts two shapes: a bare array, or an object whose "libraryItems" is an array. So
// {"libraryItems": []} passes, while {} and {"libraryItems": {}} do not.
bool IsExcalidrawLibraryJson(std::string_view bytes) {
  if (!base::ValidateJson(bytes)) return false;
  std::string_view body = TrimJsonSpace(bytes);
  // Valid text that starts with a bracket is an array, so only objects pay for a full parse.
  if (body.starts_with('[')) return true;
  if (!body.starts_with('{')) return false;
  auto value = base::ParseJson(body);
  if (!value) return false;
  auto it = value->find("libraryItems");
  return it != value->end() && it->is_array();
}

// The result is valid JSON in every successful case: "null" when no library was ever saved, "[]"
// when the file is damaged, otherwise the file as it is. Callers can tell the first two apart.
Result<std::string> GetExcalidrawLibrary(const VaultScope& scope) {
  auto root = TOLV_TRY(scope.OpenRoot());
  auto body = base::ReadConfinedFile(root, kExcalidrawLibraryFile);
  if (!body && Is(body.error(), base::kErrNotExist)) return std::string("null");
  if (!body) return Fail(Wrap("read excalidraw library", body.error()));
  // Checks the syntax only; the shape is tested when a library is saved, not when it is read.
  if (base::ValidateJson(*body)) return std::move(*body);
  LOG_INFO("[whiteboard] excalidraw library file is not valid JSON; serving empty");
  return std::string("[]");
}

Status SaveExcalidrawLibrary(const VaultScope& scope, std::string_view bytes) {
  // An oversized body is refused before it is decoded.
  if (bytes.size() > kMaxAssetBytes)
    return Fail(Errorf("service.error.data_base_is_too_large_over_and_above_dmb_ceilin_cc0b50",
                       static_cast<int64_t>(kMaxAssetBytes / 1048576)));
  // Comes after the size test, because this check may parse the whole body. What passes is stored
  // byte for byte, without the re-indenting that items get.
  if (!IsExcalidrawLibraryJson(bytes))
    return Fail(NewError("service.error.the_database_data_must_be_a_json_array_or_excali_21ae80"));
  auto root = TOLV_TRY(scope.OpenRoot());
  // The folder may not exist before the first save, so it is made ahead of the write.
  std::string dir(base::DirName(kExcalidrawLibraryFile));
  if (auto st = base::ConfinedStatus(root.MkdirAll(dir, 0755), "mkdir", root, dir); !st)
    return Fail(Wrap("create data dir", st.error()));
  // Through a temporary file and a rename: a crash leaves the old library or the new one.
  if (auto st = base::WritePrivateFile(root, kExcalidrawLibraryFile, bytes,
                                       {.mode = 0644, .dir_mode = 0755});
      !st)
    return Fail(Wrap("write excalidraw library", st.error()));
  LOG_INFO("[whiteboard] excalidraw library saved ({} bytes)", bytes.size());
  return Ok();
}

}  // namespace tolv::service
