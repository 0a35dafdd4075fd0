/*
 * Reduces a language tag, or the first usable locale variable of the environment, to one of two
 * supported locales; SystemLocale ends in NormalizeLocale on each path, so both share one default.
 */
#include "common/locale.h"

#include <cstdlib>

namespace tolv {

std::string NormalizeLocale(std::string_view tag) {
  std::string t;
  for (char c : tag) t += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.starts_with("en") ? "en-US" : "zh-CN";
}

std::string SystemLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string_view s(v);
    if (s == "C" || s == "POSIX" || s.starts_with("C.")) continue;
    return NormalizeLocale(s);
  }
  return NormalizeLocale("");
}

}  // namespace tolv
