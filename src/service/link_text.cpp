/*
 * Finds link targets in Markdown text and resolves them to document ids. ExtractLinkTargets walks
 * the text line by line and collects raw targets; DocLookup::resolve later normalizes one and
 * tries it against several indexes, from exact path to bare file name. The indexes share one set
 * of entries, and Put and Remove keep them in step by deriving the keys through the same function.
 * The resolver only reads them, so a changed title or path has to be put again before it can be
 * found.
 */
#include "service/link_text.h"

#include <algorithm>

#include "base/path_util.h"
#include "service/safe_path.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

// [[target]] or [[target|alias]]: the target is everything up to "|" or "]".
void WikiTargets(std::string_view line, std::vector<std::string>& out) {
  // For "[[a|b]]", j is 2, k stops at the "|" at 3, m at the "]" at 5, and end becomes 7; the
  // target is "a".
  size_t n = line.size();
  for (size_t i = 0; i + 1 < n;) {
    if (line[i] != '[' || line[i + 1] != '[') {
      ++i;
      continue;
    }
    size_t j = i + 2, k = j;
    while (k < n && line[k] != ']' && line[k] != '|') ++k;
    size_t end = std::string_view::npos;
    if (k > j && k < n) {
      if (line[k] == '|') {
        size_t m = k + 1;
        while (m < n && line[m] != ']') ++m;
        if (m + 1 < n && line[m + 1] == ']') end = m + 2;
      }
      if (end == std::string_view::npos && line.substr(k, 2) == "]]") end = k + 2;
    }
    if (end == std::string_view::npos) {
      // Moving on by one character, not past the failed match, still finds the second link in
      // "[[a]b [[c]]".
      ++i;
      continue;
    }
    std::string t = TrimSpace(line.substr(j, k - j));
    if (!t.empty()) out.push_back(std::move(t));
    i = end;
  }
}

// [text](destination), where text may hold one level of [nested] brackets. Returns the
// match end and the destination span, or npos when no link starts at `i`.
size_t MatchMdLink(std::string_view s, size_t i, std::string_view* dest) {
  // In "[a [b] c](d)", the inner bracket moves p from 3 to 6, the outer one closes at 8, the
  // destination is "d" and the result is 12. An empty destination, as in "[x]()", is no match.
  size_t n = s.size();
  if (s[i] != '[') return std::string_view::npos;
  size_t p = i + 1;
  while (p < n && s[p] != ']') {
    if (s[p] == '[') {
      size_t q = s.find(']', p + 1);
      if (q == std::string_view::npos) return std::string_view::npos;
      p = q + 1;
    } else {
      ++p;
    }
  }
  if (p >= n || p + 1 >= n || s[p + 1] != '(') return std::string_view::npos;
  size_t d = p + 2;
  size_t close = s.find(')', d);
  if (close == std::string_view::npos || close == d) return std::string_view::npos;
  *dest = s.substr(d, close - d);
  return close + 1;
}

// Expects folded text, since only lower-case letters are accepted. "mailto:x" has a scheme;
// "notes/a:b.md" has none because the "/" comes before the colon.
bool HasScheme(std::string_view lower) {
  if (lower.starts_with("//")) return true;
  if (lower.empty() || lower[0] < 'a' || lower[0] > 'z') return false;
  for (size_t i = 1; i < lower.size(); ++i) {
    char c = lower[i];
    if (c == ':') return true;
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return false;
}

void MarkdownTargets(std::string_view line, std::vector<std::string>& out) {
  for (size_t i = 0; i < line.size();) {
    std::string_view dest;
    size_t end = MatchMdLink(line, i, &dest);
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    // An image is matched in full before it is dropped, so the scan resumes after it and does not
    // read its "[" as a link.
    bool image = i > 0 && line[i - 1] == '!';
    i = end;
    if (image) continue;
    // Removes a link title and then angle brackets: <d.md> "T" becomes <d.md>, then d.md.
    size_t cut = dest.find_first_of(" \t");
    if (cut != std::string_view::npos) dest = dest.substr(0, cut);
    while (!dest.empty() && (dest.front() == '<' || dest.front() == '>')) dest.remove_prefix(1);
    while (!dest.empty() && (dest.back() == '<' || dest.back() == '>')) dest.remove_suffix(1);
    std::string t = TrimSpace(dest);
    if (t.empty() || t[0] == '#' || HasScheme(FoldCase(t))) continue;
    out.push_back(std::move(t));
  }
}

}  // namespace

