/*
 * Runs clients against a fake server and checks both directions: what arrives there (path,
 * headers, body) and what the caller gets back for replies, failures and retries. Most tests
 * script a reply or save a configuration, make a call, then read the requests that the fake
 * recorded. Because those records pile up within a test, the table-driven ones note the count
 * before each case. The preset and TLS tests use fixtures of their own for provider host names and
 * certificates, and a few tests call plain helpers with no server.
 */
#include "llm/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "llm/chat.h"
#include "llm/errors.h"
#include "llm/retry.h"
#include "llm/test_fixture.h"
#include "logging/log.h"

namespace tolv::llm {
namespace {

using base::Json;
using testing::FakeReply;

// The smallest useful chat body: one user message. The model name matters only to tests that look
// at it.
Json Hello(const std::string& model = "m") {
  return Json{{"model", model},
              {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}};
}

class ClientTest : public LlmTest {};

TEST_F(ClientTest, RewritingTransportsChangeOnlyJsonObjects) {
  struct Case {
    const char* name;
    Client client;
    std::string body;
    // Json built from nullptr is null, which marks the cases where the transport must leave the
    // body alone.
    Json want;  // null: the body arrives as sent
  };
  // One member is an empty object and the other a one-element array, so a merge with the request's
  // own values would show in the result.
  Json patch{{"web_search_options", Json::object()}, {"tools", Json::array({"patched"})}};
  std::vector<Case> cases = {
      {"array through thinking", DeepseekClient(fake_.Base(), kTestKey, "disabled"), "[1,2]",
       nullptr},
      {"array through patch", ClientWithPatch(fake_.Base(), kTestKey, patch), "[1,2]", nullptr},
      {"empty object gets the switch", DeepseekClient(fake_.Base(), kTestKey, "disabled"), "{}",
       Json{{"thinking", Json{{"type", "disabled"}}}}},
      {"switch replaces an earlier one", DeepseekClient(fake_.Base(), kTestKey, "enabled"),
       R"({"thinking":{"type":"disabled","x":1}})", Json{{"thinking", Json{{"type", "enabled"}}}}},
      {"patch members replace whole", ClientWithPatch(fake_.Base(), kTestKey, patch),
       R"({"web_search_options":{"search_context_size":"high"},"tools":[1,2],"model":"m"})",
       Json{{"web_search_options", Json::object()},
            {"tools", Json::array({"patched"})},
            {"model", "m"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = fake_.Requests().size();
    // A raw body goes through the transport as the client would send it.
    auto parsed = base::ParseJson(c.body);
    ASSERT_TRUE(parsed);
    (void)c.client.CreateChatCompletion(Context::Background(), *parsed);
    // The call's own result is discarded above; this test judges only the body that reached the
    // server.
    auto reqs = fake_.Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    Json got = reqs.back().JsonBody();
    if (c.want.is_null()) {
      EXPECT_EQ(got, *parsed);
    } else {
      // Equal members plus an equal count make this an exact match: a stray extra member fails on
      // size. For the patch case `{"search_context_size":"high"}` must end as `{}`, and `[1,2]` as
      // `["patched"]`.
      for (const auto& [k, v] : c.want.items()) EXPECT_EQ(got[k], v) << k;
      EXPECT_EQ(got.size(), c.want.size());
    }
  }
}

TEST_F(ClientTest, SendsTheKeyAsBearerTokenAndDecodesTheReply) {
  fake_.SetReplyText("你好呀");
  // The added "/" checks that URL() trims the base; otherwise the path below would hold "//chat".
  Client c = ClientWith(fake_.Base() + "/", kTestKey);
  auto reply = c.CreateChatCompletion(Context::Background(), Hello());
  // ASSERT rather than EXPECT, because the next line dereferences the reply.
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ((*reply)["choices"][0]["message"]["content"], "你好呀");
  auto reqs = fake_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].Header("Authorization"), std::string("Bearer ") + kTestKey);
}

TEST_F(ClientTest, EmbeddingsAreDeterministicOrScripted) {
  // Only "b" is scripted. The two "a" inputs get the fake's own vector of 8 numbers, which must be
  // the same at positions 0 and 2 and in a second request.
  fake_.SetEmbedding("b", {1.0f, 0.0f});
  Client c = ClientWith(fake_.Base(), kTestKey);
  Json req{{"model", "e"}, {"input", Json::array({"a", "b", "a"})}};
  auto first = c.CreateEmbeddings(Context::Background(), req);
  auto again = c.CreateEmbeddings(Context::Background(), req);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(again);
  ASSERT_EQ((*first)["data"].size(), 3u);
  EXPECT_EQ((*first)["data"][0]["embedding"].size(), 8u);
  EXPECT_EQ((*first)["data"][0]["embedding"], (*first)["data"][2]["embedding"]);
  EXPECT_EQ((*first)["data"], (*again)["data"]);
  // 1.0f and 0.0f convert to double exactly, so comparing for equality is sound here.
  EXPECT_EQ((*first)["data"][1]["embedding"], Json::array({1.0, 0.0}));
  EXPECT_EQ(fake_.Requests().back().path, "/v1/embeddings");
}

// Ties three things together for each failure: the kind that ReplyError or the transport gives,
// the status kept in the detail, and how the retry predicates sort it. No row is both retryable
// and permanent.
TEST_F(ClientTest, FailedRepliesCarryTheirKindAndStatus) {
  struct Case {
    FakeReply reply;
    const ErrorKind* kind;
    int status;
    bool retryable, permanent;
  } cases[] = {
      {FakeReply::Json(404, Json{{"error", Json{{"message", "model gone"}}}}), &kErrAPI, 404, false,
       true},
      {FakeReply::Json(401, Json{{"error", "bad key"}}), &kErrAPI, 401, false, true},
      {FakeReply::Json(429, Json{{"error", Json{{"message", "slow down"}}}}), &kErrAPI, 429, true,
       false},
      {[] {
         // The body is not JSON, so ReplyError takes the excerpt path and gives kErrHTTPStatus;
         // 502 is retryable as a status of 500 or more.
         FakeReply r;
         r.status = 502;
         r.content_type = "text/html";
         r.body = "<html>bad gateway</html>";
         return r;
       }(),
       &kErrHTTPStatus, 502, true, false},
      {[] {
         FakeReply r;
         // No status ever arrives, so there is no HTTPErrorDetail and HTTPStatusOf answers 0. The
         // error is retryable through its kind, kErrNetwork.
         r.close_without_reply = true;
         return r;
       }(),
       &kErrNetwork, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    fake_.Script("/chat/completions", c.reply);
    auto reply =
        ClientWith(fake_.Base(), kTestKey).CreateChatCompletion(Context::Background(), Hello());
    ASSERT_FALSE(reply);
    EXPECT_TRUE(Is(reply.error(), *c.kind)) << reply.error().message();
    EXPECT_EQ(HTTPStatusOf(reply.error()), c.status);
    EXPECT_EQ(IsRetryableAIError(reply.error()), c.retryable);
    EXPECT_EQ(IsPermanentAIError(reply.error()), c.permanent);
  }
  // Cancellation and an expired deadline are neither retryable nor permanent: the caller gave up,
  // and the service said nothing about the request. The empty Error covers the early return for no
  // error.
  EXPECT_FALSE(IsRetryableAIError(Error(base::kErrCanceled)));
  EXPECT_FALSE(IsRetryableAIError(Error(base::kErrDeadline)));
  EXPECT_FALSE(IsRetryableAIError(Error()));
  EXPECT_TRUE(IsPermanentAIError(NoEmbeddingModelError()));
  EXPECT_FALSE(IsPermanentAIError(Error(base::kErrCanceled)));
}

TEST_F(ClientTest, RefusesToSendAKeyOverPlainHttpToAPublicHost) {
  auto start = std::chrono::steady_clock::now();
  auto reply = ClientWith("http://203.0.113.7:8080/v1", kTestKey)
                   .CreateChatCompletion(Context::Background(), Hello());
  ASSERT_FALSE(reply);
  EXPECT_TRUE(Is(reply.error(), kErrPlainTextKey)) << reply.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The refusal may end up in logs or on screen, so its text must not contain the key.
  EXPECT_EQ(reply.error().message().find(kTestKey), std::string::npos);
  // A name that leads to loopback is fine, as are private addresses.
  std::string by_name = "http://localhost:" + std::to_string(fake_.port()) + "/v1";
  EXPECT_TRUE(ClientWith(by_name, kTestKey).CreateChatCompletion(Context::Background(), Hello()));
  for (const char* ip : {"10.1.2.3", "172.16.0.1", "192.168.1.20", "127.0.0.2", "::1", "fd00::1"})
    EXPECT_TRUE(internal::IsLocalAddress(ip)) << ip;
  for (const char* ip : {"8.8.8.8", "172.32.0.1", "203.0.113.7", "2001:db8::1"})
    EXPECT_FALSE(internal::IsLocalAddress(ip)) << ip;
}

TEST_F(ClientTest, WithAIRetry) {
  struct Case {
    const char* name;
    // Served in this order, one for each attempt. A status of 200 gets an empty choices list,
    // others an error whose message is the index in this list.
    std::vector<int> statuses;
    int want_status;  // 0: success
    size_t attempts;
    size_t warns;
  } cases[] = {
      {"429 then 200", {429, 200}, 0, 2, 1},
      {"404 fails at once", {404}, 404, 1, 0},
      {"503 twice returns the second", {503, 503}, 503, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests from earlier cases stay recorded, so attempts are counted as a difference.
    size_t before = fake_.Requests().size();
    for (size_t i = 0; i < c.statuses.size(); ++i)
      fake_.Script("/chat/completions",
                   FakeReply::Json(c.statuses[i],
                                   c.statuses[i] == 200
                                       ? Json{{"choices", Json::array()}}
                                       : Json{{"error", Json{{"message", std::to_string(i)}}}}));
    // Created anew for each case, so that warnings of the case before are not counted.
    logging::Capture log;
    Client client = ClientWith(fake_.Base(), kTestKey);
    auto start = std::chrono::steady_clock::now();
    Status st = WithAIRetry(Context::Background(), "tag", [&]() -> Status {
      auto r = client.CreateChatCompletion(Context::Background(), Hello());
      if (!r) return Fail(r.error());
      return Ok();
    });
    EXPECT_EQ(fake_.Requests().size() - before, c.attempts);
    EXPECT_EQ(log.Count(logging::Level::kWarn), c.warns);
    // One warning goes with one pause. Two attempts therefore mean one warning, and a 404, which
    // is not retried, means none.
    if (c.warns) {
      EXPECT_TRUE(
          log.Contains("[apply] tag: transient upstream error (attempt 1/2), retry in 30ms"));
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    }
    if (c.want_status == 0) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(HTTPStatusOf(st.error()), c.want_status);
      if (c.attempts == 2) {
        // Messages carry the attempt index, so "HTTP 503: 1" proves that the second failure is
        // returned; the first would read "HTTP 503: 0".
        EXPECT_NE(st.error().message().find(": 1"), std::string::npos);
      }
    }
  }
}

TEST_F(ClientTest, WithAIRetryReturnsTheContextErrorWhenCancelledDuringThePause) {
  // Far longer than the 2 seconds allowed below, so the test passes only if cancelling cuts the
  // pause short.
  settings_.Set(&ClientSettings::retry_pause, std::chrono::milliseconds(5000));
  Context ctx = Context::WithCancel(Context::Background());
  int calls = 0;
  // Declared after ctx and therefore destroyed first: the jthread joins before the context that it
  // cancels goes away.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Status st = WithAIRetry(ctx, "t", [&]() -> Status {
    ++calls;
    // `{}` holds no "error", so this is kErrHTTPStatus with 503. It has to be retryable, or
    // WithAIRetry would return without entering the pause.
    return Fail(ReplyError(503, "{}"));
  });
  ASSERT_FALSE(st);
  // The caller sees the cancellation, not the 503 that led to the pause; calls == 1 shows that no
  // further attempt followed it.
  EXPECT_TRUE(Is(st.error(), base::kErrCanceled));
  EXPECT_EQ(calls, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(ClientTest, SlotClientsAndConfigurationErrors) {
  // A key without a model does not make a chat slot.
  Save(ChatConfig(fake_.Base(), ""));
  auto none = NewClient();
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), kErrNoChatModel));
  EXPECT_TRUE(IsPermanentAIError(none.error()));

