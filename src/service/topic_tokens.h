// The keyword lists of conversation topics as the conversations table keeps them: a JSON object
// from each topic, as written in `topics`, to its keywords.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::service {

using TopicTokens = std::map<std::string, std::vector<std::string>, std::less<>>;

// The lists of a stored `topic_tokens` text; nullopt for the empty text or one that is not an
// object of string arrays.
std::optional<TopicTokens> ParseTopicTokens(std::string_view text);

// The stored text for comma-separated `topics`: a compact object, keys in ascending byte order,
// of each topic that has keywords; "" when there are no topics, "{}" when none has keywords.
std::string BuildTopicTokens(std::string_view topics);

}  // namespace tolv::service
