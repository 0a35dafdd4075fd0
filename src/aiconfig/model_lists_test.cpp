/*
 * Pins down how model lists are built: what a preset contributes, how a stored set of additions
 * and hidden names changes the list, and which names are left out of the chat choice. The tests
 * work on records in memory, without files or stored keys, and check the order of names as well as
 * their presence. Presets for OpenAI and DashScope supply built-in names, while the custom
 * endpoint shows lists made of stored names alone.
 */
#include <gtest/gtest.h>

#include "aiconfig/ai_config.h"

namespace tolv::aiconfig {
namespace {

using Names = std::vector<std::string>;

constexpr const char* kOpenAI = "https://api.openai.com/v1";
constexpr const char* kDashScope = "https://dashscope.aliyuncs.com/compatible-mode/v1";
constexpr const char* kCustom = "http://127.0.0.1:11434/v1";

// Builds slot form with an own chat endpoint and no key; list building looks at base and model, so
// an unusable slot still counts.
AIConfig Chat(const std::string& base, const std::string& model) {
  AIConfig cfg;
  cfg.slots = AISlots{};
  cfg.slots->chat.mode = "own";
  cfg.slots->chat.base = base;
  cfg.slots->chat.model = model;
  return cfg;
}

TEST(ModelListsTest, BuiltinNames) {
  EXPECT_EQ(BuiltinModelNames(*PresetByID("openai")),
            (Names{"gpt-4o", "gpt-4o-mini", "text-embedding-3-small"}));
  EXPECT_EQ(BuiltinModelNames(*PresetByID("dashscope")),
            (Names{"qwen3.7-plus", "qwen3.7-max", "text-embedding-v4", "gte-rerank-v2"}));
  EXPECT_TRUE(internal::BuiltinNamesForBase(kCustom).empty());
}

TEST(ModelListsTest, DefaultConfiguration) {
  AIConfig cfg = NormalizeAIConfig(DefaultAIConfig());
  EXPECT_EQ(cfg.PlatformModelList(kOpenAI),
            (Names{"gpt-4o", "gpt-4o-mini", "text-embedding-3-small"}));
  // The embedding name stays on the platform list but is not offered for chat.
  EXPECT_EQ(cfg.ChatPickableModels(kOpenAI), (Names{"gpt-4o", "gpt-4o-mini"}));
}

TEST(ModelListsTest, SetStoresTheDifferenceFromBuiltins) {
  AIConfig cfg;
  cfg.SetPlatformModelList(kOpenAI, {" gpt-4o ", "my-model", "my-model", ""});
  ASSERT_EQ(cfg.platform_models.size(), 1u);
  const PlatformModelSet& set = cfg.platform_models[0];
  EXPECT_EQ(set.domain, "preset:openai");
  EXPECT_EQ(set.models, (Names{"my-model"}));
  // Built-in names left out of the call are recorded as hidden; the duplicate and the blank are
  // dropped.
  EXPECT_EQ(set.hidden, (Names{"gpt-4o-mini", "text-embedding-3-small"}));
  EXPECT_EQ(cfg.PlatformModelList(kOpenAI), (Names{"gpt-4o", "my-model"}));
  // Another base on the same host shares the list and replaces the set.
  cfg.SetPlatformModelList("https://api.openai.com/v2", {"gpt-4o-mini"});
  ASSERT_EQ(cfg.platform_models.size(), 1u);
  EXPECT_EQ(cfg.PlatformModelList(kOpenAI), (Names{"gpt-4o-mini"}));

  // A custom endpoint's list is its added names; an empty list is still a set.
  cfg.SetPlatformModelList(kCustom, {"llama3", "qwen2"});
  // Case and trailing slashes do not change the domain.
  EXPECT_EQ(cfg.PlatformModelList("HTTP://127.0.0.1:11434/V1//"), (Names{"llama3", "qwen2"}));
  cfg.SetPlatformModelList(kCustom, {});
  // One set for OpenAI, one for the custom endpoint: clearing a list replaces its set rather than
  // removing it.
  ASSERT_EQ(cfg.platform_models.size(), 2u);
  EXPECT_TRUE(cfg.platform_models[1].models.empty());
  EXPECT_TRUE(cfg.platform_models[1].hidden.empty());
  // A blank base has no domain.
  cfg.SetPlatformModelList("  ", {"x"});
  EXPECT_EQ(cfg.platform_models.size(), 2u);
}

TEST(ModelListsTest, AddAppendsAfterTheCurrentList) {
  AIConfig cfg;
  cfg.AddPlatformModels(kOpenAI, {" ", ""});
  EXPECT_TRUE(cfg.platform_models.empty());
  cfg.AddPlatformModels(kOpenAI, {"o3", "gpt-4o"});
  // gpt-4o is there already, so o3 alone is appended.
  EXPECT_EQ(cfg.PlatformModelList(kOpenAI),
            (Names{"gpt-4o", "gpt-4o-mini", "text-embedding-3-small", "o3"}));
}

TEST(ModelListsTest, ChatPickableLeavesOutEmbedAndRerankNames) {
  AIConfig ds = Chat(kDashScope, "qwen3.7-plus");
  EXPECT_EQ(ds.ChatPickableModels(kDashScope), (Names{"qwen3.7-plus", "qwen3.7-max"}));
  ds.slots->chat.model = "text-embedding-v4";
  // Once chosen as the chat model, an embedding name has to stay selectable, while gte-rerank-v2
  // remains left out.
  EXPECT_EQ(ds.ChatPickableModels(kDashScope),
            (Names{"qwen3.7-plus", "qwen3.7-max", "text-embedding-v4"}));

  // The embed slot's model on a custom endpoint is unsuitable there only.
  AIConfig custom = Chat(kOpenAI, "gpt-4o");
  custom.slots->embed = {.mode = "own",
                         .provider = "",
                         .base = kCustom,
                         .key_id = "",
                         .model = "nomic-embed",
                         .extra_models = {}};
  custom.SetPlatformModelList(kCustom, {"llama3", "nomic-embed"});
  custom.AddPlatformModels(kOpenAI, {"nomic-embed"});
  EXPECT_EQ(custom.ChatPickableModels(kCustom), (Names{"llama3"}));
  EXPECT_EQ(custom.ChatPickableModels(kOpenAI).back(), "nomic-embed");
  custom.slots->vision = custom.slots->embed;
  custom.slots->vision.model = "nomic-embed";
  // Using the name for vision as well overrules the embed slot, because chat and vision models are
  // taken off the breakers last.
  EXPECT_EQ(custom.ChatPickableModels(kCustom), (Names{"llama3", "nomic-embed"}));
}

TEST(ModelListsTest, SeedingAndSlotExtraModels) {
  AIConfig cfg = Chat(kCustom, "llama3");
  cfg.slots->chat.extra_models = {"qwen2"};
  AIConfig norm = NormalizeAIConfig(cfg);
  // Seeding puts the extra names before the slot's model.
  EXPECT_EQ(norm.PlatformModelList(kCustom), (Names{"qwen2", "llama3"}));
  // A domain seen before is not seeded again.
  norm.slots->chat.model = "mistral";
  EXPECT_EQ(NormalizeAIConfig(norm).PlatformModelList(kCustom), (Names{"qwen2", "llama3"}));

  AIConfig openai = NormalizeAIConfig(Chat(kOpenAI, "gpt-4o"));
  // Vision has no mode here, so it inherits and its leftover names must go.
  openai.slots->vision.extra_models = {"stale"};
  SyncSlotExtraModels(openai);
  EXPECT_EQ(openai.slots->chat.extra_models, (Names{"gpt-4o-mini"}));
  EXPECT_TRUE(openai.slots->vision.extra_models.empty());
}

}  // namespace
}  // namespace tolv::aiconfig
