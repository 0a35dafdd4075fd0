// Keywords of a search query: the year-months it names in Chinese, then its words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolv::segment {

// The word loop stops once the list holds this many keywords.
inline constexpr size_t kKeywordLimit = 12;

// The keywords of `query`: first "YYYY-MM" for every distinct "YYYY年M月" it names (blanks
// allowed around 年; the month is not range-checked), then the search-mode words of two or
// more characters that are not stop words and hold a letter or digit, each once, in query
// order. Never fails; the list may be empty.
std::vector<std::string> ExtractKeywords(std::string_view query);

// True when `text` holds a Unicode letter (any category L) or decimal digit (Nd).
bool HasLetterOrDigit(std::string_view text);

}  // namespace tolv::segment
