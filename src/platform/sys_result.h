// Results of system calls: a value or the errno of the call that failed.
#pragma once

#include <expected>

namespace tolv::platform {

// A value or the errno of the failed call.
template <typename T>
using SysResult = std::expected<T, int>;

}  // namespace tolv::platform
