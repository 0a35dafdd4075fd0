/*
 * Runs the conversation and message queries against the database of the DbTest fixture and checks
 * both the returned values and the stored column text. The fixture's helpers insert rows with
 * chosen times, which the repair and stale-topics tests need to hit their limits exactly. The last
 * test needs no database and checks the JSON form of the row types.
 */
#include "models/conversations.h"

#include <gtest/gtest.h>

#include "base/json_util.h"
#include "models/test_util.h"

namespace tolv::models {
namespace {

// The helpers report a failed insert with EXPECT, so the test goes on and later checks may fail as
// a consequence.
class ConversationsTest : public DbTest {
 protected:
  // Uses the uuid as the title too and one time for both columns, so a test can place updated_at
  // freely.
  int64_t Conv(std::string uuid, Time updated) {
    Conversation c{.title = uuid, .created_at = updated, .updated_at = updated, .uuid = uuid};
    EXPECT_TRUE(InsertConversation(db_, c));
    return c.id;
  }
  int64_t Msg(int64_t conv, std::string role, Time at) {
    Message m{.conversation_id = conv, .role = std::move(role), .content = "c", .created_at = at};
    EXPECT_TRUE(InsertMessage(db_, m));
    return m.id;
  }
};

// Each case sets updated_at at a distance from `base`, the time of the newest message. Only 61 s
// and 60.001 s lie over the limit, hence the two repairs expected; exactly 60 s, 5 s behind and a
// conversation without messages stay.
TEST_F(ConversationsTest, RepairPullsBackOnlyTimesMoreThanSixtySecondsAhead) {
  Time base = Time::Now().Add(-std::chrono::hours(1));
  struct Case {
    std::string uuid;
    std::chrono::milliseconds ahead;
    bool has_message;
    bool repaired;
  } cases[] = {
      {"ahead61", std::chrono::seconds(61), true, true},
      {"ahead60", std::chrono::seconds(60), true, false},
      {"ahead60.001", std::chrono::milliseconds(60001), true, true},
      {"behind", -std::chrono::seconds(5), true, false},
      {"empty", std::chrono::hours(5), false, false},
  };
  std::map<std::string, int64_t> ids;
  for (const Case& c : cases) {
    int64_t id = Conv(c.uuid, base.Add(c.ahead));
    ids[c.uuid] = id;
    if (c.has_message) {
      // An older message makes the choice of the newest one matter. Measured from this one, even
      // the "behind" case would be 595 s ahead and be repaired wrongly.
      Msg(id, "user", base.Add(-std::chrono::minutes(10)));
      Msg(id, "assistant", base);  // the newest message
    }
  }
  auto n = RepairInflatedConvUpdatedAt(db_);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  for (const Case& c : cases) {
    auto conv = *GetConversation(db_, ids[c.uuid]);
    if (c.repaired) {
      EXPECT_EQ(conv.updated_at, base) << c.uuid;
    } else {
      EXPECT_EQ(conv.updated_at, base.Add(c.ahead)) << c.uuid;
    }
  }
  // A second run finds nothing, since the repaired rows now equal their newest message's time.
  EXPECT_EQ(*RepairInflatedConvUpdatedAt(db_), 0);
}

// Checks the stored text first and the decoded messages after it, so an encoding error cannot be
// hidden by a matching decoding error.
TEST_F(ConversationsTest, MessageJsonColumnsRoundTrip) {
  int64_t conv = Conv("u", Time::Now());
  // The expected strings are the exact column text. A usage of 0 and 0 is stored as empty text,
  // just like no usage, whereas 5 and 0 is stored in full.
  struct Case {
    Message m;
    std::string images, tools, usage;
  } cases[] = {
      {Message{}, "", "", ""},
      {Message{.usage = TokenUsage{0, 0}}, "", "", ""},
      {Message{.usage = TokenUsage{5, 0}}, "", "", R"({"prompt":5,"completion":0})"},
      {Message{.images = {"/attachments/a.png"},
               .tool_events = {ToolEvent{.kind = "search", .path = "p.md", .hits = {"x"}}}},
       R"(["/attachments/a.png"])", R"([{"kind":"search","path":"p.md","hits":["x"]}])", ""},
  };
  for (Case& c : cases) {
    c.m.conversation_id = conv;
    ASSERT_TRUE(InsertMessage(db_, c.m));
    auto row = Rows("SELECT role, images, tool_events, usage FROM messages WHERE id = ?", {c.m.id});
    EXPECT_EQ(row.at(0).Text("role"), "user");
    EXPECT_EQ(row.at(0).Text("images"), c.images);
    EXPECT_EQ(row.at(0).Text("tool_events"), c.tools);
    EXPECT_EQ(row.at(0).Text("usage"), c.usage);
  }
  // Undecodable JSON is dropped for its field only.
  Sql("UPDATE messages SET tool_events = '{not json', usage = '[1]' WHERE id = " +
      std::to_string(cases[3].m.id));
  // GetMessages sorts by id, so msgs[i] belongs to cases[i].
  auto msgs = *GetMessages(db_, conv);
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_TRUE(msgs[0].images.empty());
  EXPECT_FALSE(msgs[0].usage.has_value());
  EXPECT_FALSE(msgs[1].usage.has_value());
  ASSERT_TRUE(msgs[2].usage.has_value());
  EXPECT_EQ(msgs[2].usage->prompt, 5);
  // The tool events do not parse and the usage is an array, not an object, so both come back empty
  // while the images of the same row survive.
  EXPECT_TRUE(msgs[3].tool_events.empty());
  EXPECT_EQ(msgs[3].images, std::vector<std::string>{"/attachments/a.png"});
  EXPECT_FALSE(msgs[3].usage.has_value());

  std::optional<TokenUsage> a = TokenUsage{1, 2}, none;
  Add(a, TokenUsage{3, 4});
  Add(none, a);
  EXPECT_EQ(Total(a), 10);
  EXPECT_EQ(Total(none), 0);
  EXPECT_TRUE(IsZero(none));
}

// One conversation is carried through all steps, so their order matters: the trailing message
// checks come first, then the lookups, then the topics.
TEST_F(ConversationsTest, TrailingAssistantUuidLookupAndStaleTopics) {
  Time t = Time::Now().Add(-std::chrono::minutes(30));
  int64_t c = Conv("abc", t);
  EXPECT_FALSE(*DeleteTrailingAssistant(db_, c));  // empty conversation
  // All messages share the time `t`, so only the id can tell which is last. With the user message
  // last nothing is deleted, though an assistant message stands before it.
  Msg(c, "assistant", t);
  Msg(c, "user", t);
  EXPECT_FALSE(*DeleteTrailingAssistant(db_, c));
  int64_t last = Msg(c, "assistant", t);
  EXPECT_TRUE(*DeleteTrailingAssistant(db_, c));
  auto msgs = *GetMessages(db_, c);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_LT(msgs.back().id, last);

  // An unknown uuid gives an empty optional without error, while an unknown id gives the not-found
  // error.
  EXPECT_EQ((*FindConvByUUID(db_, "abc"))->id, c);
  EXPECT_FALSE(FindConvByUUID(db_, "nope")->has_value());
  EXPECT_TRUE(Is(GetConversation(db_, 999).error(), base::kErrNotFound));

  int64_t fresh = Conv("fresh", t);
  ASSERT_TRUE(UpdateConvTopics(db_, fresh, "a,b", "", t));  // topics_at == updated_at
  // Topics one second older than updated_at make this row the only stale one; `fresh` has equal
  // times and does not count.
  ASSERT_TRUE(UpdateConvTopics(db_, c, "x", "", t.Add(-std::chrono::seconds(1))));
  auto stale = *ListConvsTopicsStale(db_, t.Add(-std::chrono::hours(1)));
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0].id, c);
  EXPECT_EQ(GetConversation(db_, fresh)->updated_at, t);  // column updates leave updated_at
  // Both rows have topics and empty tokens, and their updated_at equals the bound, which shows
  // that it is inclusive. Storing tokens for one leaves a single row.
  EXPECT_EQ(ListConvsTokensMissing(db_, t)->size(), 2u);
  ASSERT_TRUE(UpdateConvTopicTokens(db_, c, "[\"x\"]"));
  EXPECT_EQ(ListConvsTokensMissing(db_, t)->size(), 1u);
  ASSERT_TRUE(ResetConversationDerived(db_, c));
  EXPECT_TRUE(GetConversation(db_, c)->topics_at.IsZero());
  // A cleared time is stored as year-one text, not as NULL.
  EXPECT_EQ(Rows("SELECT topics_at FROM conversations WHERE id = ?", {c}).at(0).Text("topics_at"),
            "0001-01-01 00:00:00+00:00");
}

