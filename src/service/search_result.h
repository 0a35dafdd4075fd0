// One document of a search reply, as the search routes and the assistant's tools read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace tolv::service {

// One document of a search reply.
struct SearchResult {
  int64_t id = 0;
  std::string title;
  std::string rel_path;
  std::string category;
  // Full-text hits: the index's HTML-safe snippet with <mark> around hits ("" from the LIKE
  // fallback); semantic hits: plain text of the best chunk, at most 120 code points and "…".
  std::string snippet;
  bool operator==(const SearchResult&) const = default;
};
// {"id", "title", "rel_path", "category", "snippet"}.
base::Json ToJson(const SearchResult& r);
base::Json ToJson(const std::vector<SearchResult>& results);

}  // namespace tolv::service
