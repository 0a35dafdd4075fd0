// The first half of a topic-graph build: the topics of a time window from document tags and
// conversation topics, folded onto canonical keys, scored, and the best of them selected as
// nodes, with the documents each node lists.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "models/db.h"
#include "models/rows.h"
#include "service/graph_records.h"
#include "service/topic_canon.h"

namespace tolv::service {

// Default and largest node limit of a graph.
inline constexpr int64_t kGraphDefaultNodes = 200;
inline constexpr int64_t kGraphMaxNodes = 2000;

// One topic's evidence, gathered under its key.
struct TopicInfo {
  std::string display;                       // canonical display form, else the first spelling
  std::set<std::string> docs;                // window documents carrying it as a tag
  int64_t convs = 0;                         // times a window conversation lists it
  std::map<std::string, int64_t> read_docs;  // documents read or created that match it
  std::map<std::string, int64_t> co;         // later topics of the same conversations
  models::Time last_seen;                    // newest contributing update time
};

// A document the build has met, by vault-relative path.
struct GraphDocEntry {
  std::string title;  // the row's title, else the file name without ".md"
  int64_t id = 0;
  std::string search;  // lower-case "title tags summary", for topic matching
};

struct GraphTopics {
  TopicCanon canon;
  std::vector<GraphNode> nodes;              // rank order
  std::vector<std::string> keys;             // topic key of each node
  std::map<std::string, size_t> node_index;  // topic key → node position
  std::map<std::string, TopicInfo> infos;    // accumulators of the selected topics
  std::map<std::string, GraphDocEntry> registry;
  std::vector<models::Document> docs;  // the window's documents, newest first
  // Document path → keys of the selected topics listing it, in node order.
  std::map<std::string, std::vector<std::string>> doc_topics;
};

// The start of a window of `days` calendar days ending at `now` in the local zone; the zero
// time (every row) when days ≤ 0.
models::Time GraphWindowStart(int64_t days, const models::Time& now);

// Selects the nodes of the window [GraphWindowStart(days, now), …). A node limit ≤ 0 means
// the default, above the largest it is cut to the largest. Fails only when the window's
// documents or conversations cannot be listed; anything else that cannot be read counts as
// absent.
Result<GraphTopics> SelectGraphTopics(const models::VaultDB& db, int64_t days, int64_t max_nodes,
                                      double merge_min, const models::Time& now);

}  // namespace tolv::service
