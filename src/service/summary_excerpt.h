// The excerpt of a long document that the summary prompt sees: its headings and the first
// paragraph of each section.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolv::service {

// The limit the summary prompt passes, in code points.
inline constexpr size_t kSummaryExcerptLimit = 12000;

// `text` without image references and trimmed when it fits in `limit` code points; otherwise
// its headings with the first paragraph (at most six lines) of each section, fenced code left
// out, or the image-free text when that skeleton is shorter than half the limit; in every case
// cut to at most `limit` code points.
std::string BuildSummaryExcerpt(std::string_view text, size_t limit);

}  // namespace tolv::service
