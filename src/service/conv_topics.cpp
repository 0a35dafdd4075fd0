/*
 * Refreshes the topics of changed conversations in the background, once they have been quiet for a
 * while. Scheduling keeps at most one record per conversation in conv_meta_pending; when its timer
 * fires, Fire removes the record, generates the topics and then compacts the history. The pending
 * records and the context of the model calls are shared under conv_meta_mu, which is released
 * before any database or model work. Because a vault can close during that work, the code asks
 * StillCurrent again after slow steps.
 */
#include "service/conv_topics.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "base/context.h"
#include "base/text_format.h"
#include "logging/log.h"
#include "models/conversations.h"
#include "service/background_tasks.h"
#include "service/conv_history.h"
#include "service/graph_records.h"
#include "service/prompted_tasks.h"
#include "service/tags.h"
#include "service/timer_queue.h"
#include "service/topic_tokens.h"

namespace tolv::service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxTopics = 5;
constexpr size_t kMaxTopicText = 40000;

TimerStop StartTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
  // Never destroyed: a timer armed while the process exits still finds it. Many armed
  // conversations cost one waiting thread; each due one runs on a task of its own.
  static auto* queue = new TimerQueue(TimerQueue::RunOn::kBackgroundTask);
  uint64_t id = queue->After(delay, std::move(fn));
  return [id] { queue->Cancel(id); };
}

Context WorkContext();

ConvTopicHooks DefaultHooks() {
  ConvTopicHooks h;
  h.after = StartTimer;
  // The context is fetched at each run rather than when the hooks are built, because
  // StopConvMetaWork replaces it.
  h.compact_history = [](const VaultScope& scope, int64_t id) {
    internal::CompactConvHistory(WorkContext(), scope, id);
  };
  return h;
}

// One armed timer. The pointer also serves as its identity in Fire, and `first_dirty` is carried
// over when ScheduleConvMeta arms the timer anew.
struct Pending {
  Clock::time_point first_dirty;
  TimerStop stop;
};

std::mutex conv_meta_mu;
std::map<int64_t, std::shared_ptr<Pending>> conv_meta_pending;  // guarded by conv_meta_mu
// Cancelled at the vault's close, so a model call in flight ends with it.
Context conv_meta_ctx = Context::WithCancel(Context::Background());  // guarded by conv_meta_mu

// Hands out a copy, so a caller can use it for a long call without holding the lock.
Context WorkContext() {
  std::lock_guard lock(conv_meta_mu);
  return conv_meta_ctx;
}

void Fire(const VaultScope& scope, int64_t id, const std::weak_ptr<Pending>& rec) {
  {
    // Held for this block only: GenerateConvMeta locks the same mutex through WorkContext and
    // would deadlock.
    std::lock_guard lock(conv_meta_mu);
    auto it = conv_meta_pending.find(id);
    // A timer may already be running when its conversation is scheduled again. The map then holds
    // a newer record, which must stay, or it could no longer be cancelled.
    if (it != conv_meta_pending.end() && it->second == rec.lock()) conv_meta_pending.erase(it);
  }
  if (!scope.StillCurrent()) return;
  GenerateConvMeta(scope, id);
  // The model call in between can last long enough for the vault to close.
  if (!scope.StillCurrent()) return;
  ConvTopicSeam()->compact_history(scope, id);
}

// Arms one timer; conv_meta_mu is held by the caller.
void ArmLocked(const ConvTopicHooks& hooks, const VaultScope& scope, int64_t id,
               Clock::time_point first, std::chrono::milliseconds delay) {
  // Made with an empty stop, since the callback needs the record before the timer exists.
  auto rec = std::make_shared<Pending>(Pending{first, nullptr});
  // The callback holds the record weakly: the record holds the timer's stop, which holds the
  // callback.
  rec->stop = hooks.after(
      delay, [scope, id, weak = std::weak_ptr<Pending>(rec)] { Fire(scope, id, weak); });
  // With the lock still held, a timer that fires at once on another thread waits in Fire until
  // this entry is in place.
  conv_meta_pending[id] = std::move(rec);
}

}  // namespace

base::Seam<ConvTopicHooks>& ConvTopicSeam() {
  static auto* seam = new base::Seam<ConvTopicHooks>(DefaultHooks());
  return *seam;
}

void ScheduleConvMeta(const VaultScope& scope, int64_t conv_id) {
  const auto hooks = ConvTopicSeam().Get();
  std::lock_guard lock(conv_meta_mu);
  const Clock::time_point now = hooks->now();
  Clock::time_point first = now;
  if (auto it = conv_meta_pending.find(conv_id); it != conv_meta_pending.end()) {
    if (it->second->stop) it->second->stop();
    // Keeps the time of the first change, so that steady activity cannot put the run off for ever.
    first = it->second->first_dirty;
  }
  // What is left of the longest wait. It turns negative once that has passed, and the clamp then
  // gives 1 second; early on it is cut down to the quiet period.
  auto delay =
      std::chrono::duration_cast<std::chrono::milliseconds>(kConvMetaMaxWait - (now - first));
  delay = std::clamp<std::chrono::milliseconds>(delay, std::chrono::seconds(1), kConvMetaQuiet);
  ArmLocked(*hooks, scope, conv_id, first, delay);
}

void ScheduleConvMetaAfter(const VaultScope& scope, int64_t conv_id,
                           std::chrono::milliseconds delay) {
  const auto hooks = ConvTopicSeam().Get();
  std::lock_guard lock(conv_meta_mu);
  if (auto it = conv_meta_pending.find(conv_id); it != conv_meta_pending.end()) {
    if (it->second->stop) it->second->stop();
  }
  // The first change is set to now, so a later ScheduleConvMeta measures the longest wait from
  // this call.
  ArmLocked(*hooks, scope, conv_id, hooks->now(), delay);
}

