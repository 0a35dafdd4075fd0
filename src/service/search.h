// Hybrid search of a vault: the full-text index and the chunk vectors searched side by side,
// merged by reciprocal rank fusion and re-ranked by the hosted model when one is configured.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "service/search_result.h"
#include "service/vault_scope.h"

namespace tolv::service {

inline constexpr int64_t kSearchHalfLimit = 20;
inline constexpr size_t kSearchFusedLimit = 20;
inline constexpr double kSemanticMinSimilarity = 0.3;
inline constexpr size_t kSemanticSnippetRunes = 120;

// The documents that answer `query` (non-empty) in the scope's vault, at most 20. The
// semantic half runs on a task of its own while the full-text half runs here; a failing or
// disabled semantic half leaves the full-text results alone (one WARN line for a failure).
// Fails only with the full-text query's error.
Result<std::vector<SearchResult>> Search(const VaultScope& scope, std::string_view query);

// Up to `limit` documents whose best chunk has a cosine of at least 0.3 with the query's
// embedding, best first, each with the snippet of that chunk. Empty without an error when
// embeddings are off; fails when the query embedding (10-second deadline) or the chunk read
// fails. Documents whose row is gone are skipped.
Result<std::vector<SearchResult>> SemanticSearch(const VaultScope& scope, std::string_view query,
                                                 size_t limit);

// Reciprocal rank fusion (1 / (60 + rank)) of the two lists, at most `limit` entries, highest
// sum first; ties go to the better full-text rank, then the better semantic rank. A document
// in both lists keeps its full-text record, taking the semantic snippet when its own is empty.
std::vector<SearchResult> RrfFuse(const std::vector<SearchResult>& full_text,
                                  const std::vector<SearchResult>& semantic, size_t limit);

// `text` with line feeds as blanks, trimmed, cut to `max_runes` code points plus "…" when
// longer.
std::string SnippetOf(std::string_view text, size_t max_runes);

}  // namespace tolv::service
