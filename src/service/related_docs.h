// Documents related to one document: by the similarity of their embedding centroids when
// embeddings are on, else through the tags they share with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"
#include "service/vault_scope.h"

namespace tolv::service {

// One entry of the related-documents reply.
struct RelatedDoc {
  std::string title;
  std::string rel_path;
  std::vector<std::string> shared_tags;  // the asked document's tags this one has too
  double score = 0;                      // similarity; 0 for tag matches
};
// {"title", "rel_path", "shared_tags" (null when empty), "score" (left out when 0)}.
base::Json ToJson(const RelatedDoc& d);
base::Json ToJson(const std::vector<RelatedDoc>& docs);

// The least centroid cosine for a semantic match.
inline constexpr double kRelatedMinSimilarity = 0.3;

// Up to `limit` other indexed documents of the scope's vault related to the document at
// `path`. With embeddings on (EmbeddingEnabled), those whose chunk centroid has a cosine of at
// least 0.3 with this document's, most similar first (ties by row id), each with its score.
// When that finds none (no vectors yet, none near enough, a database error): those that share
// at least one tag (of the merged manual and automatic lists, ignoring case) with it, most
// shared tags first, ties most recently updated first, without a score. A path that leaves
// the vault is an error; a document without an index row has none. Only a failure to list the
// documents for the tag match is an error.
Result<std::vector<RelatedDoc>> RelatedDocs(const VaultScope& scope, std::string_view path,
                                            int64_t limit);

}  // namespace tolv::service
