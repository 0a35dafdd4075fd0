/*
 * Runs the connection tests against a local fake server and checks both sides: the ProbeResult the
 * user would see and the request that was sent. The fixture redirects the platform addresses to
 * that server, so the bases can be real ones and still decide the platform rules. Script plants a
 * reply for one path, and a single request uses it up; after that the fixture's normal replies
 * return. The message texts are compared literally, so rewording a diagnosis means changing it
 * here too.
 */
#include "llm/probe.h"

#include <gtest/gtest.h>

#include "llm/test_fixture.h"

namespace tolv::llm {
namespace {

using base::Json;
using testing::FakeReply;

constexpr const char* kDashScope = "https://dashscope.aliyuncs.com/compatible-mode/v1";
constexpr const char* kDeepSeek = "https://api.deepseek.com/v1";

// An empty `part` is found in any text, so "" in a case table means that the field is not checked,
// not that it is empty.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ProbeTest : public LlmPresetTest {
 protected:
  void SetUp() override {
    LlmPresetTest::SetUp();
    // The rerank address is a setting of its own and does not follow the slot's base, so it is
    // pointed at the fake server separately.
    settings_.Set(&ClientSettings::rerank_url,
                  fake_.Origin() + "/api/v1/services/rerank/text-rerank/text-rerank");
    cfg_ = ChatConfig(kDashScope, "qwen3.7-plus");
    cfg_.slots->embed.model = "text-embedding-v4";
    cfg_.slots->rerank.model = "gte-rerank-v2";
  }
  ProbeResult Text(const std::string& base = kDashScope,
                   const std::string& model = "qwen3.7-plus") {
    return TestProviderConnection(Context::Background(), "text", base, kTestKey, model);
  }
  aiconfig::AIConfig cfg_;
};

// Covers the good path of four slots in one call. Results must follow the order asked for,
// although the tests run at the same time.
TEST_F(ProbeTest, ProbeSlotsReturnsOneResultPerSlotInOrder) {
  auto results = ProbeSlots(Context::Background(), {"chat", "embed", "search", "rerank"}, cfg_);
  ASSERT_EQ(results.size(), 4u);
  std::vector<std::string> slots;
  for (const auto& r : results) {
    slots.push_back(r.slot);
    EXPECT_TRUE(r.ok) << r.slot << ": " << r.detail;
    EXPECT_EQ(r.warning, "") << r.slot;
  }
  EXPECT_EQ(slots, (std::vector<std::string>{"chat", "embed", "search", "rerank"}));
  EXPECT_EQ(results[0].model, "qwen3.7-plus");
  EXPECT_EQ(results[1].dims, 8);
  // Both hits come from the fixture's standard search reply.
  EXPECT_EQ(results[2].hits, 2);
  // A chat test measures no dimensions, and a field without a value is left out of the JSON
  // instead of being written as 0.
  EXPECT_EQ(results[0].ToJson().dump().find("\"dims\""), std::string::npos);

  // Requests may arrive in any order, so each is recognised by its path or body. Search and chat
  // are told apart by enable_search alone.
  for (const auto& req : fake_.Requests()) {
    Json body = req.JsonBody();
    EXPECT_EQ(req.Header("Authorization"), std::string("Bearer ") + kTestKey);
    if (req.path.ends_with("/embeddings")) {
      EXPECT_EQ(body["input"], Json::array({"连接测试"}));
    } else if (req.path.ends_with("/text-rerank")) {
      EXPECT_EQ(body["parameters"], (Json{{"top_n", 1}, {"return_documents", false}}));
    } else if (body.contains("enable_search")) {
      EXPECT_EQ(body["search_options"], (Json{{"forced_search", true}}));
      EXPECT_EQ(body["messages"][0]["content"], "今天有什么重要新闻？用一句话回答。");
      // No search model is set in cfg_, so the search test is expected to use the chat model.
      EXPECT_EQ(body["model"], "qwen3.7-plus");
    } else {
      EXPECT_EQ(body["max_tokens"], 64);
      EXPECT_EQ(body["messages"][0]["content"], "hi");
      EXPECT_EQ(body["chat_template_kwargs"], (Json{{"enable_thinking", false}}));
    }
  }
}

// Some models refuse a small max_tokens. That refusal says nothing about the connection, so the
// test repeats the request without the field and reports the second outcome.
TEST_F(ProbeTest, ATokenCapRejectionIsAskedAgainWithoutTheCap) {
  fake_.Script(
      "/chat/completions",
      FakeReply::Json(400, Json{{"error", Json{{"message", "Range of max_tokens is [1, 8]"}}}}));
  ProbeResult r = Text();
  EXPECT_TRUE(r.ok) << r.detail;
  auto reqs = fake_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[0].JsonBody().contains("max_tokens"));
  EXPECT_FALSE(reqs[1].JsonBody().contains("max_tokens"));

