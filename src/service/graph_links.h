// The second half of a topic-graph build: links between the selected topics from seven kinds
// of evidence, one link per pair of nodes, and the assembled reply.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "models/links.h"
#include "models/rows.h"
#include "service/graph_records.h"
#include "service/graph_topics.h"

namespace tolv::service {

using DocTopics = std::map<std::string, std::vector<std::string>>;

// One "ref" link per pair of distinct topics that document links join, weighted by the number
// of such links; each document stands for the lowest-ranked selected topic listing it. Pairs in
// ascending order, the smaller key as source.
std::vector<GraphLink> RefTopicBridges(const DocTopics& doc_topics,
                                       const std::vector<models::ResolvedLink>& links);

struct SemanticBridges {
  std::vector<GraphLink> links;
  int64_t docs = 0;        // documents with a centroid
  double threshold = 0.5;  // the cosine threshold used
};
// "semantic" links from documents whose chunk centroids reach the threshold (`sem_min` when
// above 0, else SemanticBridgeMinFor of the documents compared); each document keeps its two
// strongest neighbours and stands for the highest-ranked selected topic listing it.
SemanticBridges SemanticTopicBridges(const DocTopics& doc_topics,
                                     const std::map<std::string, int64_t>& doc_ids,
                                     std::vector<models::DocChunk> chunks, double sem_min);

// "concept" links between topic terms whose stored vectors have cosine at least 0.6, each term
// keeping its two nearest; none when fewer than two terms have vectors or the vectors cannot be
// read. Pairs in ascending order, the smaller term as source.
std::vector<GraphLink> ConceptTopicEdges(const models::VaultDB& db,
                                         const std::vector<std::string>& terms);

// The reply of a build over the selected topics: every kind of link evidence merged per pair of
// nodes (the first kind to reach a pair names it, the weights add up). Never fails; evidence
// that cannot be read is left out.
GraphData AssembleGraph(const models::VaultDB& db, GraphTopics topics, int64_t days, double sem_min,
                        double merge_min);

}  // namespace tolv::service
