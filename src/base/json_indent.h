// Checking and re-indenting JSON text without building a value: numbers, strings (with their
// escapes) and key order stay exactly as written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolv::base {

// Containers nested deeper than this are refused, as a decoder would.
inline constexpr size_t kMaxJsonDepth = 10000;

// Ok when `text` is one JSON value (RFC 8259: UTF-8, white space around it allowed) nested at
// most kMaxJsonDepth deep; otherwise an error naming the byte offset of the fault.
Status ValidateJson(std::string_view text);

// `text` re-indented with two spaces per level and no final newline: one member or element per
// line, ": " after keys, empty objects and arrays kept as "{}" and "[]", white space between
// tokens replaced, token text copied byte for byte. The ValidateJson error for text that is not
// JSON, and an error when the result would exceed `max_output` bytes (deep nesting multiplies
// the indentation).
Result<std::string> IndentJson(std::string_view text, size_t max_output);

}  // namespace tolv::base
