/*
 * Turns a patch text into a new document text, in memory. The patch is cut into search and replace
 * pairs, and each pair is applied to the text the earlier ones left: an exact single place first,
 * then either a search widened by line feeds or a comparison line by line. ApplyPatchText puts
 * these steps behind a document read and hands out the text only if no block failed. Lines are
 * handled as views into the text they were split from, so that text must outlive them; results are
 * owned strings.
 */
#include "service/edit_blocks.h"

#include <array>
#include <cstddef>
#include <utility>

#include "localize/catalog.h"
#include "service/documents.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

using localize::catalog::Errorf;
using localize::catalog::NewError;

constexpr std::string_view kFence = "```";
constexpr std::string_view kSearchMarker = "<<<<<<< SEARCH";
// Matched as a prefix, so a line of eight or more signs, such as a heading underline, ends a
// SEARCH part too.
constexpr std::string_view kSeparator = "=======";
constexpr std::string_view kReplaceMarker = ">>>>>>> REPLACE";

// Splits at every '\n' only; a '\r' before it stays in its line. "" is one empty line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // The piece after the last '\n' is kept even when empty: "a\n" gives "a" and "", and
      // JoinLines then restores the final line feed.
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

template <typename Lines>
std::string JoinLines(const Lines& lines) {
  std::string out;
  // A flag rather than a test for empty `out`, because the first line may itself be empty: "" and
  // "a" must join to "\na".
  bool first = true;
  for (std::string_view line : lines) {
    if (!first) out.push_back('\n');
    out.append(line);
    first = false;
  }
  return out;
}

// Cuts the trailing characters that occur in `chars`. A text with nothing else in it has no last
// character to keep and gives an empty view.
std::string_view TrimRight(std::string_view s, std::string_view chars) {
  size_t end = s.find_last_not_of(chars);
  return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

// Every start position of `needle` in `hay`, overlapping ones included, and the first of them.
// Overlaps count: "x\nx" in "x\nx\nx" names two places, and picking the first would be a guess.
struct Places {
  size_t count = 0;
  size_t first = std::string_view::npos;
};

Places FindPlaces(std::string_view hay, std::string_view needle) {
  Places places;
  // Stepping by one, not by the needle's length, is what finds overlaps: "==" in "a === b" starts
  // at 2 and at 3.
  for (size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
    if (places.count++ == 0) places.first = at;
  }
  return places;
}

// The range from `at` over `length` must lie inside `doc`, as a place from FindPlaces does;
// otherwise the unsigned size sum or substr goes wrong.
std::string Spliced(std::string_view doc, size_t at, size_t length, std::string_view with) {
  std::string out;
  out.reserve(doc.size() - length + with.size());
  out.append(doc.substr(0, at));
  out.append(with);
  out.append(doc.substr(at + length));
  return out;
}

// The single window of `doc_lines` equal to `search_lines` once both are normalised by
// `norm`; nullopt for none or several.
template <typename Norm>
std::optional<size_t> UniqueWindow(const std::vector<std::string_view>& doc_lines,
                                   const std::vector<std::string_view>& search_lines, Norm norm) {
  // Normalised copies serve the comparison only. They keep the order and count of the lines, so
  // the index found here is valid for the original lines as well.
  std::vector<std::string> d, s;
  d.reserve(doc_lines.size());
  for (auto line : doc_lines) d.push_back(norm(line));
  for (auto line : search_lines) s.push_back(norm(line));
  std::optional<size_t> found;
  // Written as a sum because the sizes are unsigned: d.size() - s.size() would wrap for a search
  // longer than the document. An empty search would match at each `k`, so callers must exclude it.
  for (size_t k = 0; k + s.size() <= d.size(); ++k) {
    bool match = true;
    for (size_t j = 0; j < s.size() && match; ++j) match = d[k + j] == s[j];
    if (!match) continue;
    if (found) return std::nullopt;
    found = k;
  }
  return found;
}

}  // namespace

bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

std::string StripDocFence(std::string_view text) {
  if (text.size() < kFence.size() || !text.starts_with(kFence)) return std::string(text);
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return std::string(text);
  // Blanks and line feeds may follow the closing fence. A '\r' is not in the set, so
  // ParsePatchBlocks trims its text before calling.
  std::string_view rest = TrimRight(text.substr(nl + 1), " \n");
  if (rest.size() < kFence.size() || !rest.ends_with(kFence)) return std::string(text);
  rest.remove_suffix(kFence.size());
  return std::string(TrimRight(rest, " \n"));
}

