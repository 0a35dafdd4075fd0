/*
 * Turns durations, paths and outside text into forms fit for log lines and HTML. Durations are
 * formatted with integer arithmetic alone, split into units and passed through one shared decimal
 * helper; the millisecond variant rounds first and then uses the same path. The text functions
 * make one pass over their input and build a new string or append to the caller's. Nothing is kept
 * between calls.
 */
#include "base/text_format.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>

#include "base/hash.h"

namespace tolv::base {
namespace {

// "<whole>[.<frac>]" with the fraction of `digits` digits, trailing zeros trimmed.
std::string Decimal(uint64_t v, int digits) {
  // Splits v at 10^digits: v = 1500 with 3 digits gives whole 1 and fraction 500, printed as
  // "1.5".
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = fmt::format("{}", v / scale);
  uint64_t frac = v % scale;
  if (frac != 0) {
    // Padded to full width before trimming: a fraction of 5 with 3 digits is "005", and without
    // the zeros it would read as .5.
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

}  // namespace

std::string PathKey(std::string_view path) { return Sha256Hex(path).substr(0, 16); }

std::string KeyPathIn(std::string_view text, std::string_view path) {
  if (path.empty()) return std::string(text);
  auto name_byte = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  };
  const std::string key = "path_key=" + PathKey(path);
  std::string out;
  // End of the part of `text` already copied or replaced in `out`.
  size_t done = 0;
  // Steps one byte past each match's start, not past its end, so a rejected match cannot hide an
  // overlapping one: for path "a/a" in "xa/a/a", the match at 1 follows 'x' and fails, while the
  // one at 3 counts. Matches that overlap a replaced one are skipped by `at < done`.
  for (size_t at = text.find(path); at != std::string_view::npos; at = text.find(path, at + 1)) {
    size_t end = at + path.size();
    if (at < done || (at > 0 && name_byte(text[at - 1])) ||
        (end < text.size() && name_byte(text[end])))
      continue;
    out.append(text.substr(done, at - done)).append(key);
    done = end;
  }
  return out.append(text.substr(done));
}

std::string ShortDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  std::string sign = n < 0 ? "-" : "";
  // Negated as unsigned, since the lowest int64_t has no positive counterpart.
  uint64_t u = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  constexpr uint64_t kSec = 1'000'000'000;
  if (u < kSec) {
    if (u < 1000) return sign + fmt::format("{}ns", u);
    if (u < 1'000'000) return sign + Decimal(u, 3) + "µs";
    return sign + Decimal(u, 6) + "ms";
  }
  uint64_t secs = u / kSec;
  uint64_t frac = u % kSec;
  // Seconds and nanoseconds go in as one number with 9 decimals. Minutes stay once there are
  // hours, even when zero: 3605 s gives "5s", then "0m5s", then "1h0m5s".
  std::string s = Decimal((secs % 60) * kSec + frac, 9) + "s";
  uint64_t mins = secs / 60;
  if (mins == 0) return sign + s;
  std::string m = fmt::format("{}m", mins % 60) + s;
  uint64_t hours = mins / 60;
  if (hours == 0) return sign + m;
  return sign + fmt::format("{}h", hours) + m;
}

std::string ShortDurationMs(std::chrono::nanoseconds d) {
  using std::chrono::milliseconds;
  // Round half away from zero, as the log lines expect.
  int64_t n = d.count();
  // Division truncates toward zero, so the negative side is rounded as a positive and negated:
  // -1.5 ms gives -(2'000'000 / 1'000'000) = -2 ms.
  int64_t ms = n >= 0 ? (n + 500'000) / 1'000'000 : -((-n + 500'000) / 1'000'000);
  return ShortDuration(milliseconds(ms));
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+4E2D, for example, becomes E4 B8 AD: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The result points into the caller's bytes, so it must not outlive them.
std::string_view TrimAsciiSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // `continue` goes on to the next input byte; only bytes without a short escape reach the
    // checks below.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Keep valid UTF-8 sequences, escape stray bytes.
      size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
      // The whole sequence must fit in `s` and each later byte must have the form 10xxxxxx. A lone
      // \xc3 at the end needs 2 bytes, has 1, and is escaped.
      bool ok = len > 0 && i + len <= s.size();
      for (size_t k = 1; ok && k < len; ++k)
        ok = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
      if (ok) {
        out.append(s.substr(i, len));
        // The loop's own ++i steps over the last byte.
        i += len - 1;
      } else {
        out += fmt::format("\\x{:02x}", c);
      }
    }
  }
  return out + "\"";
}

void AppendHtmlEscaped(std::string& out, std::string_view s) {
  // Each input byte is mapped once, so the '&' of an inserted entity is not escaped again.
  // Escaping text twice does change it: "&amp;" becomes "&amp;amp;".
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendHtmlEscaped(out, s);
  return out;
}

}  // namespace tolv::base