// The three messages cover a row to change, a row that LIKE selects but no pair applies to, and a
// row without the folder at all.
TEST_F(ConversationsTest, RewriteImageRefsChangesContentAndListInOneUpdate) {
  int64_t c = Conv("u", Time::Now());
  Message both{.conversation_id = c,
               .content = "see ![](/images/a.png) and /images/b.png",
               .images = {"/images/a.png"}};
  // A web address that merely contains an old path is not a reference to it.
  Message other{.conversation_id = c,
                .content = "see /images/zzz.png and https://example.com/images/a.png"};
  Message plain{.conversation_id = c, .content = "nothing"};
  for (Message* m : {&both, &other, &plain}) ASSERT_TRUE(InsertMessage(db_, *m));
  EXPECT_EQ(*RewriteImageRefs(db_, {}), 0);
  auto n = RewriteImageRefs(
      db_, {{"/images/a.png", "/attachments/a.png"}, {"/images/b.png", "/attachments/b.png"}});
  ASSERT_TRUE(n);
  // Counts messages, not references: `both` has two in its content and one in its list, yet adds
  // 1.
  EXPECT_EQ(*n, 1);
  auto msgs = *GetMessages(db_, c);
  EXPECT_EQ(msgs[0].content, "see ![](/attachments/a.png) and /attachments/b.png");
  EXPECT_EQ(msgs[0].images, std::vector<std::string>{"/attachments/a.png"});
  EXPECT_EQ(msgs[1].content, "see /images/zzz.png and https://example.com/images/a.png");
}

}  // namespace
}  // namespace tolv::models

