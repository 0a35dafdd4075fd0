// Conversation topics against the fake AI service with a manual clock: the debounce, the topic
// and keyword rules, the boot sweeps, and timers that end with their vault.
#include "service/conv_topics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "service/ai_vault_test_fixture.h"
#include "service/topic_tokens.h"
#include "tests/support/eventually.h"

namespace tolv::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One-shot timers on a manual clock; Advance fires the due ones in order, on the caller.
class ManualTimers {
 public:
  Clock::time_point Now() const { return now_; }
  // Stopping only sets a flag on the shared timer. The entry stays in timers_, so Delays still
  // reports it and Advance has to skip it.
  TimerStop After(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto t = std::make_shared<Timer>(Timer{now_ + delay, delay, std::move(fn), false});
    timers_.push_back(t);
    return [t] { t->stopped = true; };
  }
  // The list is scanned afresh each round because a callback may arm or stop timers. With equal
  // due times the strict comparison keeps the one armed first.
  void Advance(std::chrono::milliseconds d) {
    const Clock::time_point end = now_ + d;
    for (;;) {
      std::shared_ptr<Timer> next;
      for (const auto& t : timers_) {
        if (!t->stopped && !t->fired && t->due <= end && (!next || t->due < next->due)) next = t;
      }
      if (!next) break;
      // The clock stands at the timer's own due time while its callback runs, so a delay armed
      // from inside the callback counts from there and not from the end of the step.
      now_ = next->due;
      next->fired = true;
      // next is a counted copy, so the timer stays alive even if the callback arms another one and
      // timers_ reallocates.
      next->fn();
    }
    now_ = end;
  }
  // Delays of the timers armed so far, in arming order.
  std::vector<std::chrono::milliseconds> Delays() const {
    std::vector<std::chrono::milliseconds> out;
    for (const auto& t : timers_) out.push_back(t->delay);
    return out;
  }

 private:
  struct Timer {
    Clock::time_point due;
    std::chrono::milliseconds delay;
    std::function<void()> fn;
    bool stopped;
    bool fired = false;
  };
  Clock::time_point now_{};
  std::vector<std::shared_ptr<Timer>> timers_;
};

