// Rewriting of path references inside free text (Markdown, JSON of messages) when the files
// they name have moved.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tolv::base {

// `text` with each whole reference to a key of `refs` replaced by its value, in one pass (a
// replacement is never looked at again). A reference counts only as a whole path: the byte
// before it is not a name byte (letter, digit, one of ". _ - ~ % +", a byte of a multi-byte
// character) nor '/' or ':', so "https://host/images/a.png" and "/attachments/images/a.png" do
// not contain "/images/a.png"; the byte after it is not a name byte nor '/'. Where several keys
// start at one place, the longest one wins. Empty keys are ignored.
std::string RewriteRefs(std::string_view text, const std::map<std::string, std::string>& refs);

}  // namespace tolv::base
