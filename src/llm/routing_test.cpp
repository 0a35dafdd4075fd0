/*
 * Checks how a saved configuration turns into a chat route, picker entries and the thinking
 * members of a request. The routing functions take no configuration as an argument, so a test
 * builds one with ChatConfig and WithVision, hands it to Save and only then asks. Log lines are
 * part of the expected behaviour and are read through a logging::Capture opened before the call.
 * The last test goes further and reads the JSON body that a whole turn sent to fake_.
 */
#include "llm/routing.h"

#include <gtest/gtest.h>

#include "llm/chat.h"
#include "llm/errors.h"
#include "llm/test_fixture.h"
#include "logging/log.h"

namespace tolv::llm {
namespace {

using base::Json;

constexpr const char* kDashScope = "https://dashscope.aliyuncs.com/compatible-mode/v1";
constexpr const char* kZhipu = "https://open.bigmodel.cn/api/paas/v4";
constexpr const char* kDeepSeek = "https://api.deepseek.com/v1";
constexpr const char* kVisionKey = "sk-vision-abcdefghijklmnop";

// Gives `cfg` a vision slot of its own beside the chat slot. `cfg.slots` must already be set, as
// it is after ChatConfig.
aiconfig::AIConfig WithVision(aiconfig::AIConfig cfg, const std::string& base,
                              const std::string& model) {
  cfg.slots->vision = {.mode = "own",
                       .provider = "",
                       .base = base,
                       .key_id = "k2",
                       .model = model,
                       .extra_models = {}};
  // The id has to equal the slot's key_id. The entry goes last, which lets PickerEntries drop it
  // again with pop_back().
  cfg.keys.push_back({"k2", base, kVisionKey});
  return cfg;
}

class RoutingTest : public LlmTest {};

TEST_F(RoutingTest, RouteByImagesAndPinnedModel) {
  struct Case {
    const char* name;
    aiconfig::AIConfig cfg;
    bool images;
    const char* pinned;
    bool vision;
    const char* model;
    bool info_line;
  };
  aiconfig::AIConfig text_vision =
      WithVision(ChatConfig(kDashScope, "qwen3.7-max"), kZhipu, "glm-4.6v");
  // Here the slot is set to "deepseek-flash" while the platform also lists "deepseek-v4-flash";
  // pinning the latter must keep the pinned name and not fall back to the slot's own model.
  aiconfig::AIConfig alias =
      WithVision(ChatConfig(kDashScope, "qwen3.7-max"), kDeepSeek, "deepseek-flash");
  alias.AddPlatformModels(kDeepSeek, {"deepseek-v4-flash"});
  // With images the route is the vision one whatever is pinned, and a pin that cannot serve gives
  // way to the slot's model: "glm-4.6" becomes "glm-4.6v". That replacement is logged only when
  // the pin belongs to the vision platform; "qwen3.7-max", a chat-side model, is replaced without
  // a line.
  Case cases[] = {
      {"text, nothing pinned", text_vision, false, "", false, "qwen3.7-max", false},
      {"text, vision model pinned", text_vision, false, "glm-4.6v", true, "glm-4.6v", false},
      {"images, text model pinned", text_vision, true, "qwen3.7-max", true, "glm-4.6v", false},
      {"images, vision platform's text model pinned", text_vision, true, "glm-4.6", true,
       "glm-4.6v", true},
      {"images, vision model pinned through an alias", alias, true, "deepseek-v4-flash", true,
       "deepseek-v4-flash", false},
      {"images, nothing pinned", text_vision, true, "", true, "glm-4.6v", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Save(c.cfg);
    // A new capture for each case, so a line logged for one cannot count for the next.
    logging::Capture log;
    auto r = ResolveChatRoute(c.images, c.pinned);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->vision, c.vision);
    EXPECT_EQ(r->model, c.model);
    // The two slots hold different keys, so this catches a route that pairs one slot's model with
    // the other's key.
    EXPECT_EQ(r->key, c.vision ? kVisionKey : kTestKey);
    EXPECT_EQ(log.Contains("[llm] image model selection"), c.info_line);
  }
  Save(ChatConfig(kDashScope, "qwen3.7-max", ""));
  auto none = ResolveChatRoute(false, "");
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), kErrNoChatModel));
}

