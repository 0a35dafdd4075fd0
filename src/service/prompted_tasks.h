// One-shot prompted AI tasks (web-search digest, image caption, document summary and tags,
// conversation topics) and the rules they share: the language of a text and the JSON object
// cut out of a reply.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/seam.h"
#include "llm/chat.h"
#include "models/db.h"

namespace tolv::service {

// "zh-CN" when the text has Han characters and twice their count reaches its ASCII letters,
// else "en-US" when it has ASCII letters; otherwise the locale of the global UI preferences,
// or the system locale when none is saved (an unreadable file counts as none).
std::string ContentLanguage(std::string_view text);

// The trimmed reply from its first "{" to its last "}", both kept; the trimmed reply when it
// has no "{" or its last "}" comes before the first "{".
std::string ExtractJSON(std::string_view reply);

struct WebSearchReply {
  std::string answer;  // the first choice's content as the model wrote it
  llm::TokenUsage usage;
};
// A web-search digest of `query` from the search slot. Fails with the search slot's
// configuration error, the completion's error, or a no-result error when the reply has no
// choices. Never retries.
Result<WebSearchReply> WebSearchAnswer(const Context& ctx, std::string_view query);

struct DescribedImage {
  std::string caption;  // trimmed
  std::string model;    // the vision model that wrote it
};
// A searchable caption of the image in `data_uri` from the vision slot, under the caller's
// context cut to PromptSettings().describe_timeout. Fails with kErrNoVisionModel when the
// vision slot does not bind, the completion's error, or a no-result error.
Result<DescribedImage> DescribeImage(const Context& ctx, std::string_view data_uri);

struct SummaryAndTags {
  std::string summary;  // trimmed
  std::string tags;     // the model's tags joined by ","
};
// A one-sentence summary and tags of a document from the chat slot, with the vault's popular
// tags (`db`) offered as vocabulary. Fails with the chat error or a parse error when the
// reply holds no decodable {summary, tags} object.
Result<SummaryAndTags> GenerateSummaryAndTags(const Context& ctx, const models::VaultDB& db,
                                              std::string_view title, std::string_view text);

// The comma-separated topics of a conversation reply (edit-patch fences left out, the first
// 8000 code points), trimmed; "" without a request when nothing is left.
Result<std::string> GenerateConvTopics(const Context& ctx, std::string_view title,
                                       std::string_view reply);

// Tuning of the tasks; tests shorten the caption deadline.
struct PromptSettingsTable {
  std::chrono::milliseconds describe_timeout{30000};
};
base::Seam<PromptSettingsTable>& PromptSettings();

namespace internal {
// The system prompts of GenerateSummaryAndTags, with the vocabulary rule only when `popular`
// is not empty.
std::string SummarySystemPromptZh(const std::vector<std::string>& popular);
std::string SummarySystemPromptEn(const std::vector<std::string>& popular);
}  // namespace internal

}  // namespace tolv::service
