// Reading the typed fields of the store's and the version index's JSON objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tolv::history::internal {

// Reads `key` of the object `obj` into `out`. A missing key or a JSON null leaves `out` as it
// was; a value of another type (or an integer outside 64 bits) is an error "<what>: <key> is
// not a ...".
Status ReadJsonField(const base::Json& obj, std::string_view what, const char* key,
                     std::string* out);
Status ReadJsonField(const base::Json& obj, std::string_view what, const char* key, int64_t* out);
Status ReadJsonField(const base::Json& obj, std::string_view what, const char* key, bool* out);

}  // namespace tolv::history::internal