TEST_F(RoutingTest, PickerEntries) {
  // Chat and vision on one platform: the shared model once, with the chat side's data.
  aiconfig::AIConfig cfg =
      WithVision(ChatConfig(kDeepSeek, "deepseek-v4-pro"), kDeepSeek, "deepseek-v4-pro");
  // Moves the vision slot to the key with id k1, after which k2, the last entry, has no user and
  // is removed.
  cfg.slots->vision.key_id = "k1";
  cfg.keys.pop_back();
  Save(cfg);
  auto options = ChatModelOptions();
  ASSERT_TRUE(options) << options.error().message();
  // Two entries, not three: the model that both sides offer is merged, and "deepseek-flash"
  // follows it.
  ASSERT_EQ(options->size(), 2u);
  EXPECT_EQ((*options)[0].id, "deepseek-v4-pro");
  EXPECT_EQ((*options)[0].label, "deepseek-v4-pro（深度推理·看图）");
  EXPECT_EQ((*options)[1].label, "deepseek-flash（看图）");
  EXPECT_EQ((*options)[0].platform, "DeepSeek");
  EXPECT_EQ((*options)[0].domain, "preset:deepseek");
  EXPECT_TRUE((*options)[0].thinking);
  EXPECT_EQ((*options)[0].key_fp, "…cdef");
  EXPECT_EQ((*options)[0].ToJson().dump(),
            R"({"id":"deepseek-v4-pro","label":"deepseek-v4-pro（深度推理·看图）","thinking":true,)"
            R"("platform":"DeepSeek","domain":"preset:deepseek","key_fp":"…cdef"})");

  // A vision model no preset knows is still marked, on its own host.
  std::string local = "http://127.0.0.1:1/v1";
  Save(WithVision(ChatConfig(kZhipu, "glm-4.6"), local, "llava"));
  options = ChatModelOptions();
  ASSERT_TRUE(options);
  std::vector<std::string> labels;
  for (const auto& o : *options) labels.push_back(o.label);
  // The whole list is compared, so order counts: the chat platform's models, then the vision
  // slot's.
  EXPECT_EQ(labels, (std::vector<std::string>{"glm-4.6", "glm-4.6v（看图）", "llava（看图）"}));
  // Without a preset to name the platform, the entry shows host and port taken from the base URL.
  EXPECT_EQ(options->back().platform, "127.0.0.1:1");
  EXPECT_FALSE(options->back().thinking);
}

TEST_F(RoutingTest, PinnedChoiceAndVisionPreflight) {
  Save(ChatConfig(kZhipu, "glm-4.6"));
  logging::Capture log;
  EXPECT_EQ(ResolveChatModelChoice("  auto "), "");
  EXPECT_EQ(ResolveChatModelChoice(""), "");
  EXPECT_EQ(ResolveChatModelChoice(" glm-4.6v "), "glm-4.6v");
  // Checked before the unknown model is tried, so the single warning counted below can only come
  // from "gone-model".
  EXPECT_EQ(log.Count(logging::Level::kWarn), 0u);
  EXPECT_EQ(ResolveChatModelChoice("gone-model"), "");
  EXPECT_EQ(log.Count(logging::Level::kWarn), 1u);
  EXPECT_TRUE(EnsureVisionCapable());

  aiconfig::AIConfig off = ChatConfig(kZhipu, "glm-4.6");
  // The mode is the only difference from the configuration that passed above, so the failure is
  // due to it alone.
  off.slots->vision.mode = "off";
  Save(off);
  Status st = EnsureVisionCapable();
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), kErrNoVisionModel));
}

TEST(KeyFingerprintTest, ShowsOnlyTheEndOfLongKeys) {
  // The limit counts characters, not bytes. "sk-0123456789abc" has exactly 16 and is shown; the
  // last key has 16 characters in 48 bytes, and its end is cut at four whole characters, not four
  // bytes.
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {{"", ""},
               {"12345678", ""},
               {"123456789", ""},
               {"sk-0123456789abc", "…9abc"},
               {"sk-0123456789abcd", "…abcd"},
               {"密钥密钥密钥密钥密钥密钥密钥密钥", "…密钥密钥"}};
  for (const Case& c : cases) EXPECT_EQ(KeyFingerprint(c.key), c.want) << c.key;
}

class RoutingPresetTest : public LlmPresetTest {};

TEST_F(RoutingPresetTest, TurnThinkingSwitches) {
  // DeepSeek is told either way, while the DashScope model gets a member only when thinking is
  // off.
  struct Case {
    const char* base;
    const char* model;
    bool deep;
    Json thinking;  // null: no such member
    Json kwargs;
  } cases[] = {
      {kDeepSeek, "deepseek-flash", true, Json{{"type", "enabled"}}, nullptr},
      {kDeepSeek, "deepseek-flash", false, Json{{"type", "disabled"}}, nullptr},
      {kDashScope, "qwen3.7-plus", true, nullptr, nullptr},
      {kDashScope, "qwen3.7-plus", false, nullptr, Json{{"enable_thinking", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + (c.deep ? " deep" : ""));
    Save(ChatConfig(c.base, c.model));
    StreamRequest req;
    req.tag = "t";
    req.deep_thinking = c.deep;
    req.messages = Json::array({Json{{"role", "user"}, {"content", "x"}}});
    auto r = ChatStreamTools(Context::Background(), req);
    ASSERT_TRUE(r) << r.error().message();
    Json sent = fake_.Requests().back().JsonBody();
    // An absent member is turned into a null value, which is how the table writes "not sent".
    EXPECT_EQ(sent.contains("thinking") ? sent["thinking"] : Json(), c.thinking);
    EXPECT_EQ(sent.contains("chat_template_kwargs") ? sent["chat_template_kwargs"] : Json(),
              c.kwargs);
  }
}

}  // namespace
}  // namespace tolv::llm
