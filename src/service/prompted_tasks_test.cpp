// The prompted one-shot tasks against the fake AI service, and their language rule.
#include "service/prompted_tasks.h"

#include <gtest/gtest.h>

#include "llm/errors.h"
#include "llm/test_fixture.h"
#include "models/db.h"
#include "models/documents.h"
#include "models/ui_config.h"
#include "tests/support/temp_dir.h"

namespace tolv::service {
namespace {

using base::Json;
using testing::FakeReply;

// A minimal completion reply with one choice. The token counts 11 and 4 are what
// DigestRequestAndReply expects back in `usage`.
Json ChatReply(const std::string& content) {
  return Json{{"choices",
               Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", content}}}}})},
              {"usage", Json{{"prompt_tokens", 11}, {"completion_tokens", 4}}}};
}

// Points the global UI preferences at a file in a temporary directory. The file does not exist
// until SaveLocale writes it, so each test starts with no saved locale and does not read the
// user's own preferences.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = tmp_.Join("ui_config.yml");
    // The lambda keeps its own copy of the path because it is called long after SetUp has
    // returned.
    paths_.Set(&models::UIConfigPathTable::global,
               std::function<std::string()>([path] { return path; }));
  }
  void SaveLocale(const std::string& locale) {
    models::UIConfig cfg;
    cfg.locale = locale;
    ASSERT_TRUE(models::SaveUIConfig(tmp_.Join("ui_config.yml"), cfg));
  }
  // Declared before the override: members are destroyed in reverse order, so the override goes
  // before the directory it points into.
  testing::TempDir tmp_;
  base::SeamOverride<models::UIConfigPathTable> paths_{models::UIConfigPaths()};
};

// The first two cases sit on both sides of the boundary: ten Han characters count as 20, which
// reaches 20 letters but not 21. In the last case two broken bytes are skipped, leaving one Han
// character against one letter.
TEST_F(LanguageTest, HanAgainstAsciiLetters) {
  std::string han10 = "一二三四五六七八九十";
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {han10 + std::string(20, 'a'), "zh-CN"},
      {han10 + std::string(21, 'a'), "en-US"},
      {"plain English", "en-US"},
      {"中", "zh-CN"},
      // A broken byte counts as neither kind of character.
      {"\xff\xfe"
       "中a",
       "zh-CN"},
  };
  for (const Case& c : cases) EXPECT_EQ(ContentLanguage(c.text), c.want) << c.text;
}

TEST_F(LanguageTest, NoLettersFallBackToTheSavedThenTheSystemLocale) {
  // LC_ALL and LC_MESSAGES outrank LANG under POSIX rules, so a value from the developer's shell
  // would decide the result if they stayed set.
  testing::ScopedEnv lc_all("LC_ALL", nullptr), lc_messages("LC_MESSAGES", nullptr);
  testing::ScopedEnv lang("LANG", "en_US.UTF-8");
  // No preferences file exists yet, so the answer comes from LANG.
  EXPECT_EQ(ContentLanguage("12345 !?"), "en-US");
  EXPECT_EQ(ContentLanguage(""), "en-US");
  // The saved locale now wins over LANG, which still says English, and the short form comes back
  // as the full tag.
  SaveLocale("zh");
  EXPECT_EQ(ContentLanguage("12345 !?"), "zh-CN");
  SaveLocale("en-GB");
  EXPECT_EQ(ContentLanguage("2026"), "en-US");
}

