/*
 * Looks up one key of a JSON object and converts its value to the type of `out`, writing only once
 * the type has been checked, so the caller's value stands when the key is absent, null or of the
 * wrong type.
 */
#include "history/json_fields.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace tolv::history::internal {

Status ReadJsonField(const base::Json& obj, std::string_view what, const char* key,
                     std::string* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Failf("{}: {} is not a string", what, key);
  *out = it->get<std::string>();
  return Ok();
}

Status ReadJsonField(const base::Json& obj, std::string_view what, const char* key, int64_t* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  // Unsigned is tested first because is_number_integer() is true for unsigned numbers too.
  // 9223372036854775808, one above the int64_t maximum, falls through to the error instead of
  // wrapping negative.
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      *out = static_cast<int64_t>(v);
      return Ok();
    }
  } else if (it->is_number_integer()) {
    *out = it->get<int64_t>();
    return Ok();
  }
  return Failf("{}: {} is not a 64-bit integer", what, key);
}

Status ReadJsonField(const base::Json& obj, std::string_view what, const char* key, bool* out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_boolean()) return Failf("{}: {} is not a boolean", what, key);
  *out = it->get<bool>();
  return Ok();
}

}  // namespace tolv::history::internal
