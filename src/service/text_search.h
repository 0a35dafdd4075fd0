// Vault-wide find: a literal, a whole word or a regular expression in every document and in
// the text of every whiteboard, mind map and sheet, read from the files on disk.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "service/vault_scope.h"

namespace tolv::service {

struct TextLineMatch {
  int64_t line = 0;  // 1-based in a document; 0 for a unit of an asset
  std::string html;  // escaped, hits inside <mark>, cut to a window of 240 runes
};

struct TextFileMatch {
  std::string rel_path;  // document: vault-relative; asset: library-relative without suffix
  std::string title;
  std::string kind;                    // "" for documents; "whiteboard", "mindmap" or "sheet"
  std::vector<TextLineMatch> matches;  // at most 50, in file order
  int64_t count = 0;                   // every matching line or unit
};

struct TextSearchResult {
  std::vector<TextFileMatch> files;
  int64_t total = 0;
  bool truncated = false;
};

// {"rel_path", "title", "kind" (left out when empty), "matches": [{"line", "html"}], "count"}.
base::Json ToJson(const TextFileMatch& f);
// The files as a JSON array ([] when there are none).
base::Json ToJson(const std::vector<TextFileMatch>& files);

inline constexpr size_t kTextSearchMaxFileBytes = 5 << 20;
inline constexpr size_t kTextSearchMaxFiles = 200;
inline constexpr int64_t kTextSearchMaxTotal = 800;
inline constexpr size_t kTextSearchMaxListed = 50;
inline constexpr size_t kTextSearchWindowRunes = 240;

// Searches the vault of `scope`: documents under the post folder, then the whiteboard, mind
// map and sheet libraries while no limit was reached. A blank query gives an empty result
// without reading a file. Fails with the pattern's compile error, or with the error of the
// walk of the post folder (a missing folder, an unreadable entry); failures inside the asset
// libraries skip what failed. Symbolic links are never followed.
Result<TextSearchResult> TextSearch(const VaultScope& scope, std::string_view query,
                                    bool case_sensitive, bool whole_word, bool regex);

// The compiled pattern for the flags, or the compile error. Literal queries match their
// characters exactly; whole words are bounded by ASCII word boundaries.
Result<std::unique_ptr<RE2>> BuildTextMatcher(std::string_view query, bool case_sensitive,
                                              bool whole_word, bool regex);

// Every successive non-overlapping leftmost match of `re` in `text` that is not empty, as
// byte ranges [first, second).
std::vector<std::pair<size_t, size_t>> NonEmptyMatches(const RE2& re, std::string_view text);
// `text` HTML-escaped with each range inside <mark>…</mark>; a range that starts before the
// end of the previous one is skipped.
std::string MarkRanges(std::string_view text, const std::vector<std::pair<size_t, size_t>>& ranges);
// The marked line, cut to a window of 240 runes starting 30 runes before the first hit when
// longer, with "…" where it was cut.
std::string RenderMatchedLine(const RE2& re, std::string_view text,
                              const std::vector<std::pair<size_t, size_t>>& ranges);

// The searchable units of an asset file; none when its bytes do not decode.
std::vector<std::string> WhiteboardSearchUnits(std::string_view bytes);
std::vector<std::string> MindmapSearchUnits(std::string_view bytes);
std::vector<std::string> SheetSearchUnits(std::string_view bytes);
// The text of a sheet cell's raw JSON value: "" for blank or null, a decoded string, anything
// else as written.
std::string RawCellText(std::string_view raw);

}  // namespace tolv::service
