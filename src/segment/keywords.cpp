/*
 * Builds a query's keyword list in two passes over the same text: a regex scan for year-months,
 * then the segmenter's search-mode cut, filtered word by word. Both passes add through one helper
 * that drops repeats and keeps first-seen order. The segmenter is held for the whole call, so an
 * idle unload meanwhile cannot free it.
 */
#include "segment/keywords.h"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <unordered_set>

#include "segment/keyword_seg.h"

namespace tolv::segment {

namespace {

constexpr size_t kMinWordRunes = 2;

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  // UTF-8 continuation bytes (10xxxxxx) are skipped: "项目" is six bytes but counts 2.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool HasLetterOrDigit(std::string_view text) {
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    // U8_NEXT gives a negative `c` for ill-formed bytes and still advances `i`.
    if (c >= 0 && (u_isalpha(c) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER)) return true;
  }
  return false;
}

std::vector<std::string> ExtractKeywords(std::string_view query) {
  auto seg = KeywordSeg();
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  auto take = [&](std::string key) {
    if (taken.insert(key).second) out.push_back(std::move(key));
  };

  static const RE2 kYearMonth(R"((\d{4})\s*年\s*(\d{1,2})\s*月)");
  re2::StringPiece input(query.data(), query.size());
  re2::StringPiece year, month;
  while (RE2::FindAndConsume(&input, kYearMonth, &year, &month)) {
    int m = 0;
    auto [end, ec] = std::from_chars(month.data(), month.data() + month.size(), m);
    if (ec != std::errc() || end != month.data() + month.size()) continue;
    std::string key(year.data(), year.size());
    key += '-';
    // Padding the parsed number makes "3月" and "03月" the same key, "2024-03".
    if (m < 10) key += '0';
    key += std::to_string(m);
    take(std::move(key));
  }

  for (const std::string& piece : seg->CutForSearch(query)) {
    std::string_view word = TrimSpace(piece);
    if (RuneCount(word) >= kMinWordRunes && !seg->IsStopWord(word) && HasLetterOrDigit(word))
      take(std::string(word));
    // Checked after the piece is handled, so twelve year-months can still be followed by one word.
    if (out.size() >= kKeywordLimit) break;
  }
  return out;
}

}  // namespace tolv::segment
