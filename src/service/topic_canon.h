// Topic canonicalisation: folds the raw terms of the topic graph onto canonical keys, from the
// synonym map and from the similarity of topic vectors above a merge gate, and picks the display
// form of each canonical key. Results are cached per requested gate until the synonym rows or
// topic vectors change, and dropped when the vault closes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "models/db.h"
#include "models/rows.h"
#include "service/graph_records.h"

namespace tolv::service {

// Default vector merge gate, used when the request asks for 0 (automatic).
inline constexpr double kTopicMergeAuto = 0.87;

struct TopicCanon {
  // Folded lower-case term → canonical key; null when nothing folds.
  std::shared_ptr<const CanonMap> canon{};
  // Canonical key → display form, for representatives of groups of two or more terms; null
  // when nothing folds.
  std::shared_ptr<const CanonMap> display{};
  // The cosine gate used; 0 when vector merging is off.
  double gate = 0;
};

// The gate for a requested merge threshold: 0 → the automatic gate, above 0 → itself, anything
// else (negative, NaN) → 0, which turns vector merging off but keeps synonym folding.
double TopicMergeGate(double merge_min);

// The canonicalisation of the vault behind `db` under the requested merge threshold. Never
// fails: rows that cannot be read count as none. The maps are shared and never modified.
TopicCanon BuildTopicCanon(const models::VaultDB& db, double merge_min);

// "vectors:newest vector ns:synonyms:newest synonym ns:threshold" (four decimals); a newest
// time is 0 without rows or before 1970.
std::string TopicCanonFP(const std::vector<models::TopicVector>& vectors,
                         const std::vector<models::SynonymMap>& synonyms, double merge_min);

// Empties the cache; a build in flight when it is called stores nothing afterwards.
void ResetTopicCanonCache();

}  // namespace tolv::service
