// Checking and re-indenting JSON text (asset library saves). Input: the body.
#include <cstdint>
#include <limits>
#include <string>

#include "base/json_indent.h"
#include "fuzz/fuzz_check.h"

namespace {

// `text` without the white space between tokens (strings copied as they are).
std::string Compact(std::string_view text) {
  std::string out;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      out.push_back(c);
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out.push_back(c);
      in_string = c == '"';
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = tolv::fuzz::AsView(data, size);
  bool valid = static_cast<bool>(tolv::base::ValidateJson(body));
  auto indented = tolv::base::IndentJson(body, std::numeric_limits<size_t>::max());
  // Checking and re-indenting agree on what is JSON.
  TOLV_FUZZ_CHECK(valid == indented.has_value());
  if (!valid) return 0;
  // Only white space between tokens changed, and the result is its own indentation.
  TOLV_FUZZ_CHECK(Compact(*indented) == Compact(body));
  auto again = tolv::base::IndentJson(*indented, std::numeric_limits<size_t>::max());
  TOLV_FUZZ_CHECK(again.has_value() && *again == *indented);
  // A limit below the result's size is refused, never exceeded.
  if (!indented->empty())
    TOLV_FUZZ_CHECK(!tolv::base::IndentJson(body, indented->size() - 1).has_value());
  return 0;
}