// Reaches timers that have not fired yet. A run that has begun has already left the map and goes
// on.
void CancelConvMeta(int64_t conv_id) {
  std::lock_guard lock(conv_meta_mu);
  auto it = conv_meta_pending.find(conv_id);
  if (it == conv_meta_pending.end()) return;
  if (it->second->stop) it->second->stop();
  conv_meta_pending.erase(it);
}

void StopConvMetaWork() {
  std::lock_guard lock(conv_meta_mu);
  for (auto& [id, rec] : conv_meta_pending) {
    if (rec->stop) rec->stop();
  }
  conv_meta_pending.clear();
  // Ends the model calls that hold a copy. The new context is needed because a cancelled one would
  // end the next vault's calls at once.
  conv_meta_ctx.Cancel();
  conv_meta_ctx = Context::WithCancel(Context::Background());
}

size_t PendingConvMeta() {
  std::lock_guard lock(conv_meta_mu);
  return conv_meta_pending.size();
}

std::string SanitizeConvTopics(std::string_view text) {
  std::string out;
  std::set<std::string> seen;
  for (const auto& tag : SplitTags(text)) {
    // `seen` grows only with tags that are kept, so rejected terms and duplicates do not count
    // towards the limit.
    if (seen.size() == kMaxTopics) break;
    // Duplicates are found by their folded form while the first spelling is kept: "Rust", "rust",
    // "AI" become "Rust,AI" if the filter lets them pass.
    if (!KeepGraphTerm(tag) || !seen.insert(FoldCase(tag)).second) continue;
    if (!out.empty()) out += ",";
    out += tag;
  }
  return out;
}

void GenerateConvMeta(const VaultScope& scope, int64_t conv_id) {
  auto conv = models::FindConvByID(scope.db, conv_id);
  if (!conv) return;
  // Read before the messages and stored with the result. A change made during the model call is
  // then newer than this time, and the conversation still counts as stale.
  const models::Time t = conv->updated_at;
  if (!(t > conv->topics_at)) return;
  auto messages = models::GetMessages(scope.db, conv_id);
  if (!messages) return;
  std::string text;
  for (const auto& m : *messages) {
    // Tested before each append, so the message that crosses the limit goes in whole.
    if (text.size() > kMaxTopicText) break;
    if (m.role != "assistant" || m.content.empty()) continue;
    text += m.content;
    text += '\n';
  }
  if (TrimSpace(text).empty()) {
    // Records empty topics for this time, so a conversation without assistant text is not taken up
    // again until it changes.
    if (auto st = models::UpdateConvTopics(scope.db, conv_id, "", "", t); !st)
      LOG_WARN("failed to mark empty conv topics (conv {}): {}", conv_id,
               base::QuoteText(st.error().message()));
    return;
  }
  // Ends at the deadline or at the vault's close, whichever comes first.
  const Context ctx = Context::WithTimeout(WorkContext(), ConvTopicSeam()->generate_deadline);
  auto answer = GenerateConvTopics(ctx, conv->title, text);
  if (!answer) {
    LOG_WARN("conv topic tagging failed (conv {}): {}", conv_id,
             base::QuoteText(answer.error().message()));
    return;
  }
  // The answer may have taken a while: a vault closed meanwhile gets nothing written.
  if (!scope.StillCurrent()) return;
  const std::string topics = SanitizeConvTopics(*answer);
  const std::string tokens = BuildTopicTokens(topics);
  if (auto st = models::UpdateConvTopics(scope.db, conv_id, topics, tokens, t); !st) {
    LOG_WARN("failed to save conv topics (conv {}): {}", conv_id,
             base::QuoteText(st.error().message()));
    return;
  }
  // The topics are the model's reading of the conversation: their text stays at DEBUG.
  LOG_INFO("conv topics updated (conv {}) after debounce: {} topic(s)", conv_id,
           SplitTags(topics).size());
  LOG_DEBUG("conv topics (conv {}): {}", conv_id, base::QuoteText(topics));
}

void SweepStaleConvTopics(const VaultScope& scope) {
  auto stale = models::ListConvsTopicsStale(scope.db, models::Time{});
  if (!stale) {
    LOG_WARN("stale conv-topics sweep failed: {}", base::QuoteText(stale.error().message()));
    return;
  }
  for (size_t i = 0; i < stale->size(); ++i) {
    // Spreads the model calls out: the first three conversations start after 30, 50 and 70
    // seconds.
    ScheduleConvMetaAfter(scope, (*stale)[i].id,
                          std::chrono::seconds(30) + std::chrono::seconds(20) * i);
  }
  if (!stale->empty())
    LOG_INFO("stale conv-topics sweep: {} conversation(s) scheduled", stale->size());
}

void SweepMissingTopicTokens(const VaultScope& scope) {
  auto missing = models::ListConvsTokensMissing(scope.db, models::Time{});
  if (!missing) {
    LOG_WARN("topic-token backfill sweep failed: {}", base::QuoteText(missing.error().message()));
    return;
  }
  size_t stored = 0;
  for (const auto& c : *missing) {
    if (!scope.StillCurrent()) break;
    // Computed from the stored topics, so no model call is needed and the rows can be done one
    // after another.
    auto st = models::UpdateConvTopicTokens(scope.db, c.id, BuildTopicTokens(c.topics));
    if (!st) {
      LOG_WARN("topic-token backfill failed (conv {}): {}", c.id,
               base::QuoteText(st.error().message()));
      // One failed row does not hold up the rest, and it is left out of the count in the final
      // line.
      continue;
    }
    ++stored;
  }
  if (!missing->empty())
    LOG_INFO("topic-token backfill: {}/{} conversation(s) updated", stored, missing->size());
}

}  // namespace tolv::service
