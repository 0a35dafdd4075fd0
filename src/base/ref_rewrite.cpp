/*
 * Searches the text left to right for the prefix the keys share, then tries the keys at each hit.
 * Output is built from untouched input stretches and replacement values. `copied` marks where
 * unwritten input starts, `pos` where the next search starts.
 */
#include "base/ref_rewrite.h"

#include <algorithm>
#include <vector>

namespace tolv::base {
namespace {

bool NameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '~' || c == '%' || c == '+' || c >= 0x80;
}

}  // namespace

std::string RewriteRefs(std::string_view text, const std::map<std::string, std::string>& refs) {
  std::vector<const std::pair<const std::string, std::string>*> keys;
  for (const auto& kv : refs)
    if (!kv.first.empty()) keys.push_back(&kv);
  if (keys.empty()) return std::string(text);
  // With keys "/a" and "/a b", the text "/a b" fits both, so the longer one must be tried first.
  std::ranges::stable_sort(keys,
                           [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
  // Every key starts with this, so only its occurrences need a closer look.
  std::string_view common = keys.front()->first;
  // "/images/a.png" and "/images/2023/b.jpg" leave "/images/"; an empty result makes the scan try
  // each position.
  for (auto* kv : keys) {
    size_t n = 0;
    while (n < common.size() && n < kv->first.size() && common[n] == kv->first[n]) ++n;
    common = common.substr(0, n);
  }

  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = common.empty() ? pos : text.find(common, pos);
    if (at == std::string_view::npos) break;
    pos = at + 1;
    if (at > 0) {
      auto before = static_cast<unsigned char>(text[at - 1]);
      if (NameByte(before) || before == '/' || before == ':') continue;
    }
    for (auto* kv : keys) {
      const std::string& key = kv->first;
      if (text.compare(at, key.size(), key) != 0) continue;
      size_t end = at + key.size();
      if (end < text.size()) {
        auto after = static_cast<unsigned char>(text[end]);
        // A shorter key may still fit: in "/a bc", "/a b" fails on the c, but "/a" ends at the
        // space.
        if (NameByte(after) || after == '/') continue;
      }
      out.append(text.substr(copied, at - copied));
      out.append(kv->second);
      copied = pos = end;
      break;
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tolv::base
