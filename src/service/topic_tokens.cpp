/*
 * Converts a comma-separated topic list into a JSON text of keywords per topic, and reads such a
 * text back. Reading is all or nothing: one value of the wrong type discards the whole result, so
 * a caller never gets part of the lists.
 */
#include "service/topic_tokens.h"

#include "base/json_util.h"
#include "base/json_writer.h"
#include "segment/keywords.h"
#include "service/tags.h"

namespace tolv::service {

std::optional<TopicTokens> ParseTopicTokens(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto j = base::ParseJson(text);
  if (!j || !j->is_object()) return std::nullopt;
  TopicTokens out;
  for (const auto& [topic, list] : j->items()) {
    if (!list.is_array()) return std::nullopt;
    std::vector<std::string> words;
    for (const auto& w : list) {
      if (!w.is_string()) return std::nullopt;
      words.push_back(w.get<std::string>());
    }
    out[topic] = std::move(words);
  }
  return out;
}

std::string BuildTopicTokens(std::string_view topics) {
  const std::vector<std::string> list = SplitTags(topics);
  if (list.empty()) return "";
  std::map<std::string, std::vector<std::string>> sorted;
  for (const auto& topic : list) {
    std::vector<std::string> words = segment::ExtractKeywords(topic);
    // A topic without keywords gets no entry. A topic listed twice ends up under one key, since
    // the map also removes duplicates.
    if (!words.empty()) sorted[topic] = std::move(words);
  }
  base::Json j = base::Json::object();
  for (auto& [topic, words] : sorted) j[topic] = std::move(words);
  return base::WriteStableJson(j, false);
}

}  // namespace tolv::service
