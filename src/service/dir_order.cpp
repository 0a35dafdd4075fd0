/*
 * Keeps a folder's chosen order of names as a JSON list in a file inside that folder. Removing and
 * renaming a name both go through EditOrder, which reads the list, lets a small function build the
 * new one and writes only if something changed. A missing file and an empty list mean the same:
 * reading the first gives an empty list, and writing an empty list removes the file.
 */
#include "service/dir_order.h"

#include <mutex>

#include "base/confined.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "service/sync_side.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

// Serialises read-modify-write cycles of order files in this process, so that two edits of
// one folder's order never overwrite each other.
std::mutex g_order_edit_mu;

// Null counts as an empty list. On a failure partway, out still holds the names read so far, so
// use it only after success.
Status DecodeNames(const base::Json& j, std::vector<std::string>& out) {
  out.clear();
  if (j.is_null()) return Ok();
  if (!j.is_array()) return Fail(Error("order file is not a list of names"));
  for (const auto& v : j) {
    if (!v.is_string()) return Fail(Error("order file is not a list of names"));
    out.push_back(v.get<std::string>());
  }
  return Ok();
}

// Edit gets the current names and an empty list to fill, and returns whether that list should be
// written.
template <typename Edit>
Status EditOrder(const Context& ctx, const vault::RelPath& rel_dir, Edit edit) {
  // Held from the read to the write; letting go in between would allow a second edit to start from
  // the old list.
  std::lock_guard l(g_order_edit_mu);
  auto root = TOLV_TRY(base::OpenConfinedRoot(vault::DocumentDir()));
  vault::RelPath rel = TOLV_TRY(DirOrderFilePath(rel_dir.Str()));
  auto [release, st] = BeginCacheMutation(ctx, base::JoinPath(root.path(), rel.Str()));
  if (!st) return st;  // released on every way out
  auto names = ReadDirOrderWith(root, rel, ReadJsonFileLocal);
  if (!names) {
    release();
    return Fail(names.error());
  }
  std::vector<std::string> next;
  bool changed = edit(*names, next);
  // Still inside the cache mutation, so the release comes after the write. If the edit left no
  // names, this removes the file.
  Status out = changed ? WriteDirOrderFile(rel_dir, next) : Ok();
  release();
  return out;
}

}  // namespace

Result<vault::RelPath> DirOrderFilePath(std::string_view rel_dir) {
  return vault::RelPath::Parse(base::JoinPath(rel_dir, kDirOrderFileName));
}

// The caller supplies the reader, and with it the way the file is read. Only a missing file
// becomes an empty list; other errors are passed on, so an unreadable order is not mistaken for
// none.
Result<std::vector<std::string>> ReadDirOrderWith(const platform::ConfinedDir& root,
                                                  const vault::RelPath& rel,
                                                  const JsonReader& reader) {
  std::vector<std::string> names;
  Status st = reader(root, rel, [&](const base::Json& j) { return DecodeNames(j, names); });
  if (!st) {
    if (Is(st.error(), base::kErrNotExist)) return std::vector<std::string>{};
    return Fail(st.error());
  }
  return names;
}

// Does not take g_order_edit_mu: EditOrder calls this while holding it, and locking a std::mutex
// twice in one thread is undefined.
Status WriteDirOrderFile(const vault::RelPath& rel_dir, const std::vector<std::string>& names) {
  std::string doc_dir = vault::DocumentDir();
  vault::RelPath rel = TOLV_TRY(DirOrderFilePath(rel_dir.Str()));
  if (names.empty()) {
    Status st = RemoveSyncSidecar(doc_dir, rel);
    // Nothing to remove is already the wanted state, so it counts as success.
    if (!st && Is(st.error(), base::kErrNotExist)) return Ok();
    return st;
  }
  auto root = TOLV_TRY(base::OpenConfinedRoot(doc_dir));
  base::Json j = base::Json::array();
  for (const auto& n : names) j.push_back(n);
  return WriteJsonFileAtomic(root, rel, j);
}

Status RemoveFromDirOrder(const Context& ctx, const vault::RelPath& rel_dir,
                          const std::string& name) {
  return EditOrder(ctx, rel_dir,
                   [&](const std::vector<std::string>& in, std::vector<std::string>& out) {
                     for (const auto& n : in)
                       if (n != name) out.push_back(n);
                     // Names are only ever left out, so a different length means a hit. Removing
                     // "a" from a, b, a leaves 1 of 3 and is written; an absent name changes
                     // nothing.
                     return out.size() != in.size();
                   });
}

Status RenameInDirOrder(const Context& ctx, const vault::RelPath& rel_dir,
                        const std::string& old_name, const std::string& new_name) {
  return EditOrder(ctx, rel_dir,
                   [&](const std::vector<std::string>& in, std::vector<std::string>& out) {
                     // The new name takes the old one's place, so the order is kept. Without a hit
                     // nothing is written and the new name is not added.
                     bool hit = false;
                     for (const auto& n : in) {
                       hit |= n == old_name;
                       out.push_back(n == old_name ? new_name : n);
                     }
                     return hit;
                   });
}

}  // namespace tolv::service
