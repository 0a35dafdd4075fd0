/*
 * Keeps the stored synonym rows in step with the vault's topic terms. SweepSynonymMap collects the
 * vocabulary, builds the tag that marks rows as current, and chooses between extending the map and
 * rebuilding it. The incremental path stores after each batch, so finished work survives an early
 * stop, while the full path works in memory and replaces the rows at the end. Both hand the
 * representatives found so far to the next batch, which lets later terms join earlier groups.
 */
#include "service/synonym_map.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/text_format.h"
#include "llm/client.h"
#include "logging/log.h"
#include "models/conversations.h"
#include "models/derived.h"
#include "models/documents.h"
#include "service/graph_records.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

// Part of the tag stored with each row. A new value leaves no rows under the current tag, so the
// next sweep is a full one.
constexpr std::string_view kTagGeneration = "v3";
// Bounds the walk through merged representatives, so it ends even if the folds formed a loop.
constexpr int kMaxFoldSteps = 8;

// Whether the sweep may go on: neither cancelled nor outlived by its vault.
bool Live(const Context& ctx, const VaultScope& scope) {
  return !ctx.Done() && scope.StillCurrent();
}

// Cuts the terms in order, with the last batch taking the rest: 400 terms give 160, 160 and 80. No
// terms give no batches.
std::vector<std::vector<std::string>> Batches(const std::vector<std::string>& terms) {
  std::vector<std::vector<std::string>> out;
  for (size_t i = 0; i < terms.size(); i += kSynonymBatch) {
    out.emplace_back(
        terms.begin() + static_cast<std::ptrdiff_t>(i),
        terms.begin() + static_cast<std::ptrdiff_t>(std::min(terms.size(), i + kSynonymBatch)));
  }
  return out;
}

size_t Folded(const std::vector<models::SynonymMap>& rows) {
  return static_cast<size_t>(std::count_if(
      rows.begin(), rows.end(), [](const auto& r) { return r.canonical_key != r.term_key; }));
}

void Incremental(const Context& ctx, const VaultScope& scope, const GraphVocab& vocab,
                 const std::set<std::string>& processed, const std::string& tag,
                 const std::string& call_model) {
  std::vector<std::string> fresh;
  for (const auto& [term, written] : vocab) {
    if (!processed.contains(term)) fresh.push_back(term);
  }
  if (fresh.empty()) return;
  // Read once, then extended in memory as batches are stored, so a later batch sees the new
  // representatives without another query.
  std::vector<std::string> existing = ExistingGroupCanons(scope.db, tag);
  LOG_INFO("[synonym] incremental: {} new term(s), {} existing concept(s), call={} tag={}",
           fresh.size(), existing.size(), call_model, tag);
  for (const auto& batch : Batches(fresh)) {
    if (!Live(ctx, scope)) return;
    auto rows = ClusterSynonymCall(ctx, vocab, existing, batch, tag, call_model);
    // Checked again because the model call can take long enough for the vault to be switched.
    // Without it, rows computed for one vault could be stored after the scope had lost it.
    if (!Live(ctx, scope)) return;
    // A failed batch leaves its terms without rows, so they still count as new in the next sweep.
    if (!rows) continue;
    if (auto st = models::UpsertSynonymMap(scope.db, *rows); !st) {
      LOG_WARN("[synonym] store failed: {}", base::QuoteText(st.error().message()));
      return;
    }
    for (const auto& r : *rows) {
      // Only the target of a fold becomes a concept to offer. A term that stands alone is left
      // out, which keeps the prompt's list to real groups.
      if (r.canonical_key != r.term_key)
        existing = AppendUniqueSorted(std::move(existing), r.canonical_key);
    }
  }
  LOG_INFO("[synonym] incremental done");
}

void Full(const Context& ctx, const VaultScope& scope, const GraphVocab& vocab,
          const std::string& tag, const std::string& call_model) {
  std::vector<std::string> terms;
  for (const auto& [term, written] : vocab) terms.push_back(term);
  LOG_INFO("[synonym] full clustering {} term(s) with {} (tag {})", terms.size(), call_model, tag);
  std::vector<models::SynonymMap> rows = ClusterSynonymFull(ctx, vocab, terms, tag, call_model);
  // Comes before the empty check so that a cancelled run isn't logged as a failed call.
  if (!Live(ctx, scope)) return;
  if (rows.empty()) {
    LOG_WARN("[synonym] full clustering produced no rows (call/parse failed); map unchanged");
    return;
  }
  // The clear and the store are one transaction: a failed store must not leave the map empty.
  if (auto st = models::ReplaceSynonymMap(scope.db, rows); !st) {
    LOG_WARN("[synonym] store failed: {}", base::QuoteText(st.error().message()));
    return;
  }
  LOG_INFO("[synonym] full clustering done: {} row(s), {} term(s) folded", rows.size(),
           Folded(rows));
}

}  // namespace

// If the documents can't be listed, the conversations still count, and the reverse.
GraphVocab BuildGraphVocab(const models::VaultDB& db) {
  GraphVocab vocab;
  if (auto docs = models::ListAllDocs(db)) {
    for (const auto& d : *docs) {
      for (const auto& tag : SplitTags(d.tags)) {
        // Spellings that differ only in case share one key: "Redis" and then "REDIS" leave redis →
        // REDIS.
        if (KeepGraphTerm(tag)) vocab[FoldCase(tag)] = tag;
      }
    }
  }
  auto convs = models::ListConversations(db);
  if (!convs) return vocab;
  for (const auto& c : *convs) {
    for (const auto& topic : SplitTags(c.topics)) {
      if (KeepGraphTerm(topic)) vocab[FoldCase(topic)] = topic;
    }
  }
  return vocab;
}

