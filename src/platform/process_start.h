// When this process started, on the wall clock.
#pragma once

#include <ctime>

namespace tolv::platform {

// The start of this process in seconds since the epoch (from /proc: the boot time plus the
// process's start in clock ticks). Files of our own making older than this were left by an
// earlier process. Falls back to the time of the first call when /proc cannot be read.
std::time_t ProcessStartTime();

}  // namespace tolv::platform
