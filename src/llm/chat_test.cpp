/*
 * Runs ChatModel and ChatStreamTools against a fake endpoint and checks both what they return and
 * the JSON they send. The fixture saves a configuration that points at the fake; a test then
 * scripts a reply for /chat/completions or sets a reply text, makes the call, and looks at the
 * result, the recorded request or the captured log. Replies must be set up before the call that is
 * to receive them.
 */
#include "llm/chat.h"

#include <gtest/gtest.h>

#include "llm/errors.h"
#include "llm/test_fixture.h"
#include "logging/log.h"

namespace tolv::llm {
namespace {

using base::Json;
using testing::FakeReply;
using testing::ToolCallEvent;

class ChatTest : public LlmTest {
 protected:
  void SetUp() override {
    LlmTest::SetUp();
    Save(ChatConfig(fake_.Base(), "chat-model"));
  }
  // The callback keeps the raw pointer, so the vector must outlive the request. With null, the
  // content is accepted and dropped.
  StreamRequest Request(std::vector<std::string>* pieces = nullptr) {
    StreamRequest r;
    r.tag = "chat round 1";
    r.messages = Json::array({Json{{"role", "user"}, {"content", "问题"}}});
    r.on_content = [pieces](std::string_view p) -> Status {
      if (pieces) pieces->emplace_back(p);
      return Ok();
    };
    return r;
  }
};

TEST_F(ChatTest, ToolCallFragmentsAreJoinedByIndex) {
  struct Want {
    std::string id, name, arguments;
  };
  // Each row lists the stream events and the calls they must add up to. In the first, the argument
  // pieces "", {"q":"he and llo"} join into {"q":"hello"}, and the empty id and name of the later
  // pieces leave call_1 and search as they were.
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::vector<Want> calls;
  } cases[] = {
      {"one call over three chunks",
       {ToolCallEvent(0, "call_1", "search", ""), ToolCallEvent(0, "", "", R"({"q":"he)"),
        ToolCallEvent(0, "", "", R"(llo"})")},
       {{"call_1", "search", R"({"q":"hello"})"}}},
      {"a first index of 2 makes three calls",
       {ToolCallEvent(2, "call_c", "read", "{}")},
       {{"", "", ""}, {"", "", ""}, {"call_c", "read", "{}"}}},
      {"fragments without index start new calls",
       {ToolCallEvent(-1, "a", "x", "1"), ToolCallEvent(-1, "b", "y", "2")},
       {{"a", "x", "1"}, {"b", "y", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> events = c.events;
    // Closes the stream with a usage record, so the rows also check that token counts arrive next
    // to tool calls.
    events.push_back(testing::UsageEvent(30, 7));
    fake_.Script("/chat/completions", FakeReply::Stream(events));
    auto r = ChatStreamTools(Context::Background(), Request());
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->calls.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(r->calls[i].id, c.calls[i].id);
      // The placeholder calls made for skipped indexes have this type too, from the default in
      // ToolCall.
      EXPECT_EQ(r->calls[i].type, "function");
      EXPECT_EQ(r->calls[i].name, c.calls[i].name);
      EXPECT_EQ(r->calls[i].arguments, c.calls[i].arguments);
    }
    ASSERT_TRUE(r->usage);
    EXPECT_EQ(r->usage->prompt, 30);
    EXPECT_EQ(r->usage->completion, 7);
    EXPECT_EQ(r->model, "chat-model");
  }
}

TEST_F(ChatTest, AToolCallIndexOutOfRangeFailsTheStream) {
  // 128 is the first index over the limit; the huge one would exhaust memory if the calls were
  // grown before the check.
  for (int64_t index : {int64_t{1000000000}, int64_t{128}}) {
    fake_.Script("/chat/completions", FakeReply::Stream({ToolCallEvent(index, "x", "f", "{}")}));
    auto r = ChatStreamTools(Context::Background(), Request());
    ASSERT_FALSE(r) << index;
    EXPECT_TRUE(Is(r.error(), kErrRequestFailed)) << r.error().message();
  }
  // A negative index as the server sent it.
  fake_.Script(
      "/chat/completions",
      FakeReply::Stream(
          {R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":-1,"id":"x"}]}}]})"}));
  EXPECT_FALSE(ChatStreamTools(Context::Background(), Request()));
  // The highest index allowed: position 127 needs 128 entries, 127 of them empty placeholders.
  fake_.Script("/chat/completions", FakeReply::Stream({ToolCallEvent(127, "x", "f", "{}")}));
  auto last = ChatStreamTools(Context::Background(), Request());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->calls.size(), 128u);
}

TEST_F(ChatTest, StreamsContentReasoningAndSendsTheRequestAsBuilt) {
  fake_.Script("/chat/completions",
               FakeReply::Stream({testing::ReasoningEvent("想"), testing::ReasoningEvent("一想"),
                                  testing::ContentEvent("你"), testing::ContentEvent(""),
                                  testing::ContentEvent("好")}));
  // Five events but two pieces: reasoning goes to the result instead of the callback, and the
  // empty content event is skipped.
  std::vector<std::string> pieces;
  StreamRequest req = Request(&pieces);
  req.tools = Json::array({Json{{"type", "function"}, {"function", Json{{"name", "f"}}}}});
  auto r = ChatStreamTools(Context::Background(), req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(pieces, (std::vector<std::string>{"你", "好"}));
  EXPECT_EQ(r->reasoning, "想一想");
  // No usage event was scripted, and that must show as unset rather than as zero counts.
  EXPECT_FALSE(r->usage);
  Json sent = fake_.Requests().back().JsonBody();
  EXPECT_EQ(sent["stream"], true);
  EXPECT_EQ(sent["stream_options"], (Json{{"include_usage", true}}));
  EXPECT_EQ(sent["model"], "chat-model");
  EXPECT_EQ(sent["tools"].size(), 1u);
  // The messages must pass through unchanged.
  EXPECT_EQ(sent["messages"], req.messages);

  // No tools: the member is left out.
  ASSERT_TRUE(ChatStreamTools(Context::Background(), Request()));
  EXPECT_FALSE(fake_.Requests().back().JsonBody().contains("tools"));
}

TEST_F(ChatTest, ACallbackErrorEndsTheStreamWithThatError) {
  fake_.Script("/chat/completions",
               FakeReply::Stream({testing::ContentEvent("1"), testing::ContentEvent("2"),
                                  testing::ContentEvent("3"), testing::ContentEvent("4")}));
  // A kind known only to this test, so a match below shows that the callback's error came back
  // unwrapped by any stream error.
  const ErrorKind kStop{"stop here"};
  int seen = 0;
  StreamRequest req = Request();
  req.on_content = [&](std::string_view) -> Status {
    if (++seen == 3) return Fail(kStop);
    return Ok();
  };
  auto r = ChatStreamTools(Context::Background(), req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), kStop));
  // The fourth piece must not be delivered once the callback has failed.
  EXPECT_EQ(seen, 3);
}

TEST_F(ChatTest, ACancelledStreamReturnsNoError) {
  FakeReply slow = FakeReply::Stream({testing::ContentEvent("a"), ToolCallEvent(0, "c", "f", "{}"),
                                      testing::ContentEvent("b"), testing::UsageEvent(1, 1)});
  // The gap is longer than the 1500 ms allowed below, so the test passes only if cancelling
  // interrupts the wait for the next event.
  slow.event_gap = std::chrono::milliseconds(2000);
  fake_.Script("/chat/completions", slow);
  Context ctx = Context::WithCancel(Context::Background());
  StreamRequest req = Request();
  // Cancels from inside the callback but returns Ok, so the stream ends through the context and
  // not through a callback error.
  req.on_content = [&](std::string_view) -> Status {
    ctx.Cancel();
    return Ok();
  };
  auto start = std::chrono::steady_clock::now();
  auto r = ChatStreamTools(ctx, req);
  ASSERT_TRUE(r) << r.error().message();
  // Empty calls and unset usage are the sign of a cancelled stream, since no error is reported;
  // the model is still filled in.
  EXPECT_TRUE(r->calls.empty());
  EXPECT_FALSE(r->usage);
  EXPECT_EQ(r->model, "chat-model");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(ChatTest, BrokenStreamsAndErrorRepliesFail) {
  FakeReply cut = FakeReply::Stream({testing::ContentEvent("a"), testing::ContentEvent("b")});
  // Drops the connection after the first of two events, so content has already been received when
  // the failure comes.
  cut.close_after_events = 1;
  FakeReply not_json = FakeReply::Stream({"{oops"});
  FakeReply in_band = FakeReply::Stream({R"({"error":{"message":"quota"}})"});
  // The kind matters as well as the failure: a lost connection, an unreadable event and an error
  // reported by the server must stay distinguishable.
  struct Case {
    const char* name;
    FakeReply reply;
    const ErrorKind* kind;
  } cases[] = {
      {"connection dropped mid-stream", cut, &kErrNetwork},
      {"event that is not JSON", not_json, &kErrRequestFailed},
      {"error event", in_band, &kErrAPI},
      {"error status", FakeReply::Json(500, Json{{"error", Json{{"message", "boom"}}}}), &kErrAPI},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Script("/chat/completions", c.reply);
    auto r = ChatStreamTools(Context::Background(), Request());
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), *c.kind)) << r.error().message();
  }
}