std::string SynonymCallModel(const aiconfig::AIConfig& cfg) {
  if (FoldCase(cfg.model).starts_with("deepseek")) return "deepseek-v4-pro";
  return cfg.model;
}

std::vector<std::string> ExistingGroupCanons(const models::VaultDB& db, std::string_view tag) {
  std::set<std::string> out;
  if (auto rows = models::ListSynonymRows(db)) {
    for (const auto& r : *rows) {
      // Rows under another tag are ignored, so groups made by a different model or generation
      // don't steer new calls. A failed read gives an empty list.
      if (r.model == tag && !r.canonical_key.empty() && r.canonical_key != r.term_key)
        out.insert(r.canonical_key);
    }
  }
  return {out.begin(), out.end()};
}

std::vector<std::string> AppendUniqueSorted(std::vector<std::string> list,
                                            const std::string& text) {
  // The binary search relies on `list` being ascending; an unsorted one could get duplicates.
  // Callers move their list in and take the result back, which avoids copying it.
  auto it = std::lower_bound(list.begin(), list.end(), text);
  if (it == list.end() || *it != text) list.insert(it, text);
  return list;
}

std::vector<models::SynonymMap> ClusterSynonymFull(const Context& ctx, const GraphVocab& vocab,
                                                   const std::vector<std::string>& terms,
                                                   std::string_view tag,
                                                   std::string_view call_model) {
  if (terms.size() <= kSynonymFullSingleCall) {
    auto rows = ClusterSynonymCall(ctx, vocab, {}, terms, tag, call_model);
    return rows ? std::move(*rows) : std::vector<models::SynonymMap>{};
  }
  LOG_INFO(
      "[synonym] vocabulary {} > {}: batching the full re-cluster (may miss a few cross-batch "
      "synonyms)",
      terms.size(), kSynonymFullSingleCall);
  std::map<std::string, std::string> canonical, aspect;
  std::vector<std::string> reps;
  for (const auto& batch : Batches(terms)) {
    // Drops the partial result, so the caller doesn't replace the map with half a vocabulary.
    if (ctx.Done()) return {};
    auto rows = ClusterSynonymCall(ctx, vocab, reps, batch, tag, call_model);
    // Set before the failure check, so the terms of a failed batch stand for themselves.
    for (const auto& t : batch) canonical.try_emplace(t, t);
    if (!rows) continue;
    for (const auto& r : *rows) {
      canonical[r.term_key] = r.canonical_key;
      if (!r.aspect_of.empty()) aspect[r.term_key] = r.aspect_of;
      if (r.canonical_key != r.term_key)
        reps = AppendUniqueSorted(std::move(reps), r.canonical_key);
    }
  }
  // A batch sees only representatives from earlier batches, so two of them may still name the same
  // thing. This pass compares them with each other, which takes at least two.
  if (reps.size() >= 2) {
    std::map<std::string, std::string> merge;
    // Only folds are used from this answer, not aspects. If the call fails, `merge` stays empty
    // and the first pass stands.
    if (auto rows = ClusterSynonymCall(ctx, vocab, {}, reps, tag, call_model)) {
      for (const auto& r : *rows) {
        if (r.canonical_key != r.term_key) merge[r.term_key] = r.canonical_key;
      }
    }
    if (!merge.empty()) {
      for (auto& [term, v] : canonical) {
        // Follows chains to their end: if a1 merges into b1 and b1 into c1, a term on a1 reaches
        // c1 in two steps. A single lookup would leave it on b1, which is no longer a
        // representative.
        for (int step = 0; step < kMaxFoldSteps; ++step) {
          auto it = merge.find(v);
          if (it == merge.end() || it->second == v) break;
          v = it->second;
        }
      }
    }
  }
  const models::Time now = models::Time::Now();
  std::vector<models::SynonymMap> out;
  out.reserve(terms.size());
  for (const auto& t : terms) {
    auto c = canonical.find(t);
    auto a = aspect.find(t);
    out.push_back({.term_key = t,
                   .canonical_key = c == canonical.end() || c->second.empty() ? t : c->second,
                   .aspect_of = a == aspect.end() ? "" : a->second,
                   .model = std::string(tag),
                   .created_at = now});
  }
  return out;
}

void SweepSynonymMap(const Context& ctx, const VaultScope& scope, bool full) {
  const GraphVocab vocab = BuildGraphVocab(scope.db);
  // A single term has nothing to fold onto.
  if (vocab.size() < 2) return;
  auto cfg = llm::LoadConfig();
  if (!cfg || TrimSpace(cfg->model).empty()) return;
  const std::string call_model = SynonymCallModel(*cfg);
  // Built from the model that is actually called, so a change of chat model that maps to the same
  // call model keeps the rows current.
  const std::string tag = call_model + "@" + std::string(kTagGeneration);
  auto processed = models::SynonymProcessedKeys(scope.db, tag);
  // A failed lookup counts as nothing processed and leads to the full path.
  if (!processed) processed = std::set<std::string>{};
  if (!full && !processed->empty()) {
    Incremental(ctx, scope, vocab, *processed, tag, call_model);
    return;
  }
  Full(ctx, scope, vocab, tag, call_model);
}

void RebuildSynonymMap(const VaultScope& scope) {
  // The background context is never cancelled, so the Live check before the store depends on the
  // scope alone.
  SweepSynonymMap(Context::Background(), scope, true);
}

}  // namespace tolv::service