// Covers a fenced object, braces in the wrong order, no braces, nested objects and empty input. In
// "} then {" the last closing brace is at 0 and the first opening one at 7, so the trimmed text
// comes back whole.
TEST(ExtractJSONTest, CutsTheOuterObject) {
  struct Case {
    const char* reply;
    const char* want;
  } cases[] = {
      {"```json\n{\"summary\":\"s\",\"tags\":[\"a\"]}\n```",
       "{\"summary\":\"s\",\"tags\":[\"a\"]}"},
      {"  } then {  ", "} then {"},
      {"  no braces here \n", "no braces here"},
      {"pre {\"a\":{\"b\":1}} post", "{\"a\":{\"b\":1}}"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractJSON(c.reply), c.want) << c.reply;
}

// Runs the tasks against the fake service with a chat slot configured and a fresh vault database,
// from which the popular tags are read.
class PromptedTaskTest : public llm::LlmTest {
 protected:
  void SetUp() override {
    // The base fixture goes first, before the configuration is saved with the address of its fake
    // service.
    LlmTest::SetUp();
    Save(llm::ChatConfig(fake_.Base(), "chat-model"));
    ASSERT_TRUE(models::InitDB(db_dir_.Join(".tolv")));
    db_ = models::CurrentDB();
  }
  void TearDown() override {
    // Closes the database while its directory still exists, since db_dir_ is destroyed only after
    // TearDown.
    models::CloseDB();
    LlmTest::TearDown();
  }
  // next_ runs on across calls, so each document gets a path of its own and a second call adds
  // documents instead of updating the earlier ones.
  void AddDocs(int n, const std::string& tags) {
    for (int i = 0; i < n; ++i) {
      models::Document d;
      d.title = "d" + std::to_string(next_);
      d.rel_path = "personal/post/d" + std::to_string(next_++) + ".md";
      d.tags = tags;
      ASSERT_TRUE(models::UpsertDoc(db_, d));
    }
  }
  // Returns a null value when nothing has been sent yet.
  Json LastBody() {
    auto reqs = fake_.Requests();
    return reqs.empty() ? Json() : reqs.back().JsonBody();
  }
  // For the chat tasks index 0 is the system prompt and 1 the user message. It fits plain string
  // content only; the caption request holds a list of parts, so its test reads the body directly.
  static std::string MessageText(const Json& body, size_t i) {
    return body["messages"][i]["content"].get<std::string>();
  }

  testing::TempDir db_dir_;
  models::VaultDB db_;
  int next_ = 0;
};

TEST_F(PromptedTaskTest, SummaryAndTagsPromptsFollowTheDocumentLanguage) {
  // The reply wraps the object in a greeting and a code fence and pads the summary, so this covers
  // the cutting, decoding and trimming together.
  fake_.Script("/chat/completions",
               FakeReply::Json(200, ChatReply("好的：\n```json\n{\"summary\":\"  一句话。 \","
                                              "\"tags\":[\"甲\",\"乙\",\"丙\"]}\n```")));
  auto zh = GenerateSummaryAndTags(Context::Background(), db_, "中文标题", "正文内容很长的中文。");
  ASSERT_TRUE(zh) << zh.error().message();
  EXPECT_EQ(zh->summary, "一句话。");
  EXPECT_EQ(zh->tags, "甲,乙,丙");
  Json body = LastBody();
  EXPECT_EQ(body["model"], "chat-model");
  std::string system = MessageText(body, 0);
  // Without popular tags the vocabulary rule is left out and the numbers stay as they are.
  EXPECT_NE(system.find("\n1. "), std::string::npos);
  EXPECT_EQ(system.find("\n2. "), std::string::npos);
  EXPECT_NE(system.find("\n3. "), std::string::npos);
  EXPECT_NE(system.find("只返回 JSON"), std::string::npos);
  EXPECT_EQ(MessageText(body, 1), "标题：中文标题\n\n内容：\n正文内容很长的中文。");

  // After both calls 缓存 is on five documents and Docker on two, which is why 缓存 comes first in the
  // vocabulary expected below.
  AddDocs(2, "Docker,缓存");
  AddDocs(3, "缓存");
  fake_.Script("/chat/completions",
               FakeReply::Json(200, ChatReply("{\"summary\":\"One line.\",\"tags\":[\"cache\"]}")));
  auto en = GenerateSummaryAndTags(Context::Background(), db_, "Caching notes",
                                   "How the cache layer evicts entries.");
  ASSERT_TRUE(en) << en.error().message();
  EXPECT_EQ(en->tags, "cache");
  body = LastBody();
  system = MessageText(body, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(system.rfind("You are a knowledge-base metadata assistant.", 0), 0u);
  EXPECT_NE(system.find(" Existing tags (reuse exact spelling only for the same concept): 缓存, "
                        "Docker"),
            std::string::npos)
      << system;
  // The user message keeps the Chinese labels in both languages.
  EXPECT_EQ(MessageText(body, 1),
            "标题：Caching notes\n\n内容：\nHow the cache layer evicts entries.");

  // The Chinese prompt with a vocabulary is built directly, without another model call. Its tags
  // are joined by "、" where the English prompt uses a comma.
  std::string zh_with_vocab = internal::SummarySystemPromptZh({"缓存", "Docker"});
  EXPECT_NE(zh_with_vocab.find("\n2. "), std::string::npos);
  EXPECT_NE(zh_with_vocab.find("已有标签词表：缓存、Docker\n"), std::string::npos);
}

TEST_F(PromptedTaskTest, SummaryReplyWithoutAnObjectIsAParseError) {
  // Each reply fails in its own way: no braces at all, a summary of the wrong type, and an opening
  // brace with no closing one, which ExtractJSON hands on whole.
  for (const char* reply : {"no json at all", "{\"summary\": 3}", "{broken"}) {
    fake_.Script("/chat/completions", FakeReply::Json(200, ChatReply(reply)));
    auto r = GenerateSummaryAndTags(Context::Background(), db_, "标题", "内容");
    ASSERT_FALSE(r) << reply;
    EXPECT_EQ(r.error().message().rfind("无法解析摘要结果：", 0), 0u) << r.error().message();
  }
  // A refused request must not be wrapped as a parse error: the status has to stay readable so
  // that the error can be classed as permanent.
  fake_.Script("/chat/completions", FakeReply::Json(401, Json{{"error", {{"message", "bad"}}}}));
  auto denied = GenerateSummaryAndTags(Context::Background(), db_, "标题", "内容");
  ASSERT_FALSE(denied);
  EXPECT_EQ(llm::HTTPStatusOf(denied.error()), 401);
  EXPECT_TRUE(llm::IsPermanentAIError(denied.error()));
}

TEST_F(PromptedTaskTest, ConvTopicsLeavePatchFencesOut) {
  // The whole reply is one fence, with blanks after its opening marker. It shrinks to a single
  // blank, so the result is empty and the fake service sees no request.
  auto empty =
      GenerateConvTopics(Context::Background(), "标题",
                         "```tolv-patch  \n<<<<<<< SEARCH\na\n=======\nb\n>>>>>>> REPLACE\n```");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, "");
  EXPECT_TRUE(fake_.Requests().empty());

  fake_.Script("/chat/completions", FakeReply::Json(200, ChatReply("  缓存, 淘汰策略 \n")));
  // One closed fence and one marker without an end: the first becomes a blank between its two line
  // feeds, the second stays in the text.
  auto topics = GenerateConvTopics(Context::Background(), "会话",
                                   "前言\n```tolv-patch\nX\n```\n结语 ```tolv-patch 未闭合");
  ASSERT_TRUE(topics) << topics.error().message();
  EXPECT_EQ(*topics, "缓存, 淘汰策略");
  Json body = LastBody();
  EXPECT_EQ(MessageText(body, 1), "标题：会话\n\n对话内容：\n前言\n \n结语 ```tolv-patch 未闭合");
  EXPECT_NE(MessageText(body, 0).find("只返回逗号分隔的主题词"), std::string::npos);

  // 9000 one-byte characters are cut to 8000, and the title and labels around them do not count
  // towards the limit.
  std::string long_reply(9000, 'x');
  fake_.Script("/chat/completions", FakeReply::Json(200, ChatReply("t")));
  ASSERT_TRUE(GenerateConvTopics(Context::Background(), "t", long_reply));
  EXPECT_EQ(MessageText(LastBody(), 1), "标题：t\n\n对话内容：\n" + std::string(8000, 'x'));
}

TEST_F(PromptedTaskTest, DescribeImageUsesTheVisionSlot) {
  aiconfig::AIConfig off = llm::ChatConfig(fake_.Base(), "chat-model");
  off.slots->vision.mode = "off";
  Save(off);
  // The request count is compared before and after to show that a vision slot that is off fails
  // without any network call.
  size_t before = fake_.Requests().size();
  auto none = DescribeImage(Context::Background(), "data:image/png;base64,AAAA");
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), llm::kErrNoVisionModel)) << none.error().message();
  EXPECT_EQ(fake_.Requests().size(), before);

  // The vision model differs from the chat model, so the model checks below prove which slot was
  // used.
  aiconfig::AIConfig cfg = llm::ChatConfig(fake_.Base(), "chat-model");
  cfg.slots->vision = {.mode = "own",
                       .provider = "",
                       .base = fake_.Base(),
                       .key_id = "k1",
                       .model = "vision-model",
                       .extra_models = {}};
  Save(cfg);
  fake_.Script("/chat/completions", FakeReply::Json(200, ChatReply("\n 图中写着 HELLO \n")));
  auto r = DescribeImage(Context::Background(), "data:image/png;base64,AAAA");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->caption, "图中写着 HELLO");
  EXPECT_EQ(r->model, "vision-model");
  Json body = LastBody();
  EXPECT_EQ(body["model"], "vision-model");
  EXPECT_EQ(body["max_tokens"], 500);
  const Json& parts = body["messages"][0]["content"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["type"], "text");
  EXPECT_EQ(parts[0]["text"].get<std::string>().rfind(
                "Create a searchable text description of this document image.\n1. ", 0),
            0u);
  EXPECT_EQ(parts[1]["image_url"],
            (Json{{"url", "data:image/png;base64,AAAA"}, {"detail", "auto"}}));

  // An empty list of choices is the no-result case; a choice with empty text would give an empty
  // caption instead.
  fake_.Script("/chat/completions", FakeReply::Json(200, Json{{"choices", Json::array()}}));
  auto empty = DescribeImage(Context::Background(), "data:image/png;base64,AAAA");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "视觉模型没有返回任何结果");

  // Its own deadline holds even when the caller allows more.
  base::SeamOverride<PromptSettingsTable> settings(PromptSettings());
  // The reply is held back for 3 seconds and the caller allows a minute, so an error in under 2
  // seconds can only come from this 200 ms limit.
  settings.Set(&PromptSettingsTable::describe_timeout, std::chrono::milliseconds(200));
  FakeReply slow = FakeReply::Json(200, ChatReply("late"));
  slow.delay = std::chrono::milliseconds(3000);
  fake_.Script("/chat/completions", slow);
  auto start = std::chrono::steady_clock::now();
  auto late = DescribeImage(Context::WithTimeout(Context::Background(), std::chrono::minutes(1)),
                            "data:image/png;base64,AAAA");
  ASSERT_FALSE(late);
  EXPECT_TRUE(Is(late.error(), base::kErrDeadline)) << late.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

