/*
 * Searches the vault's documents and its whiteboards, mind maps and sheets for a pattern and
 * returns HTML snippets of the matching lines. TextSearch builds the matcher, then one Walker
 * visits the documents folder and after it the three libraries, handing each file's content to a
 * callback. Documents are matched line by line, library files as a list of text units extracted
 * from their JSON. Both ways meet in MatchAll, which counts the hits and renders the listed ones.
 * The Walker and the result carry the limits: once they are reached, the remaining folders are not
 * read.
 */
#include "service/text_search.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include "base/confined.h"
#include "base/json_util.h"
#include "base/text_format.h"
#include "platform/fd_io.h"
#include "service/link_text.h"

namespace tolv::service {

namespace {

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Runes of context kept in front of the first match when a long line is cut to a window.
constexpr size_t kWindowLead = 30;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view s) { return base::TrimAsciiSpace(s); }

// Runs of white space become one blank; the ends are trimmed.
std::string CollapseSpace(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : Trim(s)) {
    if (IsSpace(c)) {
      blank = true;
      continue;
    }
    // The blank is written only when another character follows, so a run of white space cannot
    // leave one at the end.
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Byte offsets of each rune start, plus the text's size at the end.
std::vector<size_t> RuneStarts(std::string_view s) {
  // Bytes of the form 10xxxxxx continue a rune and are passed over. "a界b" gives 0, 1, 4, 5, so the
  // list is one longer than the number of runes, and an empty text gives just 0.
  std::vector<size_t> at;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) at.push_back(i);
  at.push_back(s.size());
  return at;
}

// One numeric or named character reference at s[i] ('&'), appended to out; returns the bytes
// it took, or 0 when it is none.
size_t DecodeEntity(std::string_view s, size_t i, std::string& out) {
  size_t semi = s.find(';', i);
  // The distance limit keeps an ordinary "&" from pairing with a semicolon far behind it, and
  // still admits the longest decimal code point, "&#1114111;", where it is 9.
  if (semi == std::string_view::npos || semi - i > 10) return 0;
  std::string_view name = s.substr(i + 1, semi - i - 1);
  uint32_t cp = 0;
  if (name.size() > 1 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    for (char c : digits) {
      int v = c >= '0' && c <= '9'          ? c - '0'
              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : -1;
      if (v < 0) return 0;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      // Tested after each digit, so cp stays small enough that the next multiplication cannot
      // overflow, however many digits follow.
      if (cp > 0x10FFFF) return 0;
    }
    // Zero and surrogates are not characters that can be written as text, so the replacement
    // character stands in.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  } else {
    static const std::pair<std::string_view, uint32_t> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    for (const auto& [n, c] : kNamed)
      if (n == name) cp = c;
    // Still zero means that no name matched. The comparison is case-sensitive, so "&AMP;" is left
    // as it is.
    if (cp == 0) return 0;
  }
  base::AppendUtf8(out, cp);
  return semi - i + 1;
}

// The plain text of a mind-map node's text: markup tags become blanks and character
// references are decoded when the text is rich or holds "<"; white space is collapsed.
std::string PlainText(std::string_view text, bool rich) {
  if (!rich && text.find('<') == std::string_view::npos) return CollapseSpace(text);
  // Tags are removed before references are decoded. The other order would turn "&lt;b&gt;" into a
  // tag and delete text that the user sees.
  std::string stripped;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      size_t close = text.find('>', i);
      if (close != std::string_view::npos) {
        stripped += ' ';
        i = close;
        continue;
      }
    }
    // Also reached by a "<" with no ">" after it, so "a < b" keeps its sign.
    stripped += text[i];
  }
  std::string decoded;
  for (size_t i = 0; i < stripped.size(); ++i) {
    if (stripped[i] == '&') {
      if (size_t n = DecodeEntity(stripped, i, decoded); n > 0) {
        // The loop adds one more, so i lands just behind the semicolon.
        i += n - 1;
        continue;
      }
    }
    decoded += stripped[i];
  }
  return CollapseSpace(decoded);
}

// Lines (or units) matched against the pattern; nullopt when none matches.
template <typename Each>
std::optional<TextFileMatch> MatchAll(const RE2& re, Each&& each) {
  // The `each` argument drives the loop: it calls the visitor once per line or unit. A line counts
  // once however many hits it has, and counting goes on after the list of rendered lines is full,
  // so count can exceed the number of matches.
  TextFileMatch m;
  each([&](int64_t line, std::string_view text) {
    // A line on which the pattern matches only the empty string, as "x*" does on "abc", is no hit.
    auto ranges = NonEmptyMatches(re, text);
    if (ranges.empty()) return;
    ++m.count;
    if (m.matches.size() < kTextSearchMaxListed)
      m.matches.push_back({line, RenderMatchedLine(re, text, ranges)});
  });
  if (m.count == 0) return std::nullopt;
  return m;
}

