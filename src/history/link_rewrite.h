// Finding and rewriting the attachment links of an item's body (Markdown or canvas JSON).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolv::history {

// The vault path a link target names, with `base_path` the vault-relative path the body was
// written at (relative targets resolve against its folder). None for a target that has a
// scheme or a host, begins with "#", does not parse as a URL, or is another absolute path
// than "/attachments/...". "/attachments/x" names "personal/attachments/x"; a target written
// in angle brackets is read without them.
std::optional<std::string> LinkTargetVaultPath(std::string_view target, std::string_view base_path);

// Vault path -> the link that replaces every target naming it.
using LinkMap = std::map<std::string, std::string, std::less<>>;

// Rewrites one link target: unchanged unless it names a vault path in `links`; then that link,
// with the target's fragment kept (its query dropped) and its angle brackets kept.
std::string RewriteLinkTarget(std::string_view target, std::string_view base_path,
                              const LinkMap& links);

// Calls `visit` on every link target of a Markdown body (inline links and images, then link
// reference definitions) and replaces the target with what it returns.
std::string MapMarkdownTargets(std::string_view body,
                               const std::function<std::string(std::string_view)>& visit);

// Calls `visit` on the string values of the keys "image", "src" and "dataURL" and the string
// elements of lists under "images", anywhere in the JSON `body`, and replaces them with what
// it returns. The result is compact JSON that keeps every other token (numbers too) as
// written. A body that is not JSON fails.
Result<std::string> MapJsonTargets(std::string_view body,
                                   const std::function<std::string(std::string_view)>& visit);

// Rewrites the links of an item's body that name vault paths in `links`: a Markdown body when
// `name` ends in ".md" (any letter case), JSON otherwise (which fails when it does not parse).
Result<std::string> RewriteBodyLinks(std::string_view body, std::string_view name,
                                     std::string_view base_path, const LinkMap& links);

// The link targets of an item's body in the order found (Markdown or JSON as above; a JSON
// body that does not parse, or is not an object, has none).
std::vector<std::string> BodyLinkTargets(std::string_view body, std::string_view name);

// `text` escaped for a URL query value (space as "+", bytes other than letters, digits and
// "-_.~" as %XX).
std::string QueryEscape(std::string_view text);

}  // namespace tolv::history