std::vector<std::string> ExtractLinkTargets(std::string_view content) {
  std::vector<std::string> out;
  std::string fence;
  size_t i = 0;
  // The bound includes content.size(), so empty text still makes one pass, on an empty line; i
  // then becomes size + 1 and ends the loop.
  while (i <= content.size()) {
    size_t j = content.find('\n', i);
    if (j == std::string_view::npos) j = content.size();
    std::string_view line = content.substr(i, j - i);
    i = j + 1;
    std::string trimmed = TrimSpace(line);
    if (!fence.empty()) {
      if (trimmed.starts_with(fence)) fence.clear();
      continue;
    }
    if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
      // Only three characters are kept, so a longer fence is closed by any line starting with
      // those three. A "~~~" line does not close a "```" block, and an unclosed block hides the
      // rest of the text.
      fence = trimmed.substr(0, 3);
      continue;
    }
    WikiTargets(line, out);
    MarkdownTargets(line, out);
  }
  return out;
}

std::string NormalizeLinkTarget(std::string_view target) {
  std::string t = TrimSpace(target);
  if (t.empty() || t[0] == '#') return "";
  // The cut comes before decoding so that an escaped "#" survives: "c%23.md#top" becomes
  // "c%23.md", then "c#.md". Text that fails to decode is kept as it is.
  size_t cut = t.find_first_of("#?");
  if (cut != std::string::npos) t.resize(cut);
  if (auto dec = base::PathUnescape(t)) t = std::move(*dec);
  std::replace(t.begin(), t.end(), '\\', '/');
  if (t.starts_with("./")) t.erase(0, 2);
  if (t.starts_with("/")) t.erase(0, 1);
  return t;
}

void DocLookup::Add(std::unordered_map<std::string, Keyed>& m, const std::string& k, int64_t o,
                    int64_t id) {
  m[k].emplace(o, id);
}

void DocLookup::Drop(std::unordered_map<std::string, Keyed>& m, const std::string& k, int64_t o,
                     int64_t id) {
  auto it = m.find(k);
  if (it == m.end()) return;
  // Needs the same order and id that Add was given. Emptied sets are erased because resolve reads
  // the first or last element of a set it finds without checking for emptiness.
  it->second.erase({o, id});
  if (it->second.empty()) m.erase(it);
}

namespace {
std::string DisplayKey(std::string_view p) {
  // 14 is the length of "personal/post/", so "personal/post/notes/c.md" gives "notes/c".
  if (p.starts_with("personal/post/")) p.remove_prefix(14);
  if (p.ends_with(".md")) p.remove_suffix(3);
  return std::string(p);
}
}  // namespace

// Adding and dropping share this code so that both derive identical keys; dropping therefore needs
// the entry exactly as it was indexed.
void DocLookup::Index(const Entry& e, bool add) {
  auto op = add ? &DocLookup::Add : &DocLookup::Drop;
  const auto& r = e.ref;
  op(by_path_, r.rel_path, e.order, r.id);
  op(by_display_, DisplayKey(r.rel_path), e.order, r.id);
  std::string tk = FoldCase(TrimSpace(r.title));
  if (!tk.empty()) op(by_title_, tk, e.order, r.id);
  op(by_base_, FoldCase(base::BaseName(r.rel_path)), e.order, r.id);
  // For "personal/post/notes/c.md" the suffixes are "post/notes/c.md", "notes/c.md" and "c.md";
  // the full path is left to by_path_.
  for (size_t k = r.rel_path.find('/'); k != std::string::npos; k = r.rel_path.find('/', k + 1))
    op(by_suffix_, r.rel_path.substr(k + 1), e.order, r.id);
}

