// The JSON value type by name alone, for headers that only declare or pass it by reference;
// code that builds, reads or dumps values includes base/json_util.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace tolv::base {

// Objects keep the order in which keys were inserted (declared order).
using Json = nlohmann::ordered_json;

}  // namespace tolv::base
