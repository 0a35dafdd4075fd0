// The per-document side stores that follow a document when it moves or leaves: favourites,
// manual-tag sidecars and the conversation index, reached through one seam so that the trash
// and move code does not depend on how each store is kept and tests can fault each. The
// entries work on the current vault's files and rows by default.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/seam.h"

namespace tolv::service {

struct SideStores {
  // Rewrites favourites at `old_rel` (and, for a folder, below it) to `new_rel`.
  std::function<Status(std::string_view old_rel, std::string_view new_rel, bool is_folder)>
      move_favorites;
  // Drops the favourite of the document at `rel`; none is not an error.
  std::function<Status(std::string_view rel)> remove_doc_favorite;
  // Moves the manual-tag sidecar of the document `old_rel` to that of `new_rel` through the
  // sync side; none is fine.
  std::function<Status(std::string_view old_rel, std::string_view new_rel)> move_tag_sidecar;
  // Deletes the manual-tag sidecar of the document at `rel` so that sync learns of it; none is
  // fine.
  std::function<Status(std::string_view rel)> remove_tag_sidecar;
  // Stores `tags` as the manual tags of the document at `rel`; an empty list deletes the
  // sidecar.
  std::function<Status(std::string_view rel, const std::vector<std::string>& tags)>
      write_tag_sidecar;
  // Indexes the conversation file of `uuid` again (a restored conversation).
  std::function<Status(std::string_view uuid)> reconcile_conversation;
};
base::Seam<SideStores>& SideStoreSeam();

}  // namespace tolv::service