  // A chat key without any web search names the providers that have it.
  aiconfig::AIConfig cfg = ChatConfig(fake_.Base(), "local-model");
  // The chat key stays in place while the search slot no longer binds, which leads NewSearchClient
  // to WebSearchUnsupported() instead of the missing-model error.
  cfg.slots->search.mode = "off";
  Save(cfg);
  auto search = NewSearchClient();
  ASSERT_FALSE(search);
  EXPECT_TRUE(Is(search.error(), kErrNoWebSearch));
  EXPECT_TRUE(IsPermanentAIError(search.error()));
  EXPECT_NE(search.error().message().find(
                "阿里云百炼（通义千问）、阿里云百炼 · 国际站（新加坡）、智谱 GLM、OpenAI"),
            std::string::npos)
      << search.error().message();

  // Works on the same saved configuration: switching search off must not disturb the chat slot.
  auto chat = NewClient();
  ASSERT_TRUE(chat) << chat.error().message();
  EXPECT_EQ(chat->config.model, "local-model");
  EXPECT_EQ(chat->client.base(), fake_.Base());
}

TEST(LogTextTest, HostOfAndPreviewText) {
  // The port is kept while scheme and path are dropped; text without a scheme, such as "word",
  // comes back whole.
  EXPECT_EQ(HostOf("https://api.example.com:8443/v1/chat"), "api.example.com:8443");
  EXPECT_EQ(HostOf("https://api.example.com/v1"), "api.example.com");
  EXPECT_EQ(HostOf("word"), "word");
  // A run of whitespace, newlines included, shrinks to one space, and the ends are trimmed.
  EXPECT_EQ(PreviewText("a\n\n  b", 10), "a b");
  EXPECT_EQ(PreviewText("  lead and trail  ", 100), "lead and trail");
  std::string long_text(300, 'x');
  EXPECT_EQ(PreviewText(long_text, 256), std::string(256, 'x') + "…");
  // The limit counts characters, not bytes: these four take 12 bytes in UTF-8, and a limit of 2
  // keeps two whole ones. The ellipsis comes on top of the limit.
  EXPECT_EQ(PreviewText("你好世界", 2), "你好…");
}

TEST(QwenThinkingTest, OnlyQwenWithThinkingOff) {
  struct Case {
    const char* model;
    bool deep;
    bool set;
  } cases[] = {{"Qwen-Max", false, true},
               {"qwen3.7-plus", false, true},
               {"QWEN", true, false},
               {"deepseek-flash", false, false},
               {"gpt-4o", false, false}};
  for (const Case& c : cases) {
    // Starts with a member already under the key, so a row shows either that it was replaced whole
    // or that the request was left untouched.
    Json req{{"model", c.model}, {"chat_template_kwargs", Json{{"other", 1}}}};
    ApplyQwenThinking(req, c.model, c.deep);
    if (c.set)
      EXPECT_EQ(req["chat_template_kwargs"], (Json{{"enable_thinking", false}})) << c.model;
    else
      EXPECT_EQ(req["chat_template_kwargs"], (Json{{"other", 1}})) << c.model;
  }
  EXPECT_TRUE(ModelSupportsThinking("  DeepSeek-V4 "));
  EXPECT_FALSE(ModelSupportsThinking("gpt-4o"));
}

// The preset providers, each reached under its own host name.
class PresetClientTest : public LlmPresetTest {};

// Follows a saved preset configuration through to the body that the provider would receive. The
// fixture lets real provider host names reach the fake, so the slot is chosen from the same base
// URLs as in use.
TEST_F(PresetClientTest, ThinkingSwitchesAndSearchPatchesPerPreset) {
  struct Case {
    const char* name;
    const char* base;
    const char* model;
    bool search;         // through the search client, else the chat client
    Json want;           // members the request must carry
    const char* absent;  // a member it must not carry
  } cases[] = {
      {"deepseek chat", "https://api.deepseek.com/v1", "deepseek-flash", false,
       Json{{"thinking", Json{{"type", "disabled"}}}}, "chat_template_kwargs"},
      {"qwen chat", "https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen3.7-plus", false,
       Json{{"chat_template_kwargs", Json{{"enable_thinking", false}}}}, "thinking"},
      {"dashscope search", "https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen3.7-plus",
       true, Json{{"enable_search", true}, {"search_options", Json{{"forced_search", true}}}},
       "thinking"},
      {"zhipu search replaces tools", "https://open.bigmodel.cn/api/paas/v4", "glm-4.6", true,
       Json{{"tools", Json::array({Json{{"type", "web_search"},
                                        {"web_search", Json{{"enable", true},
                                                            {"search_engine", "search_pro"},
                                                            {"search_result", true}}}}})}},
       "thinking"},
      {"openai search", "https://api.openai.com/v1", "gpt-4o", true,
       Json{{"web_search_options", Json::object()}, {"model", "gpt-5-search-api"}}, "thinking"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Save(ChatConfig(c.base, c.model));
    size_t before = fake_.Requests().size();
    // Carries a function tool on purpose: the zhipu patch has to replace the whole "tools" array,
    // not append to it.
    Json request{
        {"messages", Json::array({Json{{"role", "user"}, {"content", "q"}}})},
        {"tools", Json::array({Json{{"type", "function"}, {"function", Json{{"name", "f"}}}}})}};
    if (c.search) {
      auto sc = NewSearchClient();
      ASSERT_TRUE(sc) << sc.error().message();
      // The search slot can name another model than the chat slot. With gpt-4o configured, the
      // OpenAI case must arrive as gpt-5-search-api.
      request["model"] = sc->model;
      auto reply = sc->client.CreateChatCompletion(Context::Background(), request);
      ASSERT_TRUE(reply) << reply.error().message();
    } else {
      // Goes through ChatModel because Client itself never adds chat_template_kwargs; a bare
      // client would miss the Qwen switch.
      auto reply = ChatModel(Context::Background(), "t", "", "", "q");
      ASSERT_TRUE(reply) << reply.error().message();
    }
    auto reqs = fake_.Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    Json got = reqs.back().JsonBody();
    // Other members may be present, so there is no size check here; `absent` guards against the
    // one that would mean a wrong switch.
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ(got[k], v) << k;
    EXPECT_FALSE(got.contains(c.absent));
  }
}

}  // namespace
}  // namespace tolv::llm

namespace tolv::llm {
namespace {

using base::Json;

class TlsClientTest : public LlmTest {
 protected:
  // The server speaks TLS with a certificate from the test's own CA, so a client has to be given
  // that CA to connect.
  TlsClientTest() : LlmTest({.tls = true, .dns_names = {}}) {}
};

TEST_F(TlsClientTest, TrustsTheTestCAOnlyWhenGiven) {
  Json hello{{"model", "m"}, {"messages", Json::array()}};
  auto ok = ClientWith(fake_.Base(), kTestKey).CreateChatCompletion(Context::Background(), hello);
  EXPECT_TRUE(ok) << ok.error().message();
  // Emptying the setting takes the test CA away, and the same request must now fail. It is
  // kErrRequestFailed and not kErrNetwork, since trying again would not change the certificate.
  settings_.Set(&ClientSettings::extra_ca_pem, std::string());
  auto refused =
      ClientWith(fake_.Base(), kTestKey).CreateChatCompletion(Context::Background(), hello);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), kErrRequestFailed)) << refused.error().message();
  EXPECT_FALSE(IsRetryableAIError(refused.error()));
}

}  // namespace
}  // namespace tolv::llm
