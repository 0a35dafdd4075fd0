/*
 * Checks a log line strictly from left to right, cutting each accepted part off the front of the
 * view before looking at the next, and gives up at the first mismatch.
 */
#include "tests/support/log_line.h"

#include <cctype>

namespace tolv::testing {

std::optional<LogLine> ParseLogLine(std::string_view s) {
  // Fixed-width date and time: D = digit, anything else literal.
  constexpr std::string_view kStamp = "DDDD/DD/DD DD:DD:DD.DDDDDD ";
  if (s.size() < kStamp.size()) return std::nullopt;
  for (size_t i = 0; i < kStamp.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(s[i]));
    // A 'D' in the pattern needs a digit and any other character must match itself, so "2024/01/02
    // " passes and "2024-01-02 " fails at index 4. Ranges aren't checked: month 99 is accepted.
    if (kStamp[i] == 'D' ? !digit : s[i] != kStamp[i]) return std::nullopt;
  }
  s.remove_prefix(kStamp.size());
  LogLine out;
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  out.file = s.substr(0, colon);
  for (char c : out.file)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-')
      return std::nullopt;
  s.remove_prefix(colon + 1);
  size_t digits = 0;
  while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) digits++;
  // If the text ends early, substr returns a shorter piece, which simply compares unequal.
  if (digits == 0 || s.substr(digits, 3) != ": [") return std::nullopt;
  out.line = std::stoi(std::string(s.substr(0, digits)));
  s.remove_prefix(digits + 3);
  size_t close = s.find("] ");
  if (close == std::string_view::npos) return std::nullopt;
  out.level = s.substr(0, close);
  if (out.level != "DEBUG" && out.level != "INFO" && out.level != "WARN" && out.level != "ERROR")
    return std::nullopt;
  out.message = s.substr(close + 2);
  if (out.message.find('\n') != std::string::npos) return std::nullopt;
  return out;
}

}  // namespace tolv::testing
