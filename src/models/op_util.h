// Small helpers shared by the table operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolv::models {

// The outcome of a statement whose count of changed rows does not matter.
inline Status Done(const Result<int64_t>& r) {
  if (!r) return Fail(r.error());
  return Ok();
}

// `s` with every occurrence of `from` replaced by `to`, left to right; an empty `from` changes
// nothing.
inline std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

}  // namespace tolv::models
