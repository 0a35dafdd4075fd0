/*
 * Turns Chinese error messages into English and rewrites JSON error replies with the result. A
 * table of text pairs is loaded once from embedded files and the catalog; pairs with format verbs
 * also become templates, which are matched against messages already formatted and so recover the
 * values put into them. A reply body is split into raw member texts, its error text is translated,
 * and the object is put together again without re-encoding the other values through a JSON parser.
 * The scanners for JSON rely on SplitObject having validated the body first.
 */
#include "localize/translate.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/embedded_fs.h"
#include "base/json_util.h"
#include "localize/catalog.h"
#include "localize/locale.h"

namespace tolv::base {
const EmbeddedTree& EmbeddedTreeCatalog();
}  // namespace tolv::base

namespace tolv::localize {
namespace {

// Characters that a regular expression must escape; they only weigh in the length by which
// templates are ordered.
constexpr std::string_view kRegexMeta = "\\.+*?()|[]{}^$";

bool IsFlag(char c) { return c == '-' || c == '+' || c == '#' || c == ' ' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of a verb starting at the '%' at `i`, or npos.
size_t VerbEnd(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j < s.size() && s[j] == '[') {
    size_t k = j + 1;
    while (k < s.size() && IsDigit(s[k])) k++;
    // The index is taken only when complete, as in "%[1]d". Otherwise j stays on the "[", which is
    // neither a letter nor "%", and the result is npos.
    if (k > j + 1 && k < s.size() && s[k] == ']') j = k + 1;
  }
  while (j < s.size() && IsFlag(s[j])) j++;
  if (j < s.size() && s[j] == '*')
    j++;
  else
    while (j < s.size() && IsDigit(s[j])) j++;
  // The dot needs a digit or "*" after it: "%.2f" is a verb, "%.f" is not.
  if (j + 1 < s.size() && s[j] == '.' && (s[j + 1] == '*' || IsDigit(s[j + 1]))) {
    j++;
    if (s[j] == '*')
      j++;
    else
      while (j < s.size() && IsDigit(s[j])) j++;
  }
  if (j < s.size() && (IsLetter(s[j]) || s[j] == '%')) return j + 1;
  return std::string_view::npos;
}

// True when `s` holds a character of the CJK ideograph blocks.
bool HasChinese(std::string_view s) {
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Only lead bytes of three-byte UTF-8 sequences are of interest, since both ranges tested
    // below are encoded in three bytes.
    if ((c & 0xF0) != 0xE0) continue;
    // For example the bytes E4 B8 AD give 0x4000 | 0xE00 | 0x2D = 0x4E2D, which lies in the first
    // range.
    uint32_t cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                  (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    if ((cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF)) return true;
  }
  return false;
}

// --- JSON error bodies -------------------------------------------------------------------

size_t SkipWs(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
  return i;
}

// The end of the JSON string starting at the quote at `i` (input already validated).
size_t StringEnd(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    // Skips the escaped character too, so the quote in \" does not end the string.
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return s.size();
}

// The position just after the JSON value that starts at `i`. One depth counter serves braces and
// brackets alike, because validated input has them properly paired.
size_t ValueEnd(std::string_view s, size_t i) {
  if (s[i] == '"') return StringEnd(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        // Brackets inside strings must not change the depth. The -1 leaves i on the closing quote,
        // as the loop then adds one.
        i = StringEnd(s, i) - 1;
      } else if (c == '{' || c == '[') {
        depth++;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  while (i < s.size() && std::string_view(",}] \t\r\n").find(s[i]) == std::string_view::npos) i++;
  return i;
}

// Whitespace outside strings removed; <, >, &, U+2028 and U+2029 inside strings escaped, so a
// reply never carries markup characters a browser could sniff.
std::string Compact(std::string_view raw) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (!in_string) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '\\') {
      out += c;
      // Copies the escaped character unseen, so an escaped quote does not switch in_string off.
      if (i + 1 < raw.size()) out += raw[++i];
    } else if (c == '"') {
      in_string = false;
      out += c;
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // With the loop's own step this passes all three bytes of the character.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Non-ASCII text stays as UTF-8, and invalid UTF-8 is replaced where dump would by default throw.
// Compact then adds the escapes for markup characters.
std::string EncodeString(std::string_view s) {
  return Compact(nlohmann::json(std::string(s))
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The members of one JSON object with their raw value texts, the last of a repeated name
// winning; nullopt unless `body` is exactly one object.
std::optional<std::map<std::string, std::string_view>> SplitObject(std::string_view body) {
  // The scanning below has no error handling of its own for malformed JSON; it depends on this
  // check.
  if (!nlohmann::json::accept(body)) return std::nullopt;
  size_t i = SkipWs(body, 0);
  if (i >= body.size() || body[i] != '{') return std::nullopt;
  std::map<std::string, std::string_view> members;
  i = SkipWs(body, i + 1);
  while (i < body.size() && body[i] != '}') {
    size_t key_end = StringEnd(body, i);
    std::string key;
    try {
      key = nlohmann::json::parse(body.substr(i, key_end - i)).get<std::string>();
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // The inner call stops on the colon, +1 steps over it, and the outer call finds the start of
    // the value.
    i = SkipWs(body, SkipWs(body, key_end) + 1);  // past ':'
    size_t end = ValueEnd(body, i);
    // A view into `body`, which must therefore outlive the returned map.
    members[key] = body.substr(i, end - i);
    i = SkipWs(body, end);
    if (i < body.size() && body[i] == ',') i = SkipWs(body, i + 1);
  }
  return members;
}

// Builds the table for Translator::Default. The embedded files are read first and are checked
// strictly: a file that is no JSON object, an English side that is not a string, a key without
// Chinese, or two different English texts for one key throws. The same pair given twice is
// accepted.
Translator::Pairs LoadPairs() {
  Translator::Pairs pairs;
  const auto& tree = base::EmbeddedTreeCatalog();
  for (auto path : tree.FilesUnder("zh-en")) {
    auto parsed = base::ParseJson(*tree.Read(path));
    if (!parsed || !parsed->is_object())
      throw std::runtime_error("translation catalog " + std::string(path) + " cannot be decoded");
    for (auto& [zh, en] : parsed->items()) {
      if (!en.is_string() || !HasChinese(zh))
        throw std::runtime_error("translation catalog entry malformed: " + zh);
      auto [it, added] = pairs.emplace(zh, en.get<std::string>());
      if (!added && it->second != en.get<std::string>())
        throw std::runtime_error("translation catalog gives two English texts for: " + zh);
    }
  }
  // Service errors are raised from their zh-CN text; their en-US text is the translation
  // unless a zh-en file says otherwise.
  for (const auto& key : catalog::Keys()) {
    if (!key.starts_with("service.error.") && !key.starts_with("model.db.") &&
        !key.starts_with("sticky.move.error."))
      continue;
    std::string zh = catalog::Value(key, "zh-CN");
    // emplace leaves an existing entry alone, which is what gives the zh-en files precedence over
    // the catalog.
    if (HasChinese(zh)) pairs.emplace(zh, catalog::Value(key, "en-US"));
  }
  return pairs;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> FindVerbs(std::string_view s) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    size_t end = VerbEnd(s, i);
    if (end == std::string_view::npos) continue;
    out.emplace_back(i, end);
    // Resumes after the verb, so the second "%" of "%%" does not start another one.
    i = end - 1;
  }
  return out;
}

Translator::Translator(Pairs pairs) : pairs_(std::move(pairs)) {
  for (const auto& [zh, en] : pairs_) {
    auto verbs = FindVerbs(zh);
    // Such a pair gets no template, since captured values could not be matched up with the English
    // verbs; it still serves for exact and head lookups.
    if (verbs.empty() || verbs.size() != FindVerbs(en).size()) continue;
    // Two for the anchors and five for each lazy group. "测试 %s 与 %w" starts at 12, and its
    // literals add 7 + 5 + 0 bytes, giving 24.
    Template t{{}, zh, en, 2 + 5 * verbs.size()};
    size_t from = 0;
    for (auto [b, e] : verbs) {
      t.literals.push_back(zh.substr(from, b - from));
      from = e;
    }
    // Added even when empty, so there is always one literal more than there are verbs, as Match
    // requires.
    t.literals.push_back(zh.substr(from));
    for (const auto& lit : t.literals)
      for (char c : lit) t.source_length += kRegexMeta.find(c) != std::string_view::npos ? 2 : 1;
    templates_.push_back(std::move(t));
  }
  // Longest first, so a specific text is tried before a general one that would match as well. The
  // stable sort keeps ties in the order of the map, which makes the choice repeatable.
  std::stable_sort(templates_.begin(), templates_.end(), [](const Template& a, const Template& b) {
    return a.source_length > b.source_length;
  });
}

// Matches like the anchored pattern with one lazy group per verb, whose groups never span a
// line feed: the earliest end is tried first for every group. Failed (group, start) states are
// remembered, so a long message costs polynomial time, never exponential.
bool Translator::Match(const Template& t, std::string_view msg,
                       std::vector<std::string>& values) const {
  const auto& lit = t.literals;
  size_t groups = lit.size() - 1;
  if (!msg.starts_with(lit[0])) return false;
  std::set<std::pair<size_t, size_t>> failed;
  std::vector<std::pair<size_t, size_t>> spans(groups);
  auto solve = [&](auto& self, size_t g, size_t pos) -> bool {
    if (g == groups) return pos == msg.size();
    // Whether the rest can match depends only on the group and the start position, so a pair that
    // failed once need not be tried again.
    if (failed.count({g, pos})) return false;
    const std::string& next = lit[g + 1];
    for (size_t end = pos; end <= msg.size(); ++end) {
      if (msg.substr(end).starts_with(next)) {
        bool last = g + 1 == groups;
        // The last literal must finish the message; if it is found earlier, the search goes on.
        // With an empty last literal the group thus runs to the end of the message.
        if (!last || end + next.size() == msg.size()) {
          spans[g] = {pos, end};
          if (self(self, g + 1, end + next.size())) return true;
        }
      }
      // Comes after the literal was tried here, so a literal may itself begin with the line feed
      // that the group cannot cross.
      if (end < msg.size() && msg[end] == '\n') break;
    }
    failed.insert({g, pos});
    return false;
  };
  if (!solve(solve, 0, lit[0].size())) return false;
  // Changed only on success; a failed match leaves the caller's values as they were.
  values.clear();
  for (auto [b, e] : spans) values.emplace_back(msg.substr(b, e - b));
  return true;
}

std::string Translator::English(std::string_view message) const {
  if (auto it = pairs_.find(message); it != pairs_.end()) return it->second;
  // Peels off one known head per call. With 甲 -> "A" and 乙 -> "B", "甲: 乙: x" becomes "A: " plus
  // the English of "乙: x", and in the end "A: B: x". The rest gets shorter each time, so the
  // recursion ends.
  if (auto sep = message.find(": "); sep != std::string_view::npos) {
    if (auto it = pairs_.find(message.substr(0, sep)); it != pairs_.end())
      return it->second + ": " + English(message.substr(sep + 2));
  }
  std::vector<std::string> values;
  for (const auto& t : templates_)
    if (Match(t, message, values)) return FormatEnglish(t.english, t.original, values);
  return std::string(message);
}

std::string Translator::FormatEnglish(std::string_view english, std::string_view original,
                                      const std::vector<std::string>& values) const {
  auto en_verbs = FindVerbs(english);
  auto zh_verbs = FindVerbs(original);
  std::string out;
  size_t from = 0;
  for (size_t i = 0; i < en_verbs.size(); ++i) {
    auto [b, e] = en_verbs[i];
    out += english.substr(from, b - from);
    from = e;
    if (i >= values.size()) continue;
    // A %w value is an error message in its own right and may be Chinese, so it goes through the
    // whole lookup again; values of other verbs are data and are kept as captured.
    bool wrapped =
        i < zh_verbs.size() &&
        original.substr(zh_verbs[i].first, zh_verbs[i].second - zh_verbs[i].first) == "%w";
    out += wrapped ? English(values[i]) : values[i];
  }
  out += english.substr(from);
  return out;
}

const Translator& Translator::Default() {
  // Built on the first call, thread-safely, and never destroyed, so it stays usable during program
  // exit. If LoadPairs throws, the next call tries again.
  static const auto* t = new Translator(LoadPairs());
  return *t;
}

std::string TranslateMessage(std::string_view locale, std::string_view message) {
  if (locale != kLocaleEn) return std::string(message);
  return Translator::Default().English(message);
}

std::optional<std::string> TranslateErrorBody(int status, std::string_view content_type,
                                              std::string_view body, std::string_view locale) {
  // The final overload repeats these tests; making them here keeps replies that need no
  // translation from building the default table.
  if (locale != kLocaleEn || status < 400) return std::nullopt;  // cheap exits first
  return TranslateErrorBody(status, content_type, body, locale, Translator::Default());
}

std::optional<std::string> TranslateErrorBody(int status, std::string_view content_type,
                                              std::string_view body, std::string_view locale,
                                              const Translator& translator) {
  return TranslateErrorBody(
      status, content_type, body, locale,
      [&translator](const std::string& text) { return translator.English(text); });
}

std::optional<std::string> TranslateErrorBody(
    int status, std::string_view content_type, std::string_view body, std::string_view locale,
    const std::function<std::string(const std::string&)>& english_of) {
  if (locale != kLocaleEn || status < 400) return std::nullopt;
  if (content_type.find("application/json") == std::string_view::npos) return std::nullopt;
  auto members = SplitObject(body);
  if (!members) return std::nullopt;
  auto it = members->find("error");
  // `second` is raw JSON text, so a leading quote is what shows that the value is a string and not
  // an object, a number or null.
  if (it == members->end() || it->second.empty() || it->second.front() != '"') return std::nullopt;
  std::string text;
  try {
    text = nlohmann::json::parse(it->second).get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string english = english_of(text);
  // Without a translation the original body goes out untouched, not even compacted.
  if (english == text) return std::nullopt;
  std::string translated = EncodeString(english);
  std::string out = "{";
  for (const auto& [key, raw] : *members) {
    // More than the opening brace means that a member was already written, so a comma is due.
    if (out.size() > 1) out += ',';
    out += EncodeString(key);
    out += ':';
    // The other values are copied from their raw text, so numbers keep their exact digits. With 甲
    // -> "A", {"error":"甲", "code": 1.0} becomes {"code":1.0,"error":"A"}.
    out += key == "error" ? translated : Compact(raw);
  }
  return out + "}";
}

}  // namespace tolv::localize
