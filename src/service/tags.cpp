/*
 * Turns stored tag texts into lists and compares tags by their lower-case form while handing back
 * the form the user wrote. SplitTags and TrimSpace cut the text, MergedTagList joins the manual
 * and automatic lists of a document, and PopularTags counts those merged lists over the whole
 * vault. FoldCase supplies the key for each comparison, so a change to it alters deduplication,
 * shared tags and the vocabulary together. Text is walked by code point with ICU, and malformed
 * UTF-8 is carried along instead of being rejected.
 */
#include "service/tags.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <set>

#include "models/documents.h"
#include "models/sqlite.h"

namespace tolv::service {
namespace {

// Four bytes hold the longest UTF-8 sequence. A code point that cannot be encoded sets err and
// adds nothing.
void AppendUtf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t n = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, c, err);
  if (!err) out.append(buf, static_cast<size_t>(n));
}

}  // namespace

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i forward even over malformed bytes and then yields a negative c, so the loop
    // ends on any input. Those bytes are copied unchanged, which keeps differently broken tags
    // distinct.
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      continue;
    }
    AppendUtf8(out, u_tolower(c));
  }
  return out;
}

// Moves both ends inward by whole code points, so a multi-byte blank such as U+3000 is never cut
// in half. Malformed bytes stop the trimming. For a text of blanks alone the first loop reaches
// the end and the result is empty.
std::string TrimSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return std::string(s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::vector<std::string> SplitTags(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string t;
  t.reserve(text.size());
  static constexpr std::string_view kFullComma = "\xEF\xBC\x8C";  // U+FF0C
  for (size_t i = 0; i < text.size();) {
    // The lead byte 0xEF cannot occur inside another valid UTF-8 character, so comparing at each
    // byte offset finds real full-width commas only.
    if (text.substr(i, 3) == kFullComma) {
      t += ',';
      i += 3;
    } else {
      t += text[i++];
    }
  }
  size_t i = 0;
  // The bound includes t.size() so that the piece after a trailing comma is visited too; it is
  // empty and gets dropped. "a,,b," gives a and b.
  while (i <= t.size()) {
    size_t j = t.find(',', i);
    if (j == std::string::npos) j = t.size();
    std::string piece = TrimSpace(std::string_view(t).substr(i, j - i));
    if (!piece.empty()) out.push_back(std::move(piece));
    i = j + 1;
  }
  return out;
}

std::vector<std::string> MergedTagList(std::string_view manual_tags, std::string_view tags) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (auto src : {manual_tags, tags}) {
    for (auto& t : SplitTags(src)) {
      if (seen.insert(FoldCase(t)).second) out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<std::string> MergedTagList(const models::Document& doc) {
  return MergedTagList(doc.manual_tags, doc.tags);
}

std::vector<std::string> NormalizeManualTags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& raw : tags) {
    // The limit counts tags that were kept, so blanks and repeats do not use up any of the 20
    // places.
    if (out.size() >= 20) break;
    std::string t = TrimSpace(raw);
    if (t.empty()) continue;
    if (seen.insert(FoldCase(t)).second) out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> SharedTags(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b) {
  std::set<std::string> in_b;
  for (const auto& t : b) in_b.insert(FoldCase(t));
  std::vector<std::string> out;
  for (const auto& t : a)
    if (in_b.contains(FoldCase(t))) out.push_back(t);
  return out;
}

// An empty list gives an empty text, which SplitTags turns back into an empty list.
std::string JoinTags(const std::vector<std::string>& tags) {
  std::string out;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) out += ',';
    out += tags[i];
  }
  return out;
}

bool SuffixedVariantOfKept(std::string_view tag, const std::set<std::string>& keys) {
  const std::string whole = FoldCase(tag);
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(tag.size());
  const auto* p = reinterpret_cast<const uint8_t*>(tag.data());
  bool first = true;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // The first code point has no text before it, so no prefix can end there.
    if (first) {
      first = false;
      continue;
    }
    UErrorCode err = U_ZERO_ERROR;
    // The c >= 0 test keeps malformed bytes away from the script lookup. For "机器学习" the prefixes
    // tried are "机", "机器" and "机器学", and the second one is found when "机器" is a key.
    if (c != 0x20 && !(c >= 0 && uscript_getScript(c, &err) == USCRIPT_HAN)) continue;
    std::string prefix = TrimSpace(tag.substr(0, static_cast<size_t>(at)));
    if (prefix.empty()) continue;
    std::string key = FoldCase(prefix);
    if (key != whole && keys.contains(key)) return true;
  }
  return false;
}

std::vector<std::string> PopularTags(const models::VaultDB& db, int64_t min_count, size_t limit) {
  // Only the two tag columns: every metadata run asks for the vocabulary, so reading whole
  // rows would cost each run a scan of every document's fields.
  std::vector<models::Row> rows;
  {
    // The rows are moved out of this block so that what Acquire returned is released before the
    // counting starts.
    auto s = db.Acquire();
    if (!s) return {};
    auto r = s->QueryRows("SELECT manual_tags, tags FROM documents ORDER BY id");
    if (!r) return {};
    rows = std::move(*r);
  }
  std::map<std::string, int64_t> count;
  std::map<std::string, std::string> written;
  for (const auto& row : rows) {
    std::set<std::string> seen;
    for (const auto& t : MergedTagList(row.Text("manual_tags"), row.Text("tags"))) {
      std::string k = FoldCase(t);
      if (!seen.insert(k).second) continue;
      ++count[k];
      // try_emplace leaves an existing entry alone, which is what makes the first written form in
      // id order win.
      written.try_emplace(k, t);
    }
  }
  std::vector<std::pair<std::string, int64_t>> candidates;
  std::set<std::string> keys;
  for (const auto& [k, n] : count) {
    if (n < min_count) continue;
    candidates.emplace_back(k, n);
    // Holds every candidate, including those that will not fit the limit, so a variant is dropped
    // even when its base tag ranks too low to be returned.
    keys.insert(k);
  }
  // Keys are unique, so the tie rule gives one fixed order for the same data.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::vector<std::string> out;
  for (const auto& [k, n] : candidates) {
    // Checked against the tags already kept: dropped variants do not count towards the limit.
    if (out.size() >= limit) break;
    if (SuffixedVariantOfKept(k, keys)) continue;
    out.push_back(written[k]);
  }
  return out;
}

}  // namespace tolv::service
