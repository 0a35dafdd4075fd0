/*
 * Answers a query by running a semantic search on a background task while the full-text query runs
 * on the calling thread. The task publishes into a shared SemanticSlot; Search waits for it, fuses
 * both lists with RrfFuse and passes the fused list to the reranker. Whichever way the semantic
 * half is run, it must set the slot's done flag, because the final wait has no timeout of its own.
 */
#include "service/search.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/json_util.h"
#include "base/text_format.h"
#include "logging/log.h"
#include "models/derived.h"
#include "models/documents.h"
#include "segment/keywords.h"
#include "service/background_tasks.h"
#include "service/chunk_vectors.h"
#include "service/embeddings.h"
#include "service/hooks.h"
#include "service/search_rerank.h"

namespace tolv::service {
namespace {

using base::Json;

constexpr auto kQueryEmbedDeadline = std::chrono::seconds(10);
// Flattens the rank weights: rank 1 gives 1/61 (about 0.0164) and rank 20 gives 1/80 (0.0125). A
// document ranked 20th in both halves scores 0.025 and so beats one ranked first in a single half.
constexpr double kFusionK = 60;

// The semantic half's result, shared with its task: the caller may return before the task
// ends, so the task holds the slots too.
struct SemanticSlot {
  // Guards done and result; the result is settled once done is true.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Result<std::vector<SearchResult>> result = std::vector<SearchResult>{};
};

// A missing, null or non-text column reads as "".
std::string TextColumn(const models::Row& row, std::string_view name) {
  const models::Value* v = row.Find(name);
  return v != nullptr && v->type() == models::Value::Type::kText ? v->AsText() : "";
}

}  // namespace

std::string SnippetOf(std::string_view text, size_t max_runes) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::string_view t = base::TrimAsciiSpace(s);
  size_t seen = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    // Skips UTF-8 continuation bytes, so a cut falls only where a code point starts.
    if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) continue;
    // Reached only when one more code point follows: with a limit of 3, "abc" stays whole and
    // "abcd" becomes "abc…".
    if (seen++ == max_runes) return std::string(t.substr(0, i)) + "…";
  }
  return std::string(t);
}

std::vector<SearchResult> RrfFuse(const std::vector<SearchResult>& full_text,
                                  const std::vector<SearchResult>& semantic, size_t limit) {
  struct Fused {
    SearchResult result;
    double score = 0;
    size_t kw_rank = 0;
  };
  std::vector<Fused> fused;
  // Maps a document id to its index in fused. The indexes hold because fused only grows until the
  // sort, after which the map is no longer used.
  std::unordered_map<int64_t, size_t> at;
  auto rr = [](size_t j) { return 1.0 / (kFusionK + 1 + static_cast<double>(j)); };
  // A document listed twice by one half counts once, at its better rank.
  for (size_t j = 0; j < full_text.size(); ++j)
    if (at.try_emplace(full_text[j].id, fused.size()).second)
      fused.push_back({full_text[j], rr(j), j + 1});
  // A separate set is needed: an id already in the map may come from the full-text half, which
  // must not stop its first semantic score from being added.
  std::unordered_set<int64_t> semantic_seen;
  for (size_t j = 0; j < semantic.size(); ++j) {
    const SearchResult& r = semantic[j];
    if (!semantic_seen.insert(r.id).second) continue;
    auto [it, fresh] = at.try_emplace(r.id, fused.size());
    if (fresh) {
      // Ranks semantic-only documents behind the whole full-text list. With 3 full-text hits, the
      // top semantic one gets rank 4, so it loses the 1/61 tie against the first full-text hit.
      fused.push_back({r, rr(j), full_text.size() + j + 1});
      continue;
    }
    Fused& f = fused[it->second];
    f.score += rr(j);
    if (f.result.snippet.empty()) f.result.snippet = r.snippet;
  }
  std::stable_sort(fused.begin(), fused.end(), [](const Fused& a, const Fused& b) {
    return a.score != b.score ? a.score > b.score : a.kw_rank < b.kw_rank;
  });
  std::vector<SearchResult> out;
  for (size_t i = 0; i < fused.size() && i < limit; ++i) out.push_back(std::move(fused[i].result));
  return out;
}