// `quick` holds when some line of `text` may match: one scan of the whole file rules out most
// files before the line-by-line pass.
std::optional<TextFileMatch> MatchFile(const RE2& re, const RE2* quick, std::string_view text) {
  // Without a quick pattern every file gets the line-by-line pass; the result is the same, only
  // slower.
  if (quick != nullptr && !RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *quick))
    return std::nullopt;
  return MatchAll(re, [&](const auto& visit) {
    int64_t n = 0;
    size_t start = 0;
    while (true) {
      size_t nl = text.find('\n', start);
      // Lines are numbered from 1. A text that ends in a line break has an empty last line, and an
      // empty text is a single empty line.
      visit(++n, text.substr(start, nl == std::string_view::npos ? nl : nl - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  });
}

std::optional<TextFileMatch> MatchUnits(const RE2& re, const std::vector<std::string>& units) {
  return MatchAll(re, [&](const auto& visit) {
    for (const auto& u : units) visit(0, u);
  });
}

// The vault-relative form of folder `dir` of the layout ("" when it is not inside).
std::string RelDir(const vault::VaultPaths& paths, const std::string& dir) {
  const std::string& root = paths.document_dir;
  // The slash test keeps "/v/docs-old" from passing as a folder inside "/v/docs", while
  // "/v/docs/post" gives "post". The size test comes first and makes the index valid.
  if (dir.size() > root.size() + 1 && dir.starts_with(root) && dir[root.size()] == '/')
    return dir.substr(root.size() + 1);
  return "";
}

// The content of regular file `name` of `dir` up to the size limit. Opened without blocking,
// so a FIFO under a searched name cannot stall the search; EISDIR for a folder.
platform::SysResult<std::string> ReadRegular(const platform::ConfinedDir& dir,
                                             const std::string& name) {
  auto fd = dir.OpenFile(name, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  struct stat st;
  // Type and size are read from the open descriptor, so they belong to the very file that is read
  // even if the name is replaced meanwhile.
  if (fstat(fd->get(), &st) != 0) return std::unexpected(errno);
  // Walker::Files relies on this code to tell a folder, which it enters, from a file it has to
  // skip.
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  // A file may still grow after this check, so the same limit is passed to ReadAll.
  if (static_cast<size_t>(st.st_size) > kTextSearchMaxFileBytes) return std::unexpected(EFBIG);
  return platform::ReadAll(fd->get(), kTextSearchMaxFileBytes);
}

// Fills a result owned by the caller; both references must outlive the walk. One Walker serves all
// folders of a search, so the limits apply to the search as a whole.
struct Walker {
  const platform::ConfinedDir& root;
  TextSearchResult& result;
  bool stop = false;

  bool Full() const {
    return result.files.size() >= kTextSearchMaxFiles || result.total >= kTextSearchMaxTotal;
  }
  // The file is added before the limits are tested, so total can pass its maximum by the hits of
  // the last file. The result is marked truncated as soon as a limit is reached, whether or not
  // more files would have matched.
  void Add(TextFileMatch m) {
    result.total += m.count;
    result.files.push_back(std::move(m));
    if (Full()) {
      result.truncated = true;
      stop = true;
    }
  }

  // Visits the regular files below folder `rel` (opened as `dir`) whose names end in
  // `suffix`, depth-first in name order, with their content; hidden names are left out and
  // links never followed. Each folder is held open while its entries are read, so an entry
  // costs one open. `strict`: a folder that cannot be listed ends the walk with its error;
  // otherwise it is skipped.
  Status Files(
      const platform::ConfinedDir& dir, const std::string& rel, std::string_view suffix,
      bool strict,
      const std::function<void(const std::string&, const std::string&, const std::string&)>& file) {
    auto names = dir.ReadDir("");
    if (!names) {
      if (strict) return Fail(base::ConfinedError("read folder", root, rel, names.error()));
      return Ok();
    }
    for (const std::string& name : *names) {
      // Every level of the recursion tests this, so a full result unwinds the whole walk, and does
      // so without an error.
      if (stop) return Ok();
      if (name.starts_with(".")) continue;
      std::string child = rel + "/" + name;
      if (name.ends_with(suffix)) {
        // A link, an oversized file or a special file fails here and is skipped.
        auto text = ReadRegular(dir, name);
        if (text) {
          file(child, name, *text);
          continue;
        }
        // A folder whose name ends in the suffix, such as "notes.md", is no file to search but is
        // entered below like any other.
        if (text.error() != EISDIR) continue;
      }
      auto sub = dir.OpenDir(name);  // O_NOFOLLOW: a link to a folder is not entered
      // Ordinary files without the suffix end up here as well, which is why a failed open is
      // passed over even in strict mode.
      if (!sub) continue;
      TOLV_CHECK(Files(*sub, child, suffix, strict, file));
    }
    return Ok();
  }

  // Opens folder `rel` of the vault and walks it.
  Status Walk(
      const std::string& rel, std::string_view suffix, bool strict,
      const std::function<void(const std::string&, const std::string&, const std::string&)>& file) {
    auto dir = root.OpenDir(rel);
    if (!dir) {
      if (strict) return Fail(base::ConfinedError("open folder", root, rel, dir.error()));
      // Outside strict mode a folder that cannot be opened counts as empty.
      return Ok();
    }
    return Files(*dir, rel, suffix, strict, file);
  }
};

}  // namespace

Result<std::unique_ptr<RE2>> BuildTextMatcher(std::string_view query, bool case_sensitive,
                                              bool whole_word, bool regex) {
  std::string pattern = regex ? std::string(query) : RE2::QuoteMeta(query);
  // The group holds alternatives together: "a|b" becomes "\b(?:a|b)\b". Without it each \b would
  // apply to one alternative only.
  if (whole_word) pattern = "\\b(?:" + pattern + ")\\b";
  // Case folding is written into the pattern, not set as an option, because TextSearch builds its
  // whole-file pattern from re->pattern() and would lose an option.
  if (!case_sensitive) pattern = "(?i)" + pattern;
  RE2::Options opt;
  // The pattern can be user input, so a syntax error goes back to the caller as the returned error
  // and not to the log.
  opt.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, opt);
  if (!re->ok()) return Fail(Error(re->error()));
  return re;
}

std::vector<std::pair<size_t, size_t>> NonEmptyMatches(const RE2& re, std::string_view text) {
  Ranges out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m;
  size_t pos = 0;
  // Matching from an offset in the full text, instead of on a substring, lets ^ and \b take the
  // preceding text into account. For "x*" on "axxb" the empty matches are stepped over and the one
  // range is 1 to 3.
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t begin = static_cast<size_t>(m.data() - text.data());
    size_t end = begin + m.size();
    if (end > begin) {
      out.emplace_back(begin, end);
      // Going on at the end of the match keeps the ranges ascending and free of overlap, which
      // MarkRanges and RenderMatchedLine build on.
      pos = end;
      continue;
    }
    // An empty match: go on after the next rune.
    pos = begin + 1;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return out;
}

std::string MarkRanges(std::string_view text,
                       const std::vector<std::pair<size_t, size_t>>& ranges) {
  std::string out;
  size_t p = 0;
  for (const auto& [b, e] : ranges) {
    // A range that starts inside the previous one is left out; otherwise the length b - p would
    // wrap around.
    if (b < p) continue;
    // Each piece is escaped by itself, so the mark tags are the only raw HTML in the output.
    base::AppendHtmlEscaped(out, text.substr(p, b - p));
    out += "<mark>";
    base::AppendHtmlEscaped(out, text.substr(b, e - b));
    out += "</mark>";
    p = e;
  }
  base::AppendHtmlEscaped(out, text.substr(p));
  return out;
}

std::string RenderMatchedLine(const RE2& re, std::string_view text,
                              const std::vector<std::pair<size_t, size_t>>& ranges) {
  std::vector<size_t> runes = RuneStarts(text);
  const size_t count = runes.size() - 1;
  if (count <= kTextSearchWindowRunes) return MarkRanges(text, ranges);
  size_t first = 0;
  // Turns the byte offset of the first match into a rune index, since the window is measured in
  // runes.
  if (!ranges.empty())
    first = static_cast<size_t>(std::lower_bound(runes.begin(), runes.end(), ranges[0].first) -
                                runes.begin());
  // A first match at rune 100 starts the window at 70, one at rune 10 starts it at 0; the test
  // avoids an unsigned underflow.
  size_t start = first > kWindowLead ? first - kWindowLead : 0;
  size_t end = start + kTextSearchWindowRunes;
  // Near the end of the line the window slides left and keeps its full length. The line is longer
  // than the window here, so the subtraction cannot go below zero.
  if (end > count) {
    end = count;
    start = end - kTextSearchWindowRunes;
  }
  std::string_view window = text.substr(runes[start], runes[end] - runes[start]);
  std::string out = start > 0 ? "…" : "";
  // The given ranges are offsets into the whole line, so the window is matched afresh.
  out += MarkRanges(window, NonEmptyMatches(re, window));
  if (end < count) out += "…";
  return out;
}

// Yields one unit per text element that is not deleted and not blank. A single element of the
// wrong shape discards the units of the whole file, which can then be found by its title only.
std::vector<std::string> WhiteboardSearchUnits(std::string_view bytes) {
  auto j = base::ParseJson(bytes);
  if (!j || !j->is_object() || !j->contains("elements") || !(*j)["elements"].is_array()) return {};
  std::vector<std::string> units;
  for (const auto& el : (*j)["elements"]) {
    if (!el.is_object()) return {};
    auto type = el.find("type");
    auto deleted = el.find("isDeleted");
    auto text = el.find("text");
    if ((type != el.end() && !type->is_string()) ||
        (deleted != el.end() && !deleted->is_boolean()) || (text != el.end() && !text->is_string()))
      return {};
    if (deleted != el.end() && deleted->get<bool>()) continue;
    if (type == el.end() || type->get<std::string>() != "text" || text == el.end()) continue;
    std::string u = CollapseSpace(text->get<std::string>());
    if (!u.empty()) units.push_back(std::move(u));
  }
  return units;
}

// Collects node texts from the top down, each node before its children. A child that is not an
// object voids the whole file, whereas nodes below depth 512 are just left out.
std::vector<std::string> MindmapSearchUnits(std::string_view bytes) {
  auto j = base::ParseJson(bytes);
  if (!j || !j->is_object() || !j->contains("root") || !(*j)["root"].is_object()) return {};
  std::vector<std::string> units;
  bool bad = false;
  std::function<void(const base::Json&, int)> visit = [&](const base::Json& node, int depth) {
    if (bad || depth > 512) return;
    if (!node.is_object()) {
      bad = true;
      return;
    }
    if (auto d = node.find("data"); d != node.end() && d->is_object()) {
      std::string text;
      if (auto t = d->find("text"); t != d->end() && t->is_string()) text = t->get<std::string>();
      bool rich = false;
      if (auto r = d->find("richText"); r != d->end() && r->is_boolean()) rich = r->get<bool>();
      std::string u = PlainText(text, rich);
      if (!u.empty()) units.push_back(std::move(u));
    }
    if (auto c = node.find("children"); c != node.end() && c->is_array())
      for (const auto& child : *c) visit(child, depth + 1);
  };
  visit((*j)["root"], 0);
  // Units gathered before the bad node was met are dropped too.
  if (bad) return {};
  return units;
}

// Takes the JSON source of a cell value: 12.5 stays "12.5", a quoted string is unescaped, null
// becomes empty. A quoted text that does not parse is returned as it stands.
std::string RawCellText(std::string_view raw) {
  std::string_view t = Trim(raw);
  if (t.empty() || t == "null") return "";
  if (t.front() != '"') return std::string(t);
  auto j = base::ParseJson(t);
  if (!j || !j->is_string()) return std::string(t);
  return j->get<std::string>();
}

std::vector<std::string> SheetSearchUnits(std::string_view bytes) {
  auto j = base::ParseJson(bytes);
  if (!j || !j->is_object() || !j->contains("data") || !(*j)["data"].is_array()) return {};
  std::vector<std::string> units;
  for (const auto& sheet : (*j)["data"]) {
    if (!sheet.is_object()) return {};
    // The sheet's name is searchable as a unit of its own.
    if (auto n = sheet.find("name"); n != sheet.end() && n->is_string()) {
      std::string u = CollapseSpace(n->get<std::string>());
      if (!u.empty()) units.push_back(std::move(u));
    }
    auto cells = sheet.find("celldata");
    // A sheet without cell data is valid and empty; data of another type voids the file.
    if (cells == sheet.end() || cells->is_null()) continue;
    if (!cells->is_array()) return {};
    for (const auto& cell : *cells) {
      if (!cell.is_object()) return {};
      auto v = cell.find("v");
      if (v == cell.end() || v->is_null()) continue;
      if (!v->is_object()) return {};
      std::string u;
      // A non-empty string under "m" wins. Otherwise the value under "v" is written out as JSON
      // again and passed through RawCellText, so numbers and booleans can be searched too.
      if (auto m = v->find("m"); m != v->end() && m->is_string() && !m->get<std::string>().empty())
        u = CollapseSpace(m->get<std::string>());
      else if (auto inner = v->find("v"); inner != v->end())
        u = CollapseSpace(RawCellText(inner->dump()));
      if (!u.empty()) units.push_back(std::move(u));
    }
  }
  return units;
}

Result<TextSearchResult> TextSearch(const VaultScope& scope, std::string_view query,
                                    bool case_sensitive, bool whole_word, bool regex) {
  TextSearchResult result;
  // Returns before a pattern is built, so a blank query is an empty result and not an error. Any
  // other query is used with its outer blanks intact.
  if (Trim(query).empty()) return result;
  auto re = TOLV_TRY(BuildTextMatcher(query, case_sensitive, whole_word, regex));
  // The same pattern over the whole file with ^ and $ at line ends finds every file that has a
  // matching line (and a few more). \A and \z would mean the line's ends, which no
  // whole-file form keeps, so such patterns go line by line only.
  std::unique_ptr<RE2> quick;
  if (!regex || (query.find("\\A") == std::string_view::npos &&
                 query.find("\\z") == std::string_view::npos)) {
    RE2::Options opt;
    opt.set_log_errors(false);
    quick = std::make_unique<RE2>("(?m)" + re->pattern(), opt);
    // The whole-file pattern is only a shortcut, so failing to build it does not fail the search.
    if (!quick->ok()) quick.reset();
  }
  auto root = TOLV_TRY(scope.OpenRoot());
  Walker walk{root, result};

  std::string post = RelDir(scope.paths, scope.paths.post_dir);
  if (post.empty()) return Fail(Error("the vault has no documents folder"));
  // The documents folder is required: failing to open or list it fails the search. The library
  // folders are walked without strict mode and may be absent.
  TOLV_CHECK(
      walk.Walk(post, ".md", true,
                [&](const std::string& rel, const std::string& name, const std::string& text) {
                  auto m = MatchFile(*re, quick.get(), text);
                  if (!m) return;
                  m->rel_path = rel;
                  // The title is extracted only for files that matched.
                  m->title = ExtractTitle(text, name);
                  walk.Add(std::move(*m));
                }));

  struct Library {
    const std::string* dir;
    std::string_view suffix;
    std::vector<std::string> (*units)(std::string_view);
    const char* kind;
  };
  const Library libraries[] = {
      {&scope.paths.whiteboard_dir, ".excalidraw.json", WhiteboardSearchUnits, "whiteboard"},
      {&scope.paths.mindmap_dir, ".smm.json", MindmapSearchUnits, "mindmap"},
      {&scope.paths.sheet_dir, ".sheet.json", SheetSearchUnits, "sheet"},
  };
  for (const Library& lib : libraries) {
    // Documents are searched first, so they may use up the limits before any library is read.
    if (result.truncated) break;
    std::string dir = RelDir(scope.paths, *lib.dir);
    if (dir.empty()) continue;
    (void)walk.Walk(dir, lib.suffix, false,
                    [&](const std::string& rel, const std::string& name, const std::string& bytes) {
                      if (name.size() == lib.suffix.size()) return;
                      // With dir "lib", "lib/a/plan.sheet.json" becomes "a/plan", and its title is
                      // "plan".
                      std::string lib_rel = rel.substr(dir.size() + 1);
                      lib_rel.resize(lib_rel.size() - lib.suffix.size());
                      size_t slash = lib_rel.rfind('/');
                      std::string title =
                          slash == std::string::npos ? lib_rel : lib_rel.substr(slash + 1);
                      // The title goes in as the first unit, so a file is found by its name even
                      // when its content yields nothing.
                      std::vector<std::string> units{title};
                      for (auto& u : lib.units(bytes)) units.push_back(std::move(u));
                      auto m = MatchUnits(*re, units);
                      if (!m) return;
                      m->rel_path = std::move(lib_rel);
                      m->title = std::move(title);
                      m->kind = lib.kind;
                      walk.Add(std::move(*m));
                    });
  }
  return result;
}

base::Json ToJson(const TextFileMatch& f) {
  base::Json j = base::Json::object();
  j["rel_path"] = f.rel_path;
  j["title"] = f.title;
  // Only library files set a kind; for documents the key is absent.
  if (!f.kind.empty()) j["kind"] = f.kind;
  base::Json matches = base::Json::array();
  for (const TextLineMatch& m : f.matches)
    matches.push_back(base::Json{{"line", m.line}, {"html", m.html}});
  j["matches"] = std::move(matches);
  j["count"] = f.count;
  return j;
}

// With no files this is an empty array, not null.
base::Json ToJson(const std::vector<TextFileMatch>& files) {
  base::Json a = base::Json::array();
  for (const TextFileMatch& f : files) a.push_back(ToJson(f));
  return a;
}

}  // namespace tolv::service
