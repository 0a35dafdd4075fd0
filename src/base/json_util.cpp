#include "base/json_util.h"

namespace tolv::base {
namespace {

// Deeper documents are refused before parsing: serialising and comparing values recurse.
constexpr int kMaxJsonDepth = 1000;

bool NestsTooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string EscapeJsonHtml(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string DumpJson(const Json& j, JsonOptions opts) {
  std::string s = j.dump(opts.indent ? 2 : -1, ' ', false, Json::error_handler_t::replace);
  if (opts.escape_html) s = EscapeJsonHtml(s);
  if (opts.final_newline) s += '\n';
  return s;
}

bool JsonInt64(const Json& v, int64_t& out) {
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
  } else if (!v.is_number_integer()) {
    return false;
  }
  out = v.get<int64_t>();
  return true;
}

Result<Json> ParseJson(std::string_view text) {
  if (NestsTooDeep(text)) return Failf("invalid JSON: nested deeper than {} levels", kMaxJsonDepth);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Besides syntax errors the library throws out_of_range for a number no double holds.
    // Its text quotes the bytes last read; those are the document's own and can end up in a
    // log line, so only the position is kept.
    std::string_view what = e.what();
    if (size_t cut = what.find("; last read:"); cut != std::string_view::npos)
      what = what.substr(0, cut);
    return Failf("invalid JSON: {}", what);
  }
}

}  // namespace tolv::base
