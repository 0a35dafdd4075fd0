// JSON helpers: the indentation, key order and escaping that our files use.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tolv::base {

struct JsonOptions {
  bool indent = true;          // two-space indentation; false gives compact output
  bool final_newline = false;  // append "\n"
  bool escape_html = false;    // write <, > and & as \u003c, \u003e, \u0026
};

// Serialises `j`; invalid UTF-8 is replaced, never thrown.
std::string DumpJson(const Json& j, JsonOptions opts = {});
// Two-space indented JSON ending in a newline (files people read).
inline std::string DumpJsonFile(const Json& j) {
  return DumpJson(j, {.indent = true, .final_newline = true});
}
// Compact JSON (wire and sealed payloads).
inline std::string DumpJsonCompact(const Json& j) { return DumpJson(j, {.indent = false}); }
// Parses JSON text; a syntax error or a number out of range becomes an Error, never a throw.
Result<Json> ParseJson(std::string_view text);

// A JSON integer that fits int64_t into `out`; false for any other value (floats, text, an
// unsigned value past INT64_MAX).
bool JsonInt64(const Json& v, int64_t& out);

// Escapes <, > and & inside an already serialised JSON text (outside strings they never occur).
std::string EscapeJsonHtml(std::string_view json);

}  // namespace tolv::base