namespace tolv::models {
namespace {

// Pins down which fields are left out and which appear empty: an unset linked_doc or usage has no
// key, empty lists are written as [], and a missing link target is null.
TEST(RowJson, KeysAndLeftOutFields) {
  Message m{.id = 3,
            .conversation_id = 1,
            .role = "assistant",
            .content = "hi",
            .created_at = Time::FromUnix(1700000000, 0, 0)};
  EXPECT_EQ(base::DumpJsonCompact(base::Json(m)),
            R"({"id":3,"conversation_id":1,"role":"assistant","content":"hi",)"
            R"("created_at":"2023-11-14T22:13:20Z","images":[],"tool_events":[]})");
  m.linked_doc = "a.md";
  m.usage = TokenUsage{1, 2};
  base::Json j = m;
  EXPECT_EQ(j["linked_doc"], "a.md");
  EXPECT_EQ(j["usage"]["completion"], 2);
  Document d{.id = 1, .meta_hash = "secret-ish", .vec_hash = "v"};
  base::Json dj = d;
  // Both hashes are set above, so their absence comes from the conversion and not from empty
  // values.
  EXPECT_FALSE(dj.contains("meta_hash"));
  EXPECT_FALSE(dj.contains("vec_hash"));
  EXPECT_EQ(dj["created_at"], "0001-01-01T00:00:00Z");
  SynonymMap s{.term_key = "k", .canonical_key = "c"};
  // The JSON keys differ from the member names: term_key becomes "term" and canonical_key becomes
  // "canonical".
  EXPECT_EQ(base::Json(s)["term"], "k");
  EXPECT_EQ(base::Json(s)["canonical"], "c");
  DocLink l{.id = 1, .src_doc_id = 2};
  EXPECT_TRUE(base::Json(l)["target_doc_id"].is_null());
}

}  // namespace
}  // namespace tolv::models
