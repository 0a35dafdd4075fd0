// The full-text tokenizer that finds Chinese words: Han runs are cut into words by the
// segmenter, every other character follows the unicode61 rules.
#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <string_view>

#include "base/error.h"

namespace tolv::segment {

// The tokenizer's name in a CREATE VIRTUAL TABLE … tokenize='…' clause. Its arguments are
// unicode61's (remove_diacritics 2, tokenchars, …) and apply to the characters outside Han
// runs.
inline constexpr const char* kSegmentedTokenizer = "tolv_segmented";

// Registers the tokenizer on connection `db`; a table that names it cannot be read on a
// connection without it. Documents get each word of a Han run followed by the shorter
// dictionary words inside it at the same position, so a query for a part of a compound word
// finds it; queries get the words of the run alone. The dictionary loads only when a Han
// character is met.
[[nodiscard]] Status RegisterSegmentedTokenizer(sqlite3* db);

}  // namespace tolv::segment

namespace tolv::segment {

// Loads the segmenter ahead when any of `texts` holds a Han character, so that the load (most
// of a second) happens before the statement that tokenizes them rather than inside it.
void WarmFor(std::initializer_list<std::string_view> texts);

}  // namespace tolv::segment
