/*
 * Shortens a document by walking its lines once and keeping headings with the start of the text
 * under each. Lengths are counted in code points, so a cut never splits a UTF-8 sequence.
 */
#include "service/summary_excerpt.h"

#include <re2/re2.h>

#include <vector>

#include "base/text_format.h"

namespace tolv::service {

namespace {

constexpr int kParagraphLines = 6;

std::string_view Trim(std::string_view s) { return base::TrimAsciiSpace(s); }

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The first `limit` code points of `s`.
std::string_view Prefix(std::string_view s, size_t limit) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Stops at the lead byte of code point limit + 1, so the continuation bytes of the last kept
    // character stay in.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == limit) return s.substr(0, i);
  }
  return s;
}

}  // namespace

std::string BuildSummaryExcerpt(std::string_view text, size_t limit) {
  static const RE2 kImage(R"(!\[[^\]]*\]\([^)]*\))");
  std::string stripped(text);
  RE2::GlobalReplace(&stripped, kImage, "");
  const std::string t(Trim(stripped));
  if (limit >= CodePoints(t)) return t;

  std::string excerpt;
  auto take = [&](std::string_view line) {
    if (!excerpt.empty()) excerpt += '\n';
    excerpt += line;
  };
  bool in_fence = false, skipping = false;
  int taken = 0;
  // `rest` and `line` are views into `t`, which must stay unchanged during the walk.
  std::string_view rest = t;
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, nl));
    if (line.starts_with("```")) {
      in_fence = !in_fence;
    } else if (in_fence) {
    } else if (line.starts_with("#")) {
      take(line);
      skipping = false;
      taken = 0;
    } else if (skipping) {
    } else if (line.empty()) {
      // Blank lines between a heading and its paragraph do not end the section, since nothing has
      // been taken yet.
      skipping = taken > 0;
    } else {
      take(line);
      if (++taken >= kParagraphLines) skipping = true;
    }
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  // With a limit of 100, a skeleton of 49 code points gives way to the full text and one of 50 is
  // kept.
  std::string_view chosen = CodePoints(excerpt) < limit / 2 ? std::string_view(t) : excerpt;
  return std::string(Prefix(chosen, limit));
}

}  // namespace tolv::service
