/*
 * Exercises the Gemini transport against a fake TLS server, and the URL and merge helpers with
 * tables. The turn tests share one pattern: Stream plays tool-call events so that the turn records
 * their extra content, FollowUp sends a conversation naming the same call id, and Extra reads what
 * the server received for that call. The error test also drives the transport directly with a
 * RecordingSink, to see the exact status, headers and body handed on.
 */
#include "llm/gemini.h"

#include <gtest/gtest.h>

#include "llm/client.h"
#include "llm/errors.h"
#include "llm/test_fixture.h"

namespace tolv::llm {
namespace {

using base::Json;
using testing::FakeReply;
using testing::ToolCallEvent;

const Json kSig = Json{{"google", Json{{"thought_signature", "c2ln"}}}};

class RecordingSink : public ResponseSink {
 public:
  Status OnHead(int s, const Headers& h) override {
    status = s;
    headers = h;
    return Ok();
  }
  Status OnBody(std::string_view b) override {
    body.append(b);
    return Ok();
  }
  Status OnEnd() override { return Ok(); }
  int status = 0;
  Headers headers;
  std::string body;
};

class GeminiTest : public LlmTest {
 protected:
  // TLS is needed because a URL counts as Gemini only with https; SetUp then makes the fake's own
  // origin the configured base.
  GeminiTest() : LlmTest({.tls = true, .dns_names = {}}) {}
  void SetUp() override {
    LlmTest::SetUp();
    base_ = fake_.Origin() + "/v1beta/openai";
    settings_.Set(&ClientSettings::gemini_base, base_);
  }
  // The assistant message at index 1 carries call_1, the id the streamed events use. Extra reads
  // exactly that position, so the two must change together.
  Json Turn(const std::string& model = "gemini-x") const {
    Json call{{"id", "call_1"},
              {"type", "function"},
              {"function", Json{{"name", "read"}, {"arguments", "{}"}}}};
    return Json{
        {"model", model},
        {"messages",
         Json::array({Json{{"role", "user"}, {"content", "q"}},
                      Json{{"role", "assistant"}, {"tool_calls", Json::array({call})}},
                      Json{{"role", "tool"}, {"tool_call_id", "call_1"}, {"content", "r"}}})}};
  }
  // Streams `events` within the turn, then sends a follow-up request and returns what the
  // fake received for it.
  Json FollowUp(const Client& client, const std::shared_ptr<GeminiTurn>& turn,
                const std::string& model = "gemini-x") {
    auto reply = client.CreateChatCompletion(Context::Background(), Turn(model), turn);
    EXPECT_TRUE(reply) << reply.error().message();
    return fake_.Requests().back().JsonBody();
  }
  void Stream(const Client& client, const std::shared_ptr<GeminiTurn>& turn,
              std::vector<std::string> events) {
    fake_.Script("/chat/completions", FakeReply::Stream(std::move(events)));
    // The model is fixed, so content is recorded under "gemini-x"; a follow-up with another model
    // has a different scope.
    Json req{{"model", "gemini-x"}, {"stream", true}, {"messages", Json::array()}};
    Status st = client.StreamChatCompletion(
        Context::Background(), req, [](const Json&) -> Status { return Ok(); }, turn);
    ASSERT_TRUE(st) << st.error().message();
  }
  // A missing member comes back as null, so comparing with Json() checks that nothing was
  // replayed.
  static Json Extra(const Json& sent) {
    const Json& tc = sent["messages"][1]["tool_calls"][0];
    return tc.contains("extra_content") ? tc["extra_content"] : Json();
  }
  std::string base_;
};

TEST_F(GeminiTest, ReplaysRecordedExtraContentIntoTheSameTurnOnly) {
  GeminiTurnScope scope(Context::Background());
  Client client = ClientWith(base_, kTestKey);
  // The id and the extra content arrive in different fragments.
  Stream(client, scope.turn(),
         {ToolCallEvent(0, "call_1", "read", ""), ToolCallEvent(0, "", "", "{}", kSig),
          testing::UsageEvent(1, 1)});
  // The first follow-up repeats URL, key and model and gets the content. The next ones change the
  // key, then the model, then drop the turn, and each misses. After Release even the matching
  // request gets nothing.
  EXPECT_EQ(Extra(FollowUp(client, scope.turn())), kSig);
  EXPECT_EQ(Extra(FollowUp(ClientWith(base_, "sk-another-key-000000"), scope.turn())), Json());
  EXPECT_EQ(Extra(FollowUp(client, scope.turn(), "gemini-y")), Json());
  EXPECT_EQ(Extra(FollowUp(client, nullptr)), Json());
  scope.Release();
  EXPECT_EQ(Extra(FollowUp(client, scope.turn())), Json());
}

// Text events between the fragments, and a member name written with an escape, change
// nothing of what is recorded.
TEST_F(GeminiTest, EscapedNamesAndTextEventsAreFollowed) {
  GeminiTurnScope scope(Context::Background());
  Client client = ClientWith(base_, kTestKey);
  std::string escaped = ToolCallEvent(0, "", "", "{}", kSig);
  escaped.replace(escaped.find("tool_calls"), 10, "tool\\u005fcalls");
  Stream(client, scope.turn(),
         {ToolCallEvent(0, "call_1", "read", ""), testing::ContentEvent("text"), escaped});
  EXPECT_EQ(Extra(FollowUp(client, scope.turn())), kSig);
}

TEST_F(GeminiTest, FragmentsMergeAndAnEndedTurnRecordsNothing) {
  GeminiTurnScope scope(Context::Background());
  Client client = ClientWith(base_, kTestKey);
  // A line over the limit is skipped whole; the lines after it are still read.
  std::string huge = testing::ContentEvent(std::string(kGeminiBufferLimit + 10, 'x'));
  Stream(client, scope.turn(),
         {huge, ToolCallEvent(0, "call_1", "read", "", Json{{"google", Json{{"a", 1}}}}),
          ToolCallEvent(0, "", "", "{}", Json{{"google", Json{{"b", 2}}}})});
  // The two fragments bring {"a":1} and {"b":2} under "google". Had the second replaced the first,
  // a would be missing here.
  EXPECT_EQ(Extra(FollowUp(client, scope.turn())), (Json{{"google", Json{{"a", 1}, {"b", 2}}}}));

  Context ctx = Context::WithCancel(Context::Background());
  GeminiTurnScope ended(ctx);
  // The turn's context is cancelled before the stream starts, while the requests run on the
  // background context. They therefore succeed, and the missing content comes from the ended turn
  // alone.
  ctx.Cancel();
  Stream(client, ended.turn(), {ToolCallEvent(0, "call_1", "read", "{}", kSig)});
  EXPECT_EQ(Extra(FollowUp(client, ended.turn())), Json());
}

TEST_F(GeminiTest, ErrorArraysArriveAsTheirOneObject) {
  Json inner{{"error", Json{{"code", 429}, {"message", "quota exhausted"}}}};
  struct Case {
    const char* name;
    std::string path;
    Json body;
    bool unwrapped;
  } cases[] = {
      {"one element", "/chat/completions", Json::array({inner}), true},
      {"two elements", "/chat/completions", Json::array({inner, inner}), false},
      {"element without error", "/chat/completions", Json::array({Json{{"x", 1}}}), false},
      {"embeddings too", "/embeddings", Json::array({inner}), true},
  };
  // Used without a client or a turn, which shows that unwrapping needs no turn and works for
  // embeddings too.
  GeminiTransport transport(DefaultTransport());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Script(c.path, FakeReply::Json(429, c.body));
    HTTPRequest req;
    req.url = base_ + c.path;
    req.body = R"({"model":"m"})";
    RecordingSink sink;
    ASSERT_TRUE(transport.RoundTrip(req, sink));
    EXPECT_EQ(sink.status, 429);
    // An unwrapped body is the inner object's compact text; in the other cases the array has to
    // arrive unchanged.
    EXPECT_EQ(sink.body, c.unwrapped ? inner.dump() : c.body.dump());
    // A held body is handed on without the length the server gave for the original.
    EXPECT_EQ(HeaderValue(sink.headers, "Content-Length"), "");
    EXPECT_EQ(HeaderValue(sink.headers, "Content-Type"), "application/json");
  }
  // The same reply through the client: once unwrapped, the body is an error object, so it is
  // reported as kErrAPI with the server's message, and the 429 makes it retryable.
  fake_.Script("/chat/completions", FakeReply::Json(429, Json::array({inner})));
  auto reply = ClientWith(base_, kTestKey).CreateChatCompletion(Context::Background(), Turn());
  ASSERT_FALSE(reply);
  EXPECT_TRUE(Is(reply.error(), kErrAPI));
  EXPECT_TRUE(IsRetryableAIError(reply.error()));
  EXPECT_NE(reply.error().message().find("quota exhausted"), std::string::npos);
}

TEST_F(GeminiTest, EmbeddingsOfATurnAreNotRewrittenAndBadChatBodiesAreRefused) {
  GeminiTurnScope scope(Context::Background());
  Client client = ClientWith(base_, kTestKey);
  // Fills the turn with content for call_1 first, so that the embeddings request below, whose body
  // names that call, would have something to replay.
  Stream(client, scope.turn(), {ToolCallEvent(0, "call_1", "read", "{}", kSig)});
  HTTPRequest req;
  req.url = base_ + "/embeddings";
  req.body = Turn().dump();
  req.gemini_turn = scope.turn();
  RecordingSink sink;
  ASSERT_TRUE(GeminiTransport(DefaultTransport()).RoundTrip(req, sink));
  EXPECT_EQ(fake_.Requests().back().body, *req.body);

  // "[1]" is valid JSON but not an object. The unchanged request count proves it was refused
  // before anything was sent.
  size_t before = fake_.Requests().size();
  req.url = base_ + "/chat/completions";
  req.body = "[1]";
  Status st = GeminiTransport(DefaultTransport()).RoundTrip(req, sink);
  EXPECT_FALSE(st);
  EXPECT_EQ(fake_.Requests().size(), before);
}

// There is no fixture here, so the URLs are compared with the default gemini_base. An explicit
// 443, a trailing slash and upper case in the host are accepted; another port, user information or
// a query is not.
TEST(GeminiBaseTest, OnlyTheCompatibilityBase) {
  struct Case {
    const char* url;
    bool want;
  } cases[] = {
      {"https://generativelanguage.googleapis.com/v1beta/openai", true},
      {"https://generativelanguage.googleapis.com/v1beta/openai/", true},
      {"https://generativelanguage.googleapis.com:443/v1beta/openai", true},
      {"https://GenerativeLanguage.googleapis.com/v1beta/openai", true},
      {"http://generativelanguage.googleapis.com/v1beta/openai", false},
      {"https://generativelanguage.googleapis.com:8443/v1beta/openai", false},
      {"https://u:p@generativelanguage.googleapis.com/v1beta/openai", false},
      {"https://generativelanguage.googleapis.com/v1beta/openai?x=1", false},
      {"https://generativelanguage.googleapis.com/v1beta", false},
      {"https://example.com/v1beta/openai", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsGeminiBase(c.url), c.want) << c.url;
  EXPECT_TRUE(
      IsGeminiRequest("https://generativelanguage.googleapis.com/v1beta/openai/chat/completions"));
  EXPECT_TRUE(
      IsGeminiRequest("https://generativelanguage.googleapis.com/v1beta/openai/embeddings"));
  // Cutting the suffix leaves the query in place, which is enough to refuse the URL.
  EXPECT_FALSE(
      IsGeminiRequest("https://generativelanguage.googleapis.com/v1beta/openai/embeddings?k=1"));
}

// Covers both rules: objects join member by member, and when one side is no object the newer text
// wins whole, so {"a":1} followed by null gives null. Results are compared as text, so they have
// to be compact.
TEST(MergeGeminiExtraTest, ObjectsMergeRecursively) {
  struct Case {
    const char* old_raw;
    const char* next_raw;
    const char* want;
  } cases[] = {
      {R"({"g":{"a":1}})", R"({"g":{"b":2}})", R"({"g":{"a":1,"b":2}})"},
      {R"({"g":{"a":1}})", R"({"g":[1]})", R"({"g":[1]})"},
      {"", R"({"a":1})", R"({"a":1})"},
      {"null", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", "null", "null"},
      {R"({"a":{"x":1}})", R"({"a":{"x":2}})", R"({"a":{"x":2}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MergeGeminiExtra(c.old_raw, c.next_raw), c.want) << c.old_raw;
}

}  // namespace
}  // namespace tolv::llm