Result<std::vector<SearchResult>> SemanticSearch(const VaultScope& scope, std::string_view query,
                                                 size_t limit) {
  std::vector<SearchResult> out;
  if (!EmbeddingEnabled()) return out;
  auto embedded = TOLV_TRY(EmbedTexts(
      Context::WithTimeout(Context::Background(), kQueryEmbedDeadline), {std::string(query)}));
  if (embedded.empty()) return out;
  auto best = TOLV_TRY(BestChunksByDoc(scope, embedded.front(), kSemanticMinSimilarity, limit));
  std::vector<int64_t> chunk_ids;
  for (const BestChunk& b : best) chunk_ids.push_back(b.chunk_id);
  const auto texts = TOLV_TRY(models::ChunkTextsByID(scope.db, chunk_ids));
  // Walks the scored list rather than the text map, which keeps best-first order. A skipped
  // document is not replaced, so fewer than limit may come back.
  for (const BestChunk& b : best) {
    auto doc = models::FindDocByID(scope.db, b.doc_id);
    if (!doc) continue;
    // A chunk rewritten since it was scored has no text left; its document still counts.
    auto text = texts.find(b.chunk_id);
    out.push_back({doc->id, doc->title, doc->rel_path, doc->category,
                   text == texts.end() ? "" : SnippetOf(text->second, kSemanticSnippetRunes)});
  }
  return out;
}

Result<std::vector<SearchResult>> Search(const VaultScope& scope, std::string_view query) {
  auto slot = std::make_shared<SemanticSlot>();
  // The scope and the query are copied because the task can outlive this call, and the query is
  // only a view of the caller's text.
  auto semantic_half = [slot, scope, q = std::string(query)] {
    auto r = SemanticSearch(scope, q, kSearchHalfLimit);
    // Locked only to publish; the slow search above runs without the mutex.
    std::lock_guard lk(slot->mu);
    slot->result = std::move(r);
    slot->done = true;
    slot->cv.notify_all();
  };
  try {
    // A task dropped because the process is ending never runs: run it here then.
    if (StartBackgroundTask(semantic_half).Done()) {
      // Done() is also true for a task that finished quickly, so the slot's own flag tells whether
      // it ran.
      bool ran = false;
      {
        // The lock ends with this block, since semantic_half takes the same mutex and would
        // otherwise deadlock.
        std::lock_guard lk(slot->mu);
        ran = slot->done;
      }
      if (!ran) semantic_half();
    }
  } catch (const std::system_error&) {
    semantic_half();  // no thread to spare: the halves run one after the other
  }

  const std::vector<std::string> keywords = segment::ExtractKeywords(query);
  // A failed full-text query returns at once; the semantic task ends on its own.
  auto rows = TOLV_TRY(models::SearchFTS(scope.db, query, keywords, kSearchHalfLimit));
  std::vector<SearchResult> full_text;
  full_text.reserve(rows.size());
  for (const models::Row& row : rows)
    full_text.push_back({row.Int("id"), TextColumn(row, "title"), TextColumn(row, "rel_path"),
                         TextColumn(row, "category"), TextColumn(row, "snippet")});

  std::vector<SearchResult> semantic;
  {
    std::unique_lock lk(slot->mu);
    // The predicate covers a task that finished before this wait began.
    slot->cv.wait(lk, [&] { return slot->done; });
    // A semantic failure is logged and leaves the list empty, so fusion then keeps the full-text
    // order.
    if (slot->result) {
      semantic = std::move(*slot->result);
    } else {
      LOG_WARN("semantic search failed ({}): {}", base::QuoteText(query),
               base::QuoteText(slot->result.error().message()));
    }
  }
  return RerankSearchResults(query, RrfFuse(full_text, semantic, kSearchFusedLimit));
}

}  // namespace tolv::service