// Runs the topic code on manual timers, so a test moves through minutes without waiting, and
// records the conversation ids handed to the history compaction.
class ConvTopicsTest : public AIVaultTest {
 protected:
  void SetUp() override {
    AIVaultTest::SetUp();
    hooks_.Set(&ConvTopicHooks::now, [this] { return timers_.Now(); });
    hooks_.Set(&ConvTopicHooks::after,
               [this](std::chrono::milliseconds d, std::function<void()> fn) {
                 return timers_.After(d, std::move(fn));
               });
    hooks_.Set(&ConvTopicHooks::compact_history,
               [this](const VaultScope&, int64_t id) { compacted_.push_back(id); });
  }
  // Pending timers are stopped while the manual hooks are still in place. Only then are the hooks
  // restored and the base fixture, with the vault the callbacks work on, taken down.
  void TearDown() override {
    StopConvMetaWork();
    hooks_.Restore();
    AIVaultTest::TearDown();
  }
  // Stores a conversation with its messages and returns its row id. The default topics_at is zero,
  // which makes the conversation stale; a test that wants current topics passes a time not before
  // updated_at.
  int64_t ConvWith(const std::vector<std::pair<std::string, std::string>>& messages,
                   const std::string& topics = "", models::Time topics_at = {}) {
    models::Conversation c{.title = "Title",
                           .created_at = models::Time::FromUnix(1'700'000'000, 0, 0),
                           .updated_at = models::Time::FromUnix(1'700'000'100, 0, 0),
                           .uuid = "u" + std::to_string(++convs_),
                           .topics = topics,
                           .topics_at = topics_at};
    EXPECT_TRUE(models::InsertConversation(scope_.db, c));
    for (const auto& [role, content] : messages) {
      models::Message m{.conversation_id = c.id, .role = role, .content = content};
      EXPECT_TRUE(models::InsertMessage(scope_.db, m));
    }
    return c.id;
  }
  // A missing row is recorded as a failure and an empty one returned, so the test goes on without
  // reading an empty result.
  models::Conversation Row(int64_t id) {
    auto c = models::FindConvByID(scope_.db, id);
    EXPECT_TRUE(c);
    return c ? *c : models::Conversation{};
  }
  size_t Calls() { return fake_.Requests().size(); }

  // Declared before hooks_, so it is destroyed after the override whose lambdas use it.
  ManualTimers timers_;
  std::vector<int64_t> compacted_;
  base::SeamOverride<ConvTopicHooks> hooks_{ConvTopicSeam()};
};

TEST_F(ConvTopicsTest, TwoSchedulesAMinuteApartGiveOneRequestThreeMinutesAfterTheSecond) {
  const int64_t id = ConvWith({{"user", "Q"}, {"assistant", "About Redis caches."}});
  // Of the nine terms, "redis" repeats the first, "x" and "2024" are rejected, "数据库" is the fifth
  // one kept, and the last falls to the limit of five.
  Answer("Redis, redis, 缓存, x, 2024, 消息队列, Kafka, 数据库, 第六个");
  ScheduleConvMeta(scope_, id);
  timers_.Advance(1min);
  ScheduleConvMeta(scope_, id);
  EXPECT_EQ(PendingConvMeta(), 1u);
  // The clock now reads 3 min 59.999 s, past the 3 minutes of the first schedule, so no call here
  // shows that the second schedule replaced the first timer.
  timers_.Advance(3min - 1ms);
  EXPECT_EQ(Calls(), 0u);
  timers_.Advance(1ms);
  ASSERT_EQ(Calls(), 1u);
  EXPECT_EQ(PendingConvMeta(), 0u);
  EXPECT_EQ(compacted_, std::vector<int64_t>{id});

  const models::Conversation row = Row(id);
  // Five at most, case repeats and rejected terms do not count.
  EXPECT_EQ(row.topics, "Redis,缓存,消息队列,Kafka,数据库");
  // The topics carry the conversation's own update time, not the time of the run. That is what
  // makes them current.
  EXPECT_EQ(row.topics_at, row.updated_at);
  auto tokens = ParseTopicTokens(row.topic_tokens);
  ASSERT_TRUE(tokens) << row.topic_tokens;
  auto j = base::ParseJson(row.topic_tokens);
  ASSERT_TRUE(j);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j->items()) keys.push_back(k);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << row.topic_tokens;
  EXPECT_FALSE(keys.empty());
  // Each keyword must occur in the joined topics with the same case.
  for (const auto& k : keys) EXPECT_NE(row.topics.find(k), std::string::npos) << k;

  // Current topics: a later run asks nothing.
  ScheduleConvMeta(scope_, id);
  timers_.Advance(3min);
  EXPECT_EQ(Calls(), 1u);
}

// Schedules at minutes 0 to 14 keep pushing the timer back, until at minute 14 only one of the
// fifteen is left. The loop then runs on to minute 19 without scheduling, so the one call comes
// from the limit.
TEST_F(ConvTopicsTest, DebounceNeverWaitsMuchLongerThanFifteenMinutes) {
  const int64_t id = ConvWith({{"assistant", "text"}});
  ScheduleConvMeta(scope_, id);
  for (int i = 1; i < 20; ++i) {
    timers_.Advance(1min);
    if (i == 14) {
      ScheduleConvMeta(scope_, id);
      EXPECT_EQ(timers_.Delays().back(), 1min);  // 15 min − 14 min
    } else if (i < 14) {
      ScheduleConvMeta(scope_, id);
    }
  }
  EXPECT_EQ(Calls(), 1u);  // fired at 15 min
  // A new window starts with the next schedule.
  ScheduleConvMeta(scope_, id);
  // At minute 19 the old window would leave no time at all; the full three minutes show that the
  // run cleared the first change.
  EXPECT_EQ(timers_.Delays().back(), 3min);
}

TEST_F(ConvTopicsTest, ALastScheduleJustBeforeFifteenMinutesWaitsOneSecond) {
  const int64_t id = ConvWith({{"assistant", "t"}});
  ScheduleConvMeta(scope_, id);
  for (int i = 0; i < 7; ++i) {
    timers_.Advance(2min);
    ScheduleConvMeta(scope_, id);
  }
  // The seven rounds end at 14 min, so half a second of the fifteen minutes remains, which the
  // lower bound raises to one second.
  timers_.Advance(59s + 500ms);  // 14 min 59.5 s after the first change
  ScheduleConvMeta(scope_, id);
  EXPECT_EQ(timers_.Delays().back(), 1s);
}

TEST_F(ConvTopicsTest, UserOnlyConversationsGetEmptyTopicsWithoutAModelCall) {
  // An assistant message with empty text counts as no reply. The run still sets topics_at, so the
  // conversation does not stay stale.
  const int64_t id = ConvWith({{"user", "only me"}, {"assistant", ""}});
  GenerateConvMeta(scope_, id);
  EXPECT_EQ(Calls(), 0u);
  const models::Conversation row = Row(id);
  EXPECT_EQ(row.topics, "");
  EXPECT_EQ(row.topic_tokens, "");
  EXPECT_EQ(row.topics_at, row.updated_at);
}

TEST_F(ConvTopicsTest, AFailedCallLeavesTheConversationStaleAndKeepsTextOutOfWarnings) {
  const int64_t id = ConvWith({{"assistant", "私密的回答"}});
  fake_.Script("/chat/completions",
               testing::FakeReply::Json(400, base::Json{{"error", {{"message", "bad"}}}}));
  logging::Capture log;
  GenerateConvMeta(scope_, id);
  EXPECT_TRUE(log.Contains("conv topic tagging failed (conv "));
  EXPECT_TRUE(Row(id).topics_at.IsZero());
  Answer("私密主题");
  GenerateConvMeta(scope_, id);
  EXPECT_EQ(Row(id).topics, "私密主题");
  EXPECT_TRUE(log.Contains("after debounce: 1 topic(s)"));
  for (const auto& l : log.Lines()) {
    // The reply and the topic both begin with these two characters, so one search covers both.
    // Levels below info are not checked.
    if (l.level >= logging::Level::kInfo) {
      EXPECT_EQ(l.message.find("私密"), std::string::npos) << l.message;
    }
  }
}

TEST_F(ConvTopicsTest, TimersEndWithTheirVault) {
  const int64_t id = ConvWith({{"assistant", "text"}});
  // Cancelling a conversation without a timer does nothing.
  CancelConvMeta(id);
  ScheduleConvMeta(scope_, id);
  CancelConvMeta(id);
  EXPECT_EQ(PendingConvMeta(), 0u);
  timers_.Advance(20min);
  EXPECT_EQ(Calls(), 0u);

  // A timer armed for a vault that is no longer current does nothing when it fires.
  VaultScope old = scope_;
  // Only the generation differs from the open vault, so this alone must keep the callback from
  // working.
  old.gen += 1;
  ScheduleConvMeta(old, id);
  timers_.Advance(3min);
  EXPECT_EQ(Calls(), 0u);
  EXPECT_TRUE(Row(id).topics_at.IsZero());

  // The close stops every pending timer.
  ScheduleConvMeta(scope_, id);
  StopConvMetaWork();
  EXPECT_EQ(PendingConvMeta(), 0u);
  timers_.Advance(20min);
  EXPECT_EQ(Calls(), 0u);
}

TEST_F(ConvTopicsTest, TheCloseEndsAModelCallInFlightAndNothingIsStored) {
  const int64_t id = ConvWith({{"assistant", "text"}});
  testing::FakeReply slow = testing::FakeReply::Json(200, ChatAnswer("Redis"));
  // The reply takes 5 s and the limit below is 4 s, so the test passes only if the close ends the
  // call early.
  slow.delay = 5s;
  fake_.Script("/chat/completions", slow);
  const auto start = Clock::now();
  std::thread work([&] { GenerateConvMeta(scope_, id); });
  // Waits until the request has reached the fake service, so the close meets a call already in
  // flight.
  ASSERT_TRUE(fake_.WaitForRequests(1));
  StopConvMetaWork();
  work.join();
  EXPECT_LT(Clock::now() - start, 4s);
  EXPECT_TRUE(Row(id).topics_at.IsZero());
}

TEST_F(ConvTopicsTest, BootSweepsArmStaleConversationsAndFillMissingKeywords) {
  const int64_t old_conv = ConvWith({{"assistant", "a"}});
  // Its topics_at lies after the updated_at that ConvWith sets, so the first sweep passes it over.
  // It is also the only one with topics, hence the 1/1 of the second sweep.
  const int64_t current =
      ConvWith({{"assistant", "b"}}, "Redis", models::Time::FromUnix(1'800'000'000, 0, 0));
  const int64_t newer = ConvWith({{"assistant", "c"}});
  (void)old_conv;
  (void)newer;
  logging::Capture log;
  SweepStaleConvTopics(scope_);
  // Stale ones only, newest first (equal times: higher id first), 20 s apart from 30 s.
  EXPECT_EQ(timers_.Delays(), (std::vector<std::chrono::milliseconds>{30s, 50s}));
  EXPECT_TRUE(log.Contains("stale conv-topics sweep: 2 conversation(s) scheduled"));

  SweepMissingTopicTokens(scope_);
  EXPECT_NE(Row(current).topic_tokens, "");
  EXPECT_TRUE(ParseTopicTokens(Row(current).topic_tokens));
  EXPECT_TRUE(log.Contains("topic-token backfill: 1/1 conversation(s) updated"));
}

// The real timers: due callbacks run, stopped ones never do, the order follows the delays.
TEST(ConvTopicTimersTest, StoppedTimersNeverRun) {
  // No override is active here, so this is the seam's regular timer function.
  auto after = ConvTopicSeam()->after;
  std::mutex mu;
  std::vector<int> ran;
  auto note = [&](int n) {
    // n is copied because the parameter is gone when note returns; mu and ran outlive the
    // callbacks and are taken by reference.
    return [&, n] {
      std::lock_guard lock(mu);
      ran.push_back(n);
    };
  };
  TimerStop later = after(60ms, note(2));
  // Due before the other two, so it would show up as the first entry if stopping it had no effect.
  TimerStop stopped = after(10ms, note(9));
  TimerStop sooner = after(20ms, note(1));
  stopped();
  ASSERT_TRUE(testing::Eventually([&] {
    std::lock_guard lock(mu);
    return ran.size() == 2;
  }));
  // Leaves time for an unwanted extra callback to appear before the final comparison.
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(TopicTextTest, SanitizeAndKeywordLists) {
  // The full-width comma separates like the plain one. "b2" repeats "B2", the empty piece, "md"
  // and "++" are rejected, and "f6" would be the sixth topic.
  EXPECT_EQ(SanitizeConvTopics("a1，B2 , b2,,md, ++, c3, d4, e5, f6"), "a1,B2,c3,d4,e5");
  EXPECT_EQ(BuildTopicTokens(""), "");
  EXPECT_EQ(BuildTopicTokens("++"), "{}");  // a topic, but no keyword
  EXPECT_FALSE(ParseTopicTokens(""));
  EXPECT_FALSE(ParseTopicTokens("[1]"));
  EXPECT_FALSE(ParseTopicTokens(R"({"a":[1]})"));
  auto ok = ParseTopicTokens(R"({"a":["x","y"]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->at("a"), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace tolv::service
