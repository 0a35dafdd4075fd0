/*
 * Finds documents related to a given one, by meaning first and by shared tags as the fallback.
 * When embeddings are enabled, the document's centroid is compared with those of the others, and
 * any result from that is final. Otherwise documents are ranked by how many tags they share with
 * it. Both ways fill the same result type, but only the first gives a similarity score.
 */
#include "service/related_docs.h"

#include <algorithm>

#include "base/json_util.h"
#include "models/derived.h"
#include "models/documents.h"
#include "service/embeddings.h"
#include "service/hooks.h"
#include "service/tags.h"
#include "service/vectors.h"
#include "vault/rel_path.h"

namespace tolv::service {

base::Json ToJson(const RelatedDoc& d) {
  base::Json j = {{"title", d.title}, {"rel_path", d.rel_path}};
  // No shared tags is written as null, not as an empty array; a score of 0, which tag matches
  // carry, is left out.
  j["shared_tags"] = d.shared_tags.empty() ? base::Json(nullptr) : base::Json(d.shared_tags);
  if (d.score != 0) j["score"] = d.score;
  return j;
}

base::Json ToJson(const std::vector<RelatedDoc>& docs) {
  base::Json a = base::Json::array();
  for (const auto& d : docs) a.push_back(ToJson(d));
  return a;
}

namespace {

// Nearest documents by the cosine of their chunk centroids; empty whenever the vectors cannot
// say (no chunks, none for this document, a database error).
std::vector<RelatedDoc> RelatedBySemantics(const VaultScope& scope, const models::Document& doc,
                                           const std::vector<std::string>& tags, size_t limit) {
  std::vector<RelatedDoc> out;
  auto chunks = models::ListAllChunks(scope.db);
  if (!chunks || chunks->empty()) return out;
  const auto centroids = DocCentroids(*chunks);
  auto mine = centroids.find(doc.id);
  if (mine == centroids.end()) return out;
  std::vector<std::pair<double, int64_t>> near;
  for (const auto& [id, c] : centroids) {
    if (id == doc.id) continue;
    const double sim = CosineSim(mine->second, c);
    if (sim >= kRelatedMinSimilarity) near.emplace_back(sim, id);
  }
  // Highest similarity first; equal ones go by lower id, so the order does not depend on the
  // container.
  std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  // Cut before the rows are loaded, so a row that cannot be read is not replaced: limit 5 with one
  // unreadable gives 4.
  if (near.size() > limit) near.resize(limit);
  for (const auto& [sim, id] : near) {
    auto other = models::FindDocByID(scope.db, id);
    if (!other) continue;
    out.push_back({other->title, other->rel_path, SharedTags(tags, MergedTagList(*other)), sim});
  }
  return out;
}

}  // namespace

Result<std::vector<RelatedDoc>> RelatedDocs(const VaultScope& scope, std::string_view path,
                                            int64_t limit) {
  auto rel = TOLV_TRY(vault::RelPath::Parse(path));
  std::vector<RelatedDoc> out;
  // An unindexed document (or a database that cannot say) simply has no related documents.
  auto doc = models::FindDocByPath(scope.db, rel.Str());
  // Limits of 0 or below must stop here, because -1 cast to size_t would become a huge limit.
  if (!doc || limit <= 0) return out;
  std::vector<std::string> tags = MergedTagList(*doc);
  if (EmbeddingEnabled()) {
    out = RelatedBySemantics(scope, *doc, tags, static_cast<size_t>(limit));
    if (!out.empty()) return out;
  }
  if (tags.empty()) return out;

  // Most recently updated first; the stable sort below keeps that order among equals.
  auto all = models::ListDocsByDir(scope.db, "");
  if (!all) return Fail(all.error());
  for (const auto& other : *all) {
    if (other.id == doc->id) continue;
    auto shared = SharedTags(tags, MergedTagList(other));
    if (shared.empty()) continue;
    out.push_back({other.title, other.rel_path, std::move(shared), 0});
  }
  // With shared counts 1, 3, 1 the second document moves to the front and the other two keep their
  // order. The cut follows the sort so that the best matches stay.
  std::stable_sort(out.begin(), out.end(), [](const RelatedDoc& a, const RelatedDoc& b) {
    return a.shared_tags.size() > b.shared_tags.size();
  });
  if (out.size() > static_cast<size_t>(limit)) out.resize(static_cast<size_t>(limit));
  return out;
}

}  // namespace tolv::service
