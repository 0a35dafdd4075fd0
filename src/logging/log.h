// Logging front: levels, the line format, the LOG_* macros (which record the caller's file and
// line), the process output and a capture hook for tests. Settings and the log file are
// connected by common/log_setup.h; the file itself is logging/rotating_file.h.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::logging {

enum class Level : int32_t { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

// Trimmed and lower-cased: debug, info, warn/warning, error; anything else (also "") is kInfo.
Level ParseLevel(std::string_view name);
// "DEBUG", "INFO", "WARN" or "ERROR".
const char* LevelName(Level level);

// True when a line at `level` would be written (or a Capture is alive).
bool Enabled(Level level);
// Replaces the threshold. At start it is ParseLevel($TOLV_LOG_LEVEL), kInfo when unset.
void SetLevel(Level level);
Level CurrentLevel();

// Where finished lines go. Write gets one whole line ending in "\n" and must not fail loudly.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;
};
// Replaces the process output (nullptr discards every line, the state before set-up). With
// `prefixed` each line starts with local date, time with microseconds and "file:line: ".
void SetOutput(std::shared_ptr<Sink> sink, bool prefixed);
// A sink that writes to the standard error stream and ignores its errors.
std::shared_ptr<Sink> ConsoleSink();
// A sink that writes each line to `first`, then to `second`.
std::shared_ptr<Sink> TeeSink(std::shared_ptr<Sink> first, std::shared_ptr<Sink> second);

// The prefix of a line written at local time `unix_micros` by `file` (base name used) and `line`:
// "YYYY/MM/DD HH:MM:SS.uuuuuu file.cpp:42: ".
std::string LinePrefix(int64_t unix_micros, const char* file, int line);

// Writes one line "[LEVEL] message" when `level` passes the threshold.
void Write(Level level, const char* file, int line, std::string_view message);
// Writes "[ERROR] message" whatever the threshold, then ends the process with status 1.
[[noreturn]] void Fatal(const char* file, int line, std::string_view message);

// Turns every Write into one line at a fixed level, with the trailing CR/LF cut; reports the
// position where it was made. Used for the output of libraries that want a writer.
class LevelWriter {
 public:
  explicit LevelWriter(Level level, std::source_location at = std::source_location::current())
      : level_(level), at_(at) {}
  // Always reports the full length as written.
  size_t Write(std::string_view text) const;

 private:
  Level level_;
  std::source_location at_;
};

// Collects every line written while alive (whatever the level setting or output), for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  struct Line {
    Level level;
    std::string message;  // without the "[LEVEL] " part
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

}  // namespace tolv::logging

#define TOLV_LOG_AT(lvl, ...)                                                      \
  do {                                                                             \
    if (::tolv::logging::Enabled(lvl))                                             \
      ::tolv::logging::Write(lvl, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__)); \
  } while (0)

#define LOG_DEBUG(...) TOLV_LOG_AT(::tolv::logging::Level::kDebug, __VA_ARGS__)
#define LOG_INFO(...) TOLV_LOG_AT(::tolv::logging::Level::kInfo, __VA_ARGS__)
#define LOG_WARN(...) TOLV_LOG_AT(::tolv::logging::Level::kWarn, __VA_ARGS__)
#define LOG_ERROR(...) TOLV_LOG_AT(::tolv::logging::Level::kError, __VA_ARGS__)
// The outcome line of an operation: WARN when `failed`, else DEBUG.
#define LOG_RESULT(failed, ...)                                                          \
  TOLV_LOG_AT((failed) ? ::tolv::logging::Level::kWarn : ::tolv::logging::Level::kDebug, \
              __VA_ARGS__)
// Writes at ERROR regardless of the threshold and exits with status 1.
#define LOG_FATAL(...) ::tolv::logging::Fatal(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
