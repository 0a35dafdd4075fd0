// Parsing of one log line, to check its exact format in tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolv::testing {

struct LogLine {
  std::string file;     // source base name
  int line = 0;         // source line
  std::string level;    // DEBUG, INFO, WARN or ERROR
  std::string message;  // text after "[LEVEL] "
};

// The parts of "YYYY/MM/DD HH:MM:SS.uuuuuu file.cpp:N: [LEVEL] message" (no final newline);
// nullopt when `text` does not have exactly that shape.
std::optional<LogLine> ParseLogLine(std::string_view text);

}  // namespace tolv::testing
