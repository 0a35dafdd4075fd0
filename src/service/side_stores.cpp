#include "service/side_stores.h"

#include <cerrno>

#include "base/confined.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "service/favorites.h"
#include "service/state_files.h"
#include "service/sync_side.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

Status MoveTagSidecar(std::string_view old_rel, std::string_view new_rel) {
  std::string doc_dir = vault::DocumentDir();
  auto from = TOLV_TRY(vault::RelPath::Parse(DocTagsSidecarPath(old_rel)));
  auto to = TOLV_TRY(vault::RelPath::Parse(DocTagsSidecarPath(new_rel)));
  auto root = TOLV_TRY(base::OpenConfinedRoot(doc_dir));
  auto st = root.Lstat(from.Str());
  if (!st && st.error() == ENOENT) return Ok();
  std::string dir(to.Dir());
  TOLV_CHECK(base::ConfinedStatus(root.MkdirAll(dir, 0755), "mkdir", root, dir));
  return Sync()->move_local_path(Context::Background(), doc_dir, from, to);
}

Status RemoveTagSidecar(std::string_view rel) {
  auto path = TOLV_TRY(vault::RelPath::Parse(DocTagsSidecarPath(rel)));
  Status st = RemoveSyncSidecar(vault::DocumentDir(), path);
  if (!st && Is(st.error(), base::kErrNotExist)) return Ok();
  return st;
}

Status WriteTagSidecar(std::string_view rel, const std::vector<std::string>& tags) {
  if (tags.empty()) return RemoveTagSidecar(rel);
  auto path = TOLV_TRY(vault::RelPath::Parse(DocTagsSidecarPath(rel)));
  auto root = TOLV_TRY(base::OpenConfinedRoot(vault::DocumentDir()));
  return WriteJsonFileAtomic(root, path, base::Json(tags));
}

}  // namespace

base::Seam<SideStores>& SideStoreSeam() {
  // Never destroyed: moves on other threads may still call it while the process exits.
  static auto* seam = new base::Seam<SideStores>(SideStores{
      .move_favorites =
          [](std::string_view old_rel, std::string_view new_rel, bool is_folder) {
            internal::RelocateDocFavorites(old_rel, new_rel, is_folder);
            return Status(Ok());
          },
      .remove_doc_favorite =
          [](std::string_view rel) {
            internal::RemoveDocFavoriteByRelPath(rel);
            return Status(Ok());
          },
      .move_tag_sidecar = MoveTagSidecar,
      .remove_tag_sidecar = RemoveTagSidecar,
      .write_tag_sidecar = WriteTagSidecar,
  });
  return *seam;
}

std::string DocTagsSidecarPath(std::string_view rel) {
  return base::JoinPath(base::DirName(rel), "." + base::BaseName(rel) + ".tags.json");
}

}  // namespace tolv::service