void DocLookup::Put(const DocRef& ref, int64_t order) {
  // A save mostly keeps the title and path: the keys derived from them are already in place.
  if (auto it = docs_.find(ref.id); it != docs_.end() && it->second.order == order &&
                                    it->second.ref.title == ref.title &&
                                    it->second.ref.rel_path == ref.rel_path)
    return;
  // The old keys must go first, as they come from the old title and path, and emplace would not
  // overwrite an existing id.
  Remove(ref.id);
  Entry e{ref, order};
  Index(e, true);
  docs_.emplace(ref.id, std::move(e));
}

std::optional<std::pair<DocRef, int64_t>> DocLookup::Find(int64_t id) const {
  auto it = docs_.find(id);
  if (it == docs_.end()) return std::nullopt;
  return std::pair{it->second.ref, it->second.order};
}

void DocLookup::Remove(int64_t id) {
  auto it = docs_.find(id);
  if (it == docs_.end()) return;
  // Must precede the erase, which destroys the entry the keys are derived from.
  Index(it->second, false);
  docs_.erase(it);
}

// The first index that matches wins. When documents share a key, the path and display lookups take
// the highest order, the suffix lookup takes the lowest, and titles and file names count only if
// unique.
std::optional<int64_t> DocLookup::resolve(std::string_view target) const {
  std::string t = NormalizeLinkTarget(target);
  if (t.empty()) return std::nullopt;
  std::string tmd = HasMdSuffixFold(t) ? t : t + ".md";
  auto last = [](const auto& m, const std::string& k) -> std::optional<int64_t> {
    auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second.rbegin()->second;
  };
  if (auto id = last(by_path_, t)) return id;
  if (auto id = last(by_path_, tmd)) return id;
  {
    // Both spellings compete on order, then id: "notes/c" finds "personal/post/notes/c.md" through
    // its suffix "notes/c.md".
    std::optional<std::pair<int64_t, int64_t>> best;
    for (const auto& k : {t, tmd}) {
      auto it = by_suffix_.find(k);
      if (it != by_suffix_.end() && (!best || *it->second.begin() < *best))
        best = *it->second.begin();
    }
    if (best) return best->second;
  }
  if (auto id = last(by_display_, t.ends_with(".md") ? t.substr(0, t.size() - 3) : t)) return id;
  // Two documents titled "Beta" leave "beta" unresolved here, though the file name lookup below
  // may still settle it.
  if (auto it = by_title_.find(FoldCase(t)); it != by_title_.end() && it->second.size() == 1)
    return it->second.begin()->second;
  if (auto it = by_base_.find(FoldCase(base::BaseName(tmd)));
      it != by_base_.end() && it->second.size() == 1)
    return it->second.begin()->second;
  return std::nullopt;
}

DocLookup BuildDocLookup(const std::vector<DocRef>& list) {
  DocLookup l;
  // An id listed twice keeps its last position, because the second Put replaces the first.
  for (size_t i = 0; i < list.size(); ++i) l.Put(list[i], static_cast<int64_t>(i));
  return l;
}

std::string ExtractTitle(std::string_view content, std::string_view file_name) {
  size_t i = 0;
  while (i <= content.size()) {
    size_t j = content.find('\n', i);
    if (j == std::string_view::npos) j = content.size();
    std::string line = TrimSpace(content.substr(i, j - i));
    i = j + 1;
    if (line.empty()) continue;
    if (line.starts_with("# ")) return TrimSpace(std::string_view(line).substr(2));
    // Only the first non-blank line can give the title; if it is "## Part" or a lone "#", the file
    // name is used.
    break;
  }
  return TrimMdSuffix(file_name);
}

}  // namespace tolv::service
