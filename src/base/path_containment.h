// The two containment rules of sync coordination, kept apart on purpose, and a lexical Rel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolv::base {

// Lock rule: true when the text of `path` begins with `folder` followed by "/". The folder
// itself is not inside itself, and /v/ab is not inside /v/a. Both arguments must already be
// cleaned; no cleaning happens here.
bool PathStrictlyInsideFolder(std::string_view path, std::string_view folder);

// Hold and removal rule: true when the lexical relative path from `folder` to `path` is local
// (not absolute, not empty, no ".." element). The folder itself counts as inside; /v/ab is not
// inside /v/a. Both arguments are cleaned first.
bool PathInOrBelowFolder(std::string_view path, std::string_view folder);

// The lexical relative path from `base` to `target` (both cleaned first), so that
// JoinPath(base, result) equals the cleaned target. Nothing when one is absolute and the other
// is not, or when `base` climbs with ".." further than `target` can follow.
std::optional<std::string> LexicalRelPath(std::string_view base, std::string_view target);

}  // namespace tolv::base