TEST_F(ChatTest, ChatModelSendsOnlyModelAndMessages) {
  fake_.SetReplyText("答复");
  // The override is two spaces, which counts as blank and selects the configured model; the empty
  // system prompt adds no message.
  auto r = ChatModel(Context::Background(), "summary/tags", "  ", "", "用户提示");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "答复");
  Json sent = fake_.Requests().back().JsonBody();
  // Compares the whole body, so any additional member, such as a stream or thinking option, would
  // fail here.
  EXPECT_EQ(sent,
            (Json{{"model", "chat-model"},
                  {"messages", Json::array({Json{{"role", "user"}, {"content", "用户提示"}}})}}));

  ASSERT_TRUE(ChatModel(Context::Background(), "t", "other-model", "系统", "u"));
  sent = fake_.Requests().back().JsonBody();
  EXPECT_EQ(sent["model"], "other-model");
  ASSERT_EQ(sent["messages"].size(), 2u);
  EXPECT_EQ(sent["messages"][0], (Json{{"role", "system"}, {"content", "系统"}}));

  // A successful status with an empty choices array must still be an error, with the localized
  // message.
  fake_.Script("/chat/completions", FakeReply::Json(200, Json{{"choices", Json::array()}}));
  auto empty = ChatModel(Context::Background(), "t", "", "", "u");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "模型没有返回任何结果");
}

