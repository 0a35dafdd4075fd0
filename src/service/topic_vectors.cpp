/*
 * Gathers the tags of documents and the topics of conversations, works out which have no vector
 * for the current embedding model, and embeds those in batches. Terms are keyed by their folded
 * form, while the text sent for embedding is the spelling met last. Each batch is stored before
 * the next is requested, so an interrupted sweep resumes from what the database already holds.
 */
#include "service/topic_vectors.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/text_format.h"
#include "llm/client.h"
#include "logging/log.h"
#include "models/conversations.h"
#include "models/derived.h"
#include "models/documents.h"
#include "service/embeddings.h"
#include "service/graph_records.h"
#include "service/hooks.h"
#include "service/tags.h"
#include "service/vectors.h"

namespace tolv::service {
namespace {

constexpr auto kBatchDeadline = std::chrono::seconds(30);

}  // namespace

void SweepTopicVectors(const Context& ctx, const VaultScope& scope) {
  if (!EmbeddingEnabled()) return;
  std::map<std::string, std::string> terms;  // lower-case → the spelling met last
  auto docs = models::ListAllDocs(scope.db);
  if (!docs) {
    LOG_WARN("[topicvec] list docs failed: {}", base::QuoteText(docs.error().message()));
    return;
  }
  for (const auto& d : *docs) {
    for (const auto& tag : SplitTags(d.tags)) {
      if (KeepGraphTerm(tag)) terms[FoldCase(tag)] = tag;
    }
  }
  // Conversations come after documents, so their spelling wins for a shared term. If listing them
  // fails, the sweep goes on with the tags alone.
  if (auto convs = models::ListConversations(scope.db)) {
    for (const auto& c : *convs) {
      for (const auto& topic : SplitTags(c.topics)) {
        if (KeepGraphTerm(topic)) terms[FoldCase(topic)] = topic;
      }
    }
  }
  if (terms.empty()) return;
  auto cfg = llm::LoadConfig();
  if (!cfg) return;
  const std::string model = cfg->embedding_model;
  auto have = models::TopicVectorTerms(scope.db, model);
  // An unreadable list counts as empty: every term is embedded again and upserted.
  if (!have) have = std::set<std::string>{};
  std::vector<std::string> missing;  // ascending, as the map is
  for (const auto& [key, written] : terms) {
    if (!have->contains(key)) missing.push_back(key);
  }
  if (missing.empty()) return;
  LOG_INFO("[topicvec] embedding {} new term(s) with {}", missing.size(), model);
  // With 120 missing terms the batches are 0-50, 50-100 and 100-120.
  for (size_t s = 0; s < missing.size(); s += kTopicVectorBatch) {
    const size_t e = std::min(missing.size(), s + kTopicVectorBatch);
    if (ctx.Done() || !scope.StillCurrent()) return;
    std::vector<std::string> texts;
    for (size_t i = s; i < e; ++i) texts.push_back(terms[missing[i]]);
    auto vectors = EmbedTexts(Context::WithTimeout(ctx, kBatchDeadline), texts);
    if (!vectors) {
      LOG_WARN("[topicvec] embed batch {}-{} failed: {} (leaving rest for next run)", s, e,
               base::QuoteText(vectors.error().message()));
      return;
    }
    // Checked again because the request may have taken up to 30 seconds, and the vault may have
    // closed meanwhile.
    if (ctx.Done() || !scope.StillCurrent()) return;
    std::vector<models::TopicVector> rows;
    const models::Time now = models::Time::Now();
    for (size_t i = s; i < e; ++i) {
      rows.push_back({.term = missing[i],
                      .vector = EncodeVector((*vectors)[i - s]),
                      .model = model,
                      .created_at = now});
    }
    if (auto st = models::UpsertTopicVectors(scope.db, rows); !st) {
      LOG_WARN("[topicvec] store failed: {}", base::QuoteText(st.error().message()));
      return;
    }
  }
  LOG_INFO("[topicvec] done: {} term(s) embedded", missing.size());
}

}  // namespace tolv::service