std::vector<EditBlock> ParsePatchBlocks(std::string_view text) {
  // Trimmed first because the fence must be the very first thing in the text. `lines` points into
  // `body`, while the blocks get their own strings from JoinLines.
  std::string body = StripDocFence(TrimSpace(text));
  std::vector<std::string_view> lines = SplitLines(body);
  std::vector<EditBlock> blocks;
  size_t i = 0;
  // Collects lines after `i` up to the one that begins with `end`; false when none does.
  auto collect = [&](std::string_view end, std::string& part) {
    std::vector<std::string_view> taken;
    // `i` is shared with the outer loop. On success it rests on the end marker, so the next
    // collect, or the outer loop, goes on with the line behind it.
    for (++i; i < lines.size(); ++i) {
      if (lines[i].starts_with(end)) {
        part = JoinLines(taken);
        return true;
      }
      taken.push_back(lines[i]);
    }
    return false;
  };
  for (; i < lines.size(); ++i) {
    if (!lines[i].starts_with(kSearchMarker)) continue;
    EditBlock block;
    // SEARCH must be collected before REPLACE, since both calls advance `i`. A failed collect has
    // used up all lines, so there is nothing left to scan.
    if (!collect(kSeparator, block.search) || !collect(kReplaceMarker, block.replace)) break;
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::vector<std::string_view> TrimBlankEdges(std::vector<std::string_view> lines) {
  size_t begin = 0, end = lines.size();
  while (begin < end && IsBlank(lines[begin])) ++begin;
  while (end > begin && IsBlank(lines[end - 1])) --end;
  return {lines.begin() + static_cast<std::ptrdiff_t>(begin),
          lines.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::optional<std::string> ReplaceLinesTrimmed(std::string_view doc, std::string_view search,
                                               std::string_view replacement) {
  std::vector<std::string_view> s = TrimBlankEdges(SplitLines(search));
  if (s.empty()) return std::nullopt;
  // A blank replacement leaves no lines here, so the matched lines vanish instead of turning into
  // an empty line.
  std::vector<std::string_view> r = TrimBlankEdges(SplitLines(replacement));
  std::vector<std::string_view> d = SplitLines(doc);
  auto trailing = [](std::string_view line) { return std::string(TrimRight(line, " \t")); };
  auto both = [](std::string_view line) { return TrimSpace(line); };
  // The stricter comparison goes first, so indentation can tell two lines apart. It keeps a '\r',
  // which only the second pass ignores. Lines equal in the first pass are equal in the second too,
  // so several matches cannot become one.
  std::optional<size_t> k = UniqueWindow(d, s, trailing);
  if (!k) k = UniqueWindow(d, s, both);
  if (!k) return std::nullopt;
  std::vector<std::string_view> out(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(*k));
  out.insert(out.end(), r.begin(), r.end());
  out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(*k + s.size()), d.end());
  return JoinLines(out);
}

Result<std::string> ReplaceUnique(std::string_view doc, std::string_view search,
                                  std::string_view replacement) {
  // An empty search is everywhere; callers reject it, and it must never pick a place.
  if (search.empty()) {
    return Fail(NewError("service.error.no_match_found_in_original_tried_to_ignore_line_0e1e82"));
  }
  Places plain = FindPlaces(doc, search);
  if (plain.count == 1) return Spliced(doc, plain.first, search.size(), replacement);
  if (plain.count == 0) {
    // The looser comparison is tried only when the exact text is nowhere; several exact places go
    // on to the widened searches instead.
    if (auto replaced = ReplaceLinesTrimmed(doc, search, replacement)) return *replaced;
    return Fail(NewError("service.error.no_match_found_in_original_tried_to_ignore_line_0e1e82"));
  }
  const std::string s(search), r(replacement);
  // Search and replacement get the same line feeds, so the document keeps its own. For "Title" in
  // "A\nTitle\nB Title C\n", "Title\n" has one place, at 2, and becomes "New\n".
  const std::array<std::pair<std::string, std::string>, 3> widened = {{
      {s + "\n", r + "\n"},
      {"\n" + s, "\n" + r},
      {"\n" + s + "\n", "\n" + r + "\n"},
  }};
  for (const auto& [wide_search, wide_replacement] : widened) {
    Places places = FindPlaces(doc, wide_search);
    if (places.count == 1) {
      return Spliced(doc, places.first, wide_search.size(), wide_replacement);
    }
  }
  return Fail(Errorf("service.error.found_d_matches_in_the_original_text_the_locatio_b20a50",
                     static_cast<int64_t>(plain.count)));
}

PatchOutcome ApplyPatchBlocks(std::string_view doc, const std::vector<EditBlock>& blocks) {
  PatchOutcome outcome;
  outcome.text = std::string(doc);
  int index = 0;
  for (const auto& block : blocks) {
    // Counted before any check, so a failed block keeps its number and later ones are not shifted.
    ++index;
    if (IsBlank(block.search)) {
      outcome.failures.push_back({index, block.search, std::string(kEmptySearchReason)});
      continue;
    }
    auto replaced = ReplaceUnique(outcome.text, block.search, block.replace);
    if (!replaced) {
      outcome.failures.push_back({index, block.search, replaced.error().message()});
      continue;
    }
    outcome.text = std::move(*replaced);
    ++outcome.applied;
  }
  return outcome;
}

Result<std::string> ApplyPatchText(const Context& ctx, const VaultScope& scope,
                                   const vault::RelPath& rel, std::string_view patch) {
  auto read = GetDocForEditor(ctx, scope, rel, std::nullopt);
  if (!read) return Fail(Errorf("service.error.failed_to_read_document_w_49478f", read.error()));
  std::vector<EditBlock> blocks = ParsePatchBlocks(patch);
  if (blocks.empty())
    return Fail(NewError("service.error.not_parsed_to_valid_change_block_85669f"));
  PatchOutcome outcome = ApplyPatchBlocks(read->content, blocks);
  // One failure discards the whole text, even where other blocks applied. The error gives the
  // number of failures, the number of blocks, and the first failed block with its reason.
  if (outcome.failures.empty()) return std::move(outcome.text);
  const PatchFailure& first = outcome.failures.front();
  return Fail(Errorf("service.error.d_of_d_edit_blocks_did_not_match_block_d_s_e612e9",
                     static_cast<int64_t>(outcome.failures.size()),
                     static_cast<int64_t>(blocks.size()), first.index, first.reason));
}

}  // namespace tolv::service
