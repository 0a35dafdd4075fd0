#include "platform/process_start.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tolv::platform {
namespace {

// Seconds since the epoch at boot ("btime" of /proc/stat), or -1.
long long BootTime() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("btime ", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

// Clock ticks from boot to the start of this process (field 22 of /proc/self/stat), or -1.
long long StartTicks() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in field 2 may hold blanks and parentheses: count from its last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return -1;
  }
  return std::atoll(field.c_str());
}

std::time_t Compute() {
  long long boot = BootTime(), ticks = StartTicks(), hz = sysconf(_SC_CLK_TCK);
  if (boot < 0 || ticks < 0 || hz <= 0) return std::time(nullptr);
  return static_cast<std::time_t>(boot + ticks / hz);
}

}  // namespace

std::time_t ProcessStartTime() {
  static const std::time_t kStart = Compute();
  return kStart;
}

}  // namespace tolv::platform
