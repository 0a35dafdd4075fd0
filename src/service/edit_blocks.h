// Edit blocks written by the assistant inside a `tolv-patch` fence: each block names a
// fragment of the document (SEARCH) and its replacement (REPLACE). Parsing, the unique-match
// replacement with its line-by-line fallback, and the apply path that turns a patch text into
// a new document text. Nothing here writes a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "service/vault_scope.h"
#include "vault/rel_path.h"

namespace tolv::service {

// One SEARCH/REPLACE pair; each part is its lines joined by '\n' with none after the last.
struct EditBlock {
  std::string search;
  std::string replace;
  bool operator==(const EditBlock&) const = default;
};

// A block that did not apply. `index` counts from 1 in parse order.
struct PatchFailure {
  int index = 0;
  std::string search;
  std::string reason;
};

// The text after every block that applied, how many did, and the others in block order.
struct PatchOutcome {
  std::string text;
  int applied = 0;
  std::vector<PatchFailure> failures;
};

// The failure reason of a block whose SEARCH is blank (kept as is in English replies too).
inline constexpr std::string_view kEmptySearchReason = "SEARCH 为空";

// True when `text` is empty once Unicode white space is removed at both ends.
bool IsBlank(std::string_view text);

// `text` without one code fence that wraps all of it (the opening line, whatever its info
// string, and a closing "```"); unchanged when it is not wrapped so.
std::string StripDocFence(std::string_view text);

// The edit blocks of `text` in order. Marker lines are matched by prefix at the start of a
// line ("<<<<<<< SEARCH", "=======", ">>>>>>> REPLACE"); other lines outside blocks are
// ignored, and a block cut off by the end of the text is dropped.
std::vector<EditBlock> ParsePatchBlocks(std::string_view text);

// `lines` without leading and trailing blank lines.
std::vector<std::string_view> TrimBlankEdges(std::vector<std::string_view> lines);

// Replaces the one run of whole lines of `doc` that equals `search`'s lines (blank edge lines
// of `search` ignored) once trailing blanks, or failing that all edge white space, are ignored
// on both sides; `replacement`'s lines (blank edges dropped) go in as written. nullopt when no
// run or more than one matches.
std::optional<std::string> ReplaceLinesTrimmed(std::string_view doc, std::string_view search,
                                               std::string_view replacement);

// Replaces the single place of `search` in `doc`. Several places: the first of `search` + LF,
// LF + `search`, LF + `search` + LF that has a single place decides (the replacement widened
// alike); none: the line fallback above. Callers reject a blank `search` themselves.
Result<std::string> ReplaceUnique(std::string_view doc, std::string_view search,
                                  std::string_view replacement);

// Applies `blocks` one after another, each to the text the earlier ones left. A block that
// fails leaves the text as it was and the later blocks still run.
PatchOutcome ApplyPatchBlocks(std::string_view doc, const std::vector<EditBlock>& blocks);

// The document at `rel` with every block of `patch` applied, or an error naming the first
// block that failed; all or nothing. Reads the document and writes nothing.
Result<std::string> ApplyPatchText(const Context& ctx, const VaultScope& scope,
                                   const vault::RelPath& rel, std::string_view patch);

}  // namespace tolv::service