TEST_F(ChatTest, NoPromptOrReplyTextAtInfo) {
  // The tail 7f3a is shared by the prompts and the reply, so one search finds a leak of either.
  // The text has 6 Chinese characters and 5 ASCII ones, the chars=11 expected at the end.
  const std::string secret = "机密笔记内容-7f3a";
  fake_.SetReplyText("回复里的机密-7f3a");
  // Must exist before the calls so that their log lines are captured.
  logging::Capture log;
  ASSERT_TRUE(ChatModel(Context::Background(), "t", "", "系统 " + secret, "用户 " + secret));
  StreamRequest req = Request();
  req.messages = Json::array(
      {Json{{"role", "user"},
            {"content",
             Json::array({Json{{"type", "text"}, {"text", secret}},
                          Json{{"type", "image_url"}, {"image_url", Json{{"url", "data:x"}}}}})}}});
  ASSERT_TRUE(ChatStreamTools(Context::Background(), req));
  bool debug_has_it = false;
  for (const auto& line : log.Lines()) {
    if (line.level >= logging::Level::kInfo)
      EXPECT_EQ(line.message.find("7f3a"), std::string::npos) << line.message;
    else if (line.message.find("7f3a") != std::string::npos)
      debug_has_it = true;
  }
  // Shows that the text did reach the captured log at a lower level; without this, the check above
  // could pass on a log that never held it.
  EXPECT_TRUE(debug_has_it);
  EXPECT_TRUE(log.Contains("[llm] chat round 1: msg[0] role=user chars=11 images=1"));
}

}  // namespace
}  // namespace tolv::llm