class WebSearchTest : public llm::LlmPresetTest {};

// The configuration names the DashScope service, yet the request is read from fake_, so the
// fixture answers in its place.
TEST_F(WebSearchTest, DigestRequestAndReply) {
  Save(llm::ChatConfig("https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen3.7-plus"));
  fake_.Script("/chat/completions", FakeReply::Json(200, ChatReply("- 事实一\n- 事实二")));
  auto r = WebSearchAnswer(Context::Background(), "今日比分");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->answer, "- 事实一\n- 事实二");
  EXPECT_EQ(r->usage.prompt, 11);
  EXPECT_EQ(r->usage.completion, 4);
  Json body = fake_.Requests().back().JsonBody();
  EXPECT_EQ(body["max_tokens"], 1500);
  // WebSearchAnswer does not put this switch into its request itself; the llm layer adds it before
  // sending.
  EXPECT_EQ(body["enable_search"], true);
  EXPECT_EQ(body["chat_template_kwargs"], (Json{{"enable_thinking", false}}));
  std::string system = body["messages"][0]["content"];
  EXPECT_TRUE(system.ends_with(
      "Use the language of the user's query for the digest; preserve source names and numbers."));
  EXPECT_NE(system.find("未搜索到相关结果"), std::string::npos);
  EXPECT_EQ(body["messages"][1], (Json{{"role", "user"}, {"content", "今日比分"}}));

  // An object without "choices" is treated like an empty list and gives the no-result error.
  fake_.Script("/chat/completions", FakeReply::Json(200, Json::object()));
  auto none = WebSearchAnswer(Context::Background(), "q");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "联网搜索没有返回任何结果");

  // A failure comes back as it is, without a retry.
  size_t before = fake_.Requests().size();
  fake_.Script("/chat/completions", FakeReply::Json(503, Json{{"error", {{"message", "busy"}}}}));
  auto busy = WebSearchAnswer(Context::Background(), "q");
  ASSERT_FALSE(busy);
  EXPECT_EQ(llm::HTTPStatusOf(busy.error()), 503);
  // Exactly one more request has arrived, although a 503 is a status that callers often retry.
  EXPECT_EQ(fake_.Requests().size(), before + 1);
}

}  // namespace
}  // namespace tolv::service
