/*
 * Supplies the default side-store operations behind the seam. The sidecar entries first parse
 * their path strings into vault-relative paths and return the parse error before reaching the
 * sidecar code. The favourites entries pass the strings on as they are and report success once the
 * call returns.
 */
#include "service/side_stores.h"

#include "service/conversations.h"
#include "service/doc_tags.h"
#include "service/favorites.h"
#include "vault/rel_path.h"

namespace tolv::service {
namespace {

// The document paths come from the vault store's own checked paths.
Result<vault::RelPath> Doc(std::string_view rel) { return vault::RelPath::Parse(rel); }

// Both paths must parse before the move starts, so a bad target leaves the old sidecar alone.
Status MoveTagSidecar(std::string_view old_rel, std::string_view new_rel) {
  return MoveDocTagsSidecar(TOLV_TRY(Doc(old_rel)), TOLV_TRY(Doc(new_rel)));
}

Status RemoveTagSidecar(std::string_view rel) { return RemoveDocTagsSidecar(TOLV_TRY(Doc(rel))); }

Status WriteTagSidecar(std::string_view rel, const std::vector<std::string>& tags) {
  return WriteDocTagsSidecar(TOLV_TRY(Doc(rel)), tags);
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
      .reconcile_conversation =
          [](std::string_view uuid) {
            // The current vault is looked up on each call, not when the seam is built, so the
            // entry follows a change of vault.
            return ReconcileOneConversationFile(VaultScope::Current(), uuid);
          },
  });
  return *seam;
}

}  // namespace tolv::service
