/*
 * Serialises a JSON value by recursion, appending to a single output string. Containers handle
 * their own commas and line breaks, strings and keys pass through one escaping routine, and the
 * remaining scalars are left to the compact dumper. The escaping routine scans for bytes that need
 * a change and copies the stretches between them unchanged. The nesting depth travels down as an
 * argument and affects only the indentation.
 */
#include "base/json_writer.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "base/json_util.h"

namespace tolv::base {
namespace {

// The length of the valid UTF-8 sequence starting at `i`, or 0 (overlong forms, surrogates
// and values past U+10FFFF are invalid).
size_t Utf8Length(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = 0;
  uint32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    // The lead byte's low bits start the code point, and min is the smallest value that needs this
    // length. E2 80 A8 builds 2, then 0x80, then 0x2028.
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // E0 80 AF, for instance, builds 0x2F, which is below 0x800 and so overlong. On a 0 return cp
  // may hold a partial value that callers must not use.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// ASCII bytes that go out as they are: printable, and neither a quote, a backslash nor an
// HTML character.
constexpr std::array<bool, 128> kPlainAscii = [] {
  std::array<bool, 128> t{};
  // The range includes 0x7F, which is therefore written unescaped.
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

void WriteEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    case '<':
      out += "\\u003c";
      break;
    case '>':
      out += "\\u003e";
      break;
    case '&':
      out += "\\u0026";
      break;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

// Runs of bytes that need no escape are copied whole: most text is such a run.
void WriteString(std::string& out, std::string_view s) {
  out += '"';
  // Start of the bytes not yet copied; each escape first flushes from here to i and then moves it
  // past the escaped input. For a<b, "a" is flushed at '<', run becomes 2, and "b" is copied after
  // the loop.
  size_t run = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (kPlainAscii[c]) {
        ++i;
        continue;
      }
      out.append(s.substr(run, i - run));
      WriteEscape(out, c);
      run = ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t n = Utf8Length(s, i, cp);
    if (n != 0 && cp != 0x2028 && cp != 0x2029) {
      i += n;
      continue;
    }
    out.append(s.substr(run, i - run));
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
    }
    run = i;
  }
  out.append(s.substr(run));
  out += '"';
}

void Newline(std::string& out, bool indent, int depth) {
  if (!indent) return;
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

void Write(std::string& out, const Json& j, bool indent, int depth) {
  switch (j.type()) {
    case Json::value_t::object: {
      if (j.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, value] : j.items()) {
        if (!first) out += ',';
        first = false;
        // Members sit one level deeper than their container, while the closing bracket returns to
        // the container's own depth.
        Newline(out, indent, depth + 1);
        WriteString(out, key);
        out += indent ? ": " : ":";
        Write(out, value, indent, depth + 1);
      }
      Newline(out, indent, depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (j.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& value : j) {
        if (!first) out += ',';
        first = false;
        Newline(out, indent, depth + 1);
        Write(out, value, indent, depth + 1);
      }
      Newline(out, indent, depth);
      out += ']';
      return;
    }
    case Json::value_t::string:
      WriteString(out, j.get_ref<const std::string&>());
      return;
    default:
      // Numbers, booleans and null hold no text to escape.
      out += DumpJsonCompact(j);
  }
}

}  // namespace

// The first line gets no indentation, since the caller has already placed it. With indent and
// depth 1, the array [1] puts its element after four blanks and its ']' after two; compact output
// ignores depth.
std::string WriteStableJson(const Json& j, bool indent, int depth) {
  std::string out;
  Write(out, j, indent, depth);
  return out;
}

}  // namespace tolv::base
