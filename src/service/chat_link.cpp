/*
 * Reduces a chat link to one vault-relative path, then looks that name up below the open vault's
 * root. Text with an asset kind in front is turned into its library file first; everything else
 * goes straight to the path check.
 */
#include "service/chat_link.h"

#include <sys/stat.h>

#include <string>

#include "service/favorites.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"

namespace tolv::service {
namespace {

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

}  // namespace

bool ChatLinkExists(std::string_view link) {
  std::string text(Trim(link));
  if (text.starts_with("sticky:")) return false;
  std::string rel_text = text;
  for (std::string_view kind : {"mindmap", "sheet", "whiteboard"}) {
    std::string prefix = std::string(kind) + ":";
    if (!text.starts_with(prefix)) continue;
    // For "sheet:abc" the prefix takes six characters and "abc" is handed on. A refused name ends
    // here and is not retried as a plain path.
    auto file = internal::AssetFileRel(kind, std::string_view(text).substr(prefix.size()));
    if (!file) return false;
    rel_text = *file;
    break;
  }
  auto rel = vault::RelPath::Parse(rel_text);
  if (!rel) return false;
  auto root = VaultScope::Current().OpenRoot();
  if (!root) return false;
  auto st = root->Lstat(rel->Str());
  return st && !S_ISDIR(st->st_mode);
}

}  // namespace tolv::service
