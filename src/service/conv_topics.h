// Conversation topics: up to five short topics per conversation named by the chat model from
// the assistant's replies, with their keyword lists; a debounced timer per conversation (three
// minutes after the last change, about fifteen after the first at the latest), and the two boot
// sweeps that catch up on stale topics and missing keyword lists. Timers belong to the vault
// they were armed for: they stop at its close and never touch another vault.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/seam.h"
#include "service/vault_scope.h"

namespace tolv::service {

inline constexpr std::chrono::minutes kConvMetaQuiet{3};
inline constexpr std::chrono::minutes kConvMetaMaxWait{15};

// Stops a timer; a callback that has already started runs to its end.
using TimerStop = std::function<void()>;

// The topic timers' clock and one-shot timers (each callback on a background task of its own),
// the history compaction that follows each topic run, and the
// deadline of the model call. Tests put a manual clock in place.
struct ConvTopicHooks {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<TimerStop(std::chrono::milliseconds, std::function<void()>)> after;
  std::function<void(const VaultScope&, int64_t)> compact_history = [](const VaultScope&, int64_t) {
  };
  std::chrono::milliseconds generate_deadline{std::chrono::seconds(60)};
};
base::Seam<ConvTopicHooks>& ConvTopicSeam();

// (Re)arms the conversation's timer: 3 minutes from now, but no later than 15 minutes after the
// first change not yet handled (at least 1 second).
void ScheduleConvMeta(const VaultScope& scope, int64_t conv_id);
// (Re)arms the timer with a fixed delay, counting the first change from now.
void ScheduleConvMetaAfter(const VaultScope& scope, int64_t conv_id,
                           std::chrono::milliseconds delay);
// Stops and forgets the conversation's pending timer, if any.
void CancelConvMeta(int64_t conv_id);
// Vault close: stops every pending timer, empties the table and cancels the model calls in
// flight.
void StopConvMetaWork();
// Number of pending timers, for tests.
size_t PendingConvMeta();

// Regenerates the topics of a stale conversation and its keyword lists; failures are logged
// and leave the row as it was.
void GenerateConvMeta(const VaultScope& scope, int64_t conv_id);

// The first five distinct (ignoring case) topics of a comma-separated answer that
// KeepGraphTerm accepts, joined by ",".
std::string SanitizeConvTopics(std::string_view text);

// Boot steps: arms the stale conversations 30 s + i × 20 s apart, newest first; stores the
// keyword lists of conversations that have topics but none.
void SweepStaleConvTopics(const VaultScope& scope);
void SweepMissingTopicTokens(const VaultScope& scope);

}  // namespace tolv::service
