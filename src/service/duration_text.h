// Short duration texts for log lines ("0s", "15ms", "1.234s", "2m3.5s").
#pragma once

#include <chrono>
#include <string>

namespace tolv::service {

// `d` in the short form: hours, minutes and seconds with a trimmed fraction; below one
// second in ms, µs or ns.
std::string ShortDuration(std::chrono::nanoseconds d);
// `d` rounded to whole milliseconds, in the short form.
std::string ShortDurationMs(std::chrono::nanoseconds d);

}  // namespace tolv::service
