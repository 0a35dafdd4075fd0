/*
 * Reduces a language tag, given by a caller or found in the environment, to one of two locales,
 * with Chinese as the answer for whatever does not begin with "en".
 */
#include "localize/locale.h"

#include <cstdlib>

namespace tolv::localize {

std::string NormalizeLocale(std::string_view tag) {
  std::string t(tag);
  for (auto& c : t) {
    if (c == '_') c = '-';
    // The cast matters for non-ASCII bytes: tolower is undefined for the negative values they have
    // where char is signed.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return std::string(t.starts_with("en") ? kLocaleEn : kLocaleZh);
}

std::string SystemLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v) continue;
    std::string_view s(v);
    if (s.empty() || s == "C" || s == "POSIX" || s.starts_with("C.")) continue;
    return NormalizeLocale(s);
  }
  return std::string(kLocaleZh);
}

}  // namespace tolv::localize
