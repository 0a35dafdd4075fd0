// A JSON writer whose bytes are stable enough to hash: HTML characters, the two line
// separators and bytes that are not UTF-8 are always written as escapes.
#pragma once

#include <string>

#include "base/json_fwd.h"

namespace tolv::base {

// Serialises `j` with two-space indentation (or compactly), keys in their stored order.
// In strings `<`, `>`, `&`, U+2028 and U+2029 become \u escapes and each byte that is not
// part of valid UTF-8 becomes \ufffd; other characters at or above U+0020 are written as they
// are. Integers are decimal. Never throws. `depth` is the nesting level at which `j` will sit
// in a larger indented text: its lines after the first are indented two blanks per level more.
std::string WriteStableJson(const Json& j, bool indent, int depth = 0);

}  // namespace tolv::base
