// The retry wrapper of AI calls and the small texts of "[llm]" log lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/json_util.h"

namespace tolv::llm {

// Runs `call`; after a retryable failure (IsRetryableAIError) logs one WARN line, pauses
// (Settings().retry_pause) and runs it once more, returning that second outcome. A context that
// ends during the pause gives the context's error, not the call's.
Status WithAIRetry(const Context& ctx, std::string_view tag, const std::function<Status()>& call);

// The host (and port) of a URL; the text unchanged when it has no host part.
std::string HostOf(std::string_view url);
// White space runs folded to one blank and the ends trimmed, cut to `n` code points plus "…".
std::string PreviewText(std::string_view text, size_t n);
// One line per message: role, length and count of images at INFO; the text preview at DEBUG.
void LogPromptMessages(std::string_view tag, const base::Json& messages);

// The number of Unicode code points of UTF-8 `text` (a byte that starts no sequence counts one).
size_t CountChars(std::string_view text);

}  // namespace tolv::llm
