/*
 * Builds the graph's JSON from the leaves up: the converter for a whole graph calls those for
 * nodes and links, and a node's calls the one for its documents. The other functions work on UTF-8
 * text and numbers alone: they decide whether a term may be a topic, which key it is grouped under
 * and how strict semantic links are. The term filter and the key both go through FoldCase, so case
 * makes no difference to either. No state is kept between calls, and no call has to come before
 * another.
 */
#include "service/graph_records.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>

#include "base/json_util.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

constexpr std::array<std::string_view, 3> kGraphStopTerms = {"md", "personal", "post"};

// Whole thresholds ("0" rather than "0.0") keep the reply's numbers as clients read them.
base::Json Number(double v) {
  // The bound keeps the cast within int64_t and below 2^53, where a double still holds whole
  // numbers exactly. 0.0 becomes 0, while 0.87, infinity and NaN stay doubles.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
    return static_cast<int64_t>(v);
  }
  return v;
}

}  // namespace

base::Json ToJson(const GraphDoc& doc) {
  base::Json j = base::Json::object();
  j["path"] = doc.path;
  j["title"] = doc.title;
  return j;
}

base::Json ToJson(const GraphNode& node) {
  base::Json j = base::Json::object();
  j["id"] = node.id;
  j["type"] = node.type;
  j["label"] = node.label;
  if (!node.docs.empty()) {
    base::Json docs = base::Json::array();
    for (const auto& d : node.docs) docs.push_back(ToJson(d));
    j["docs"] = std::move(docs);
  }
  j["val"] = node.val;
  j["time"] = node.time.Rfc3339();
  return j;
}

base::Json ToJson(const GraphLink& link) {
  base::Json j = base::Json::object();
  j["source"] = link.source;
  j["target"] = link.target;
  j["kind"] = link.kind;
  j["weight"] = link.weight;
  return j;
}

base::Json ToJson(const GraphData& data) {
  base::Json nodes = base::Json::array();
  for (const auto& n : data.nodes) nodes.push_back(ToJson(n));
  base::Json links = base::Json::array();
  for (const auto& l : data.links) links.push_back(ToJson(l));
  base::Json j = base::Json::object();
  j["days"] = data.days;
  j["nodes"] = std::move(nodes);
  j["links"] = std::move(links);
  j["semantic_min"] = Number(data.semantic_min);
  j["semantic_auto"] = data.semantic_auto;
  j["bridge_docs"] = data.bridge_docs;
  j["merge_min"] = Number(data.merge_min);
  j["merge_auto"] = data.merge_auto;
  return j;
}

std::string GraphNodeId(std::string_view key) { return "topic:" + std::string(key); }

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto len = static_cast<int32_t>(s.size());
  // U8_NEXT moves i forward even on malformed bytes, so the loop always ends.
  for (int32_t i = 0; i < len; ++n) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
  }
  return n;
}

bool KeepGraphTerm(std::string_view term) {
  const std::string t = TrimSpace(term);
  const auto* p = reinterpret_cast<const uint8_t*>(t.data());
  const auto n = static_cast<int32_t>(t.size());
  int32_t runes = 0;
  bool letter = false;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    ++runes;
    // An invalid byte counts as one code point that is not a letter.
    if (c >= 0 && u_isalpha(c)) letter = true;
  }
  if (runes < 2) return false;
  const std::string lower = FoldCase(t);
  for (auto stop : kGraphStopTerms) {
    if (lower == stop) return false;
  }
  return letter;
}

std::string TopicKey(std::string_view term, const CanonMap* canon) {
  std::string k = FoldCase(term);
  if (canon != nullptr) {
    // One lookup, not a chain: with a → b and b → c in the map, a gives b.
    if (auto it = canon->find(k); it != canon->end()) return it->second;
  }
  return k;
}

double SemanticBridgeMinFor(int64_t n) {
  if (n <= 15) return 0.5;
  if (n >= 205) return 0.72;
  // For n = 55 the logarithms are 5.781 between 3.907 and 7.680, a share of 0.497, so the result
  // is 0.5 + 0.22 * 0.497 = 0.609.
  const double lo = std::log2(15.0), hi = std::log2(205.0);
  return 0.5 + 0.22 * (std::log2(static_cast<double>(n)) - lo) / (hi - lo);
}

}  // namespace tolv::service
