// The synonym map's sweeps: which topic terms are sent to the clustering call, in which
// batches, and how the answers extend or replace the stored rows. The incremental sweep is a
// boot step; the full sweep re-clusters the whole vocabulary after an index rebuild, or when no
// row was written under the current model tag.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "aiconfig/ai_config.h"
#include "base/context.h"
#include "models/rows.h"
#include "service/synonym_cluster.h"
#include "service/vault_scope.h"

namespace tolv::service {

// Terms per clustering call, and the vocabulary size up to which a full clustering is one call.
inline constexpr size_t kSynonymBatch = 160;
inline constexpr size_t kSynonymFullSingleCall = 1500;

// The topic vocabulary of the vault: the AI tags of every document, then the topics of every
// conversation (newest first), kept by KeepGraphTerm; the last spelling met wins.
GraphVocab BuildGraphVocab(const models::VaultDB& db);

// The model the clustering calls use: "deepseek-v4-pro" for a chat model starting with
// "deepseek" (any case), else the chat model as configured.
std::string SynonymCallModel(const aiconfig::AIConfig& cfg);

// Distinct canonical keys, ascending, of the rows under `tag` that fold a term onto another.
std::vector<std::string> ExistingGroupCanons(const models::VaultDB& db, std::string_view tag);

// One row per term of `terms` (ascending) from a full clustering: one call up to 1500 terms,
// else batches of 160 that see the representatives found so far, and a second pass over the
// representatives whose folds are followed at most 8 steps. Empty when the single call fails or
// the context ends during the batches.
std::vector<models::SynonymMap> ClusterSynonymFull(const Context& ctx, const GraphVocab& vocab,
                                                   const std::vector<std::string>& terms,
                                                   std::string_view tag,
                                                   std::string_view call_model);

// `list` (ascending) with `text` inserted at its place unless already present.
std::vector<std::string> AppendUniqueSorted(std::vector<std::string> list, const std::string& text);

// Clusters the scope's vocabulary: only unprocessed terms, batch by batch (`full` false and rows
// exist under the current tag), or everything, replacing all rows at once. Stops, keeping what
// it stored, when `ctx` ends or the scope's vault is no longer current; nothing it computed is
// written into another vault. Every outcome is logged, nothing is returned.
void SweepSynonymMap(const Context& ctx, const VaultScope& scope, bool full);

// The full sweep of an index rebuild, on the caller's task; it stops at the vault's close or
// switch.
void RebuildSynonymMap(const VaultScope& scope);

}  // namespace tolv::service
