#include "base/json_util.h"

namespace tolv::base {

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

Result<Json> ParseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    return Failf("invalid JSON: {}", e.what());
  }
}

}  // namespace tolv::base
