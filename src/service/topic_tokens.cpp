#include "service/topic_tokens.h"

#include "base/json_util.h"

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

}  // namespace tolv::service
