// Logging front: levels, the LOG_* macros (which record the caller's file and line) and a
// capture hook for tests. The file sink, format and rotation live in log_setup.h.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tolv::log {

enum class Level { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

// True when a line at `level` would be written.
bool Enabled(Level level);
// Sets the minimum level (default kInfo).
void SetLevel(Level level);
Level CurrentLevel();
// Writes one line; `file` is the caller's source path (only its base name is printed).
void Write(Level level, const char* file, int line, std::string_view message);

// Collects every line written while alive (whatever the level setting), for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  struct Line {
    Level level;
    std::string message;
  };
  std::vector<Line> Lines() const;
  // True when some captured message contains `needle`.
  bool Contains(std::string_view needle) const;
  // Number of captured lines at `level`.
  size_t Count(Level level) const;
  void Add(Level level, std::string_view message);

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace tolv::log

#define TOLV_LOG_AT(lvl, ...)                                                        \
  do {                                                                               \
    if (::tolv::log::Enabled(lvl))                                                   \
      ::tolv::log::Write(lvl, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__));       \
  } while (0)

#define LOG_DEBUG(...) TOLV_LOG_AT(::tolv::log::Level::kDebug, __VA_ARGS__)
#define LOG_INFO(...) TOLV_LOG_AT(::tolv::log::Level::kInfo, __VA_ARGS__)
#define LOG_WARN(...) TOLV_LOG_AT(::tolv::log::Level::kWarn, __VA_ARGS__)
#define LOG_ERROR(...) TOLV_LOG_AT(::tolv::log::Level::kError, __VA_ARGS__)
