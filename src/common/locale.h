// Locale rules: the two locales the program speaks and the system's choice between them.
#pragma once

#include <string>
#include <string_view>

namespace tolv {

// "en-US" when the tag, with '_' read as '-' and lower-cased, begins with "en"; otherwise
// "zh-CN" (the empty tag included).
std::string NormalizeLocale(std::string_view tag);
// The first of LC_ALL, LC_MESSAGES, LANG that is set and is not "C", "POSIX" or "C.*",
// normalised; "zh-CN" when none decides.
std::string SystemLocale();

}  // namespace tolv
