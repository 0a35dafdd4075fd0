// Re-ranking of fused search results by the hosted text re-ranking model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "service/search_result.h"

namespace tolv::service {

inline constexpr size_t kRerankCandidates = 20;
inline constexpr int64_t kRerankTopN = 10;
inline constexpr double kRerankMinRelevance = 0.3;
inline constexpr size_t kRerankTextRunes = 800;
inline constexpr size_t kRerankReplyLimit = 1 << 20;

// One scored candidate of a reply: its position in the request and its relevance.
struct RerankHit {
  int64_t index = 0;
  double relevance_score = 0;
};

struct RerankSetup {
  std::string model;
  std::string key;
  bool available = false;
};
// The rerank slot's model and key; available only when the configuration loads, names a
// rerank model, the slot's endpoint is on a preset that re-ranks and a key is bound.
RerankSetup RerankConfig();

// One request to the re-ranking endpoint (llm::Settings().rerank_url) under `ctx`: the hits
// in the service's order, possibly none. Fails with the transport's error, "rerank API status
// <status>: <code> <message>" for a status other than 200, or "rerank API malformed response:
// …" for a body that does not decode; at most 1 MiB of the body is read.
Result<std::vector<RerankHit>> RerankCall(const Context& ctx, std::string_view model,
                                          std::string_view key, std::string_view query,
                                          int64_t top_n, const std::vector<std::string>& texts);

// `results` in the order the re-ranking model gives the first 20 of them, at most 10, ending
// where a relevance falls below 0.3 (the first one is kept whatever its score); a candidate
// named again or an index outside the candidates is passed over. Returns
// `results` unchanged when re-ranking is not configured, there are fewer than 2 results, the
// call fails (one WARN line, 5-second deadline) or the reply names no usable candidate.
std::vector<SearchResult> RerankSearchResults(std::string_view query,
                                              const std::vector<SearchResult>& results);

}  // namespace tolv::service
