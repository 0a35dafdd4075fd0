// Records of the topic graph with their JSON form, and the term rules the graph, the synonym
// map, topic vectors and reports share: which terms may become topics, the topic key, and the
// automatic threshold of semantic links.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "models/db_time.h"

namespace tolv::service {

struct GraphDoc {
  std::string path{};  // vault-relative, as stored in the document's row
  std::string title{};
};

struct GraphNode {
  std::string id{};            // "topic:" + topic key
  std::string type = "topic";  // the only node type
  std::string label{};
  std::vector<GraphDoc> docs{};  // left out of the JSON when empty
  int64_t val = 1;               // number of docs, at least 1
  models::Time time{};           // never set by the builder: the zero time
};

struct GraphLink {
  std::string source{};
  std::string target{};
  std::string kind{};  // usertag, ref, cotag, co, aspect, semantic or concept
  int64_t weight = 1;
};

struct GraphData {
  int64_t days = 0;
  std::vector<GraphNode> nodes{};
  std::vector<GraphLink> links{};
  double semantic_min = 0;
  bool semantic_auto = false;
  int64_t bridge_docs = 0;
  double merge_min = 0;
  bool merge_auto = false;
};

// JSON objects with the keys in their wire order; `nodes` and `links` are arrays even when
// empty.
base::Json ToJson(const GraphDoc& doc);
base::Json ToJson(const GraphNode& node);
base::Json ToJson(const GraphLink& link);
base::Json ToJson(const GraphData& data);

// Node id of a topic key.
std::string GraphNodeId(std::string_view key);

// Code points of `s`; a byte that is not part of valid UTF-8 counts as one.
size_t RuneCount(std::string_view s);

// Whether a term may become a topic: at least two code points once trimmed, not a stop term
// (md, personal, post in any case) and at least one letter.
bool KeepGraphTerm(std::string_view term);

// Lower-case term → canonical key, for folded terms only.
using CanonMap = std::map<std::string, std::string, std::less<>>;

// The key a raw term is grouped under: its lower-case form, replaced by its canonical key when
// `canon` (may be null) folds it.
std::string TopicKey(std::string_view term, const CanonMap* canon);

// Cosine threshold of semantic links for `n` compared documents: 0.5 up to 15, 0.72 from 205,
// rising along log2 n in between.
double SemanticBridgeMinFor(int64_t n);

}  // namespace tolv::service
