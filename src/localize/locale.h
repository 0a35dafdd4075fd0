// The two locales ("zh-CN", "en-US"): normalising a language tag and the system locale.
#pragma once

#include <string>
#include <string_view>

namespace tolv::localize {

inline constexpr std::string_view kLocaleZh = "zh-CN";
inline constexpr std::string_view kLocaleEn = "en-US";

// "_" becomes "-" and the tag is lower-cased; "en-US" when it then begins with "en", else
// "zh-CN" (also for "").
std::string NormalizeLocale(std::string_view tag);

// The first of LC_ALL, LC_MESSAGES and LANG that is non-empty and not "C", "POSIX" or "C.*",
// normalised; else "zh-CN". This host has no global language preference to fall back on.
// Not cached.
std::string SystemLocale();

}  // namespace tolv::localize
