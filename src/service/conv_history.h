// Conversation history compaction: a long conversation goes to the model as its recent window
// in full plus a running summary of everything older. This keeps that summary up to date, in
// the background, after a conversation changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "models/rows.h"
#include "service/vault_scope.h"

namespace tolv::service {

// The recent window holds the newest messages up to and including the one at which their
// content reaches this many code points.
inline constexpr size_t kRecentWindowChars = 12000;
// The longest stored summary, in code points.
inline constexpr size_t kMaxHistorySummaryChars = 1500;
// One compaction stops adding messages once its transcript passes this many bytes; a longer
// message goes into it cut to this many.
inline constexpr size_t kMaxCompactionTranscriptBytes = 40000;

// The index of the oldest message of the recent window in `messages` (oldest first); 0 when
// they are all in it. The messages before it are the ones a summary stands in for.
size_t RecentWindowStart(const std::vector<models::Message>& messages);

// One chat-model call that merges `transcript` into `previous` (may be empty) and returns the
// new summary as the model wrote it. English prompt for English text, else Chinese.
Result<std::string> GenerateHistorySummary(const Context& ctx, std::string_view title,
                                           std::string_view previous, std::string_view transcript);

namespace internal {

// Summarises the messages of the conversation that left the recent window since the last
// compaction and stores the summary with the id of the newest message it covers. Failures are
// logged and leave the stored summary and its bound as they were. Run by the topic timer.
void CompactConvHistory(const Context& ctx, const VaultScope& scope, int64_t conversation_id);

}  // namespace internal
}  // namespace tolv::service