  // This 400 does not mention the token cap, so it is final. The detail joins status, diagnosis
  // and reply body with " · ".
  fake_.Script("/chat/completions",
               FakeReply::Json(400, Json{{"error", Json{{"message", "no such model"}}}}));
  r = Text();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.detail,
            R"(HTTP 400 · 请求被拒绝，通常是模型名称填错 · {"error":{"message":"no such model"}})");
}

// Maps replies to diagnoses. An empty choices array still proves the connection and gives only a
// warning. The two 404 cases differ by body: the code ModelNotOpen means the model exists but is
// not activated, while any other text gives the general message.
TEST_F(ProbeTest, RepliesAndTheirDiagnoses) {
  FakeReply not_json;
  not_json.body = "<html>oops</html>";
  struct Case {
    const char* name;
    FakeReply reply;
    bool ok;
    const char* detail;   // a part of it
    const char* warning;  // a part of it
  } cases[] = {
      {"empty choices", FakeReply::Json(200, Json{{"choices", Json::array()}}), true, "",
       "连接正常，但该模型没有返回任何内容"},
      {"not JSON", not_json, false, "返回内容无法解析：<html>oops</html>", ""},
      {"not activated", FakeReply::Json(404, Json{{"error", Json{{"code", "ModelNotOpen"}}}}),
       false, "HTTP 404 · 模型名称存在，但当前账号还没有开通它", ""},
      {"missing", FakeReply::Json(404, Json{{"error", "nope"}}), false,
       "HTTP 404 · 接口地址或模型名称不存在", ""},
      {"bad key", FakeReply::Json(401, Json::object()), false,
       "HTTP 401 · API Key 无效或没有该模型的权限 · {}", ""},
      {"quota", FakeReply::Json(429, Json::object()), false,
       "HTTP 429 · 请求过于频繁或余额/配额不足", ""},
      {"server", FakeReply::Json(503, Json::object()), false, "HTTP 503 · 服务端错误，稍后再试",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.Script("/chat/completions", c.reply);
    ProbeResult r = Text();
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_TRUE(Has(r.detail, c.detail)) << r.detail;
    EXPECT_TRUE(Has(r.warning, c.warning)) << r.warning;
    // The model is reported on failure too, so a message can be matched to what was tested.
    EXPECT_EQ(r.model, "qwen3.7-plus");
  }
}

// Input is checked before anything is sent. A key or model of blanks counts as missing, and an
// unknown target fails even with both present.
TEST_F(ProbeTest, MissingInputsSendNothing) {
  struct Case {
    const char* target;
    const char* key;
    const char* model;
    const char* detail;
  } cases[] = {
      {"text", "  ", "m", "尚未填写 API Key"},     {"embed", "", "m", "尚未填写 API Key"},
      {"text", kTestKey, " ", "尚未填写模型名称"}, {"search", kTestKey, "", "尚未填写模型名称"},
      {"image", kTestKey, "m", "未知的测试项目"},
  };
  for (const Case& c : cases) {
    ProbeResult r =
        TestProviderConnection(Context::Background(), c.target, kDashScope, c.key, c.model);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, c.detail) << c.target;
    EXPECT_TRUE(r.ToJson().contains("latency_ms"));
  }
  // An off slot is tested as bound and fails on its missing key.
  aiconfig::AIConfig off = ChatConfig(kDashScope, "qwen3.7-plus", "");
  EXPECT_EQ(ProbeSlot(Context::Background(), "chat", off).detail, "尚未填写 API Key");
  // Checked once at the end, so it covers the whole table and the off slot.
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(ProbeTest, SilentAndUnreachableServers) {
  // The 400 ms deadline appears as 1 second in the expected messages, so a short limit never reads
  // as 0.
  settings_.Set(&ClientSettings::probe_timeout, std::chrono::milliseconds(400));
  FakeReply stall;
  // The head arrives but no body follows, which must read differently from a server that sends
  // nothing.
  stall.stall_after_head = true;
  fake_.Script("/chat/completions", stall);
  ProbeResult r = Text();
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(
      Has(r.detail, "dashscope.aliyuncs.com 已接受请求（HTTP 200），但 1 秒内一个字都没有返回"))
      << r.detail;
  EXPECT_GE(r.latency_ms, 400);

  FakeReply late;
  // 3000 ms is far beyond the 400 ms deadline, so not even the head arrives in time.
  late.delay = std::chrono::milliseconds(3000);
  fake_.Script("/chat/completions", late);
  r = Text();
  EXPECT_TRUE(Has(r.detail, "请求超时：dashscope.aliyuncs.com 在 1 秒内没有响应")) << r.detail;

  // Cancelled before the call, to show that a cancelled caller is not reported as a timeout.
  Context cancelled = Context::WithCancel(Context::Background());
  cancelled.Cancel();
  r = TestProviderConnection(cancelled, "text", kDashScope, kTestKey, "m");
  EXPECT_EQ(r.detail, "测试已取消");

  // Nothing is expected to listen on port 1, so connecting fails. The message must name the port
  // as well as the host.
  r = Text("http://127.0.0.1:1/v1", "m");
  EXPECT_TRUE(Has(r.detail, "无法连接到 127.0.0.1:1：")) << r.detail;
}

TEST_F(ProbeTest, EmbeddingReplies) {
  fake_.SetEmbeddingDims(1024);
  auto embed = [&] {
    return TestProviderConnection(Context::Background(), "embed", kDashScope, kTestKey,
                                  "text-embedding-v4");
  };
  ProbeResult r = embed();
  EXPECT_TRUE(r.ok) << r.detail;
  EXPECT_EQ(r.dims, 1024);
  // One entry with an empty vector and no entry at all are separate failures with separate
  // messages.
  fake_.Script(
      "/embeddings",
      FakeReply::Json(200, Json{{"data", Json::array({Json{{"embedding", Json::array()}}})}}));
  EXPECT_EQ(embed().detail, "嵌入接口返回了空向量");
  fake_.Script("/embeddings", FakeReply::Json(200, Json{{"data", Json::array()}}));
  EXPECT_EQ(embed().detail, R"(嵌入接口未返回向量：{"data":[]})");
}

TEST_F(ProbeTest, SearchTests) {
  auto search = [&](const std::string& base) {
    return TestProviderConnection(Context::Background(), "search", base, kTestKey, "m");
  };
  // The count is taken first to prove that a platform without web search is refused before any
  // request. A known platform is named by its label, an unknown one by host and port.
  size_t before = fake_.Requests().size();
  EXPECT_EQ(search(kDeepSeek).detail,
            "「DeepSeek」没有联网搜索接口。请在「联网」里换一个支持联网的平台（当前支持：阿里云百炼"
            "（通义千问）、"
            "阿里云百炼 · 国际站（新加坡）、智谱 GLM、OpenAI）");
  EXPECT_TRUE(Has(search("http://127.0.0.1:9/v1").detail, "「127.0.0.1:9」没有联网搜索接口"));
  EXPECT_EQ(fake_.Requests().size(), before);

  // The reply has a choice but no search evidence, which gives a warning about the missing
  // results.
  fake_.Script("/chat/completions",
               FakeReply::Json(200, Json{{"choices", Json::array({Json::object()})}}));
  EXPECT_TRUE(Has(search(kDashScope).warning, "没有在响应里回传检索结果"));
}

// An empty list is no evidence (-1), whereas a null citations value counts as one item. Text that
// is not JSON also gives -1 and must not throw.
TEST(SearchEvidenceTest, CountsEvidenceItems) {
  struct Case {
    const char* body;
    int want;
  } cases[] = {
      {R"({"choices":[{}],"search_info":{"search_results":[1,2,3]}})", 3},
      {R"({"citations":["https://a","https://b"]})", 2},
      {R"({"citations":[]})", -1},
      {R"({"citations":null})", 1},
      {R"({"choices":[{"message":{"annotations":[{"url_citation":{"url":"u"}}]}}]})", 1},
      {R"({"x":1})", -1},
      {"not json", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::SearchEvidence(c.body), c.want) << c.body;
}

// The field that turns thinking off depends on platform and model together: a deepseek model gets
// `thinking` on DeepSeek but neither field on DashScope. "Qwen-Max" shows that letter case does
// not matter.
TEST_F(ProbeTest, ThinkingFieldsOfTheTestRequest) {
  struct Case {
    const char* base;
    const char* model;
    bool thinking;
    bool kwargs;
  } cases[] = {{kDeepSeek, "deepseek-flash", true, false},
               {kDashScope, "deepseek-v3", false, false},
               {kDashScope, "Qwen-Max", false, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(Text(c.base, c.model).ok);
    Json body = fake_.Requests().back().JsonBody();
    EXPECT_EQ(body.contains("thinking"), c.thinking) << c.model;
    if (c.thinking) {
      EXPECT_EQ(body["thinking"], (Json{{"type", "disabled"}}));
    }
    EXPECT_EQ(body.contains("chat_template_kwargs"), c.kwargs) << c.model;
  }
}

}  // namespace
}  // namespace tolv::llm
