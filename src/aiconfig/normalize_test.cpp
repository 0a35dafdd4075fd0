/*
 * Checks the move from the flat single-provider form to slots, and the way back: the flat mirror
 * that saving and loading fill from the slots. The plain tests call NormalizeAIConfig or
 * EmbedFromVision on records in memory; the fixture tests go through SaveAIConfig and LoadAIConfig
 * to see key ids filled in and warnings logged. The cases turn on whether two bases count as the
 * same endpoint and on what an endpoint can do.
 */
#include <gtest/gtest.h>

#include "aiconfig/ai_config.h"
#include "aiconfig/test_fixture.h"
#include "logging/log.h"

namespace tolv::aiconfig {
namespace {

constexpr const char* kDashScope = "https://dashscope.aliyuncs.com/compatible-mode/v1";
constexpr const char* kCustom = "https://llm.example.com/v1";

// The one-letter values show where each field ends up. The custom base has no embed support, and
// the vision fields are blank for tests to fill.
AIConfig OlderChat() {
  AIConfig cfg;
  cfg.api_base = kCustom;
  cfg.api_key = "K";
  cfg.model = "M";
  cfg.embedding_model = "E";
  cfg.rerank_model = "R";
  return cfg;
}

TEST(NormalizeTest, OlderFormWithVisionOnDashScope) {
  AIConfig older = OlderChat();
  // Same text as the chat key, but the blank vision base stands for DashScope, so the bases differ
  // and a second entry is made.
  older.vision_api_key = "K";
  older.vision_model = "V";
  AIConfig cfg = NormalizeAIConfig(older);
  ASSERT_TRUE(cfg.slots);
  ASSERT_EQ(cfg.keys.size(), 2u);
  EXPECT_EQ(cfg.keys[0].id, "k1");
  EXPECT_EQ(cfg.keys[0].base, kCustom);
  EXPECT_EQ(cfg.keys[1].id, "k2");
  EXPECT_EQ(cfg.keys[1].base, kDashScope);
  EXPECT_EQ(cfg.keys[1].key, "K");
  const AISlots& s = *cfg.slots;
  EXPECT_EQ(s.chat.key_id, "k1");
  EXPECT_EQ(s.chat.model, "M");
  // Search and embed follow vision because DashScope supports both; rerank gets its model name but
  // no endpoint or key.
  struct Case {
    const AISlot& slot;
    const char* mode;
    const char* base;
    const char* key_id;
    const char* model;
  } cases[] = {
      {s.vision, "own", kDashScope, "k2", "V"},
      {s.search, "own", kDashScope, "k2", "V"},
      {s.embed, "own", kDashScope, "k2", "E"},
      {s.rerank, "", "", "", "R"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.slot.mode, c.mode) << c.model;
    EXPECT_EQ(c.slot.base, c.base) << c.model;
    EXPECT_EQ(c.slot.key_id, c.key_id) << c.model;
    EXPECT_EQ(c.slot.model, c.model);
  }
  EXPECT_EQ(s.vision.provider, "dashscope");
  EXPECT_TRUE(older.keys.empty());  // the caller's record is not changed
  EXPECT_FALSE(older.slots);
}

TEST(NormalizeTest, OlderFormWithChatOnlyOrOneSharedKey) {
  AIConfig cfg = NormalizeAIConfig(OlderChat());
  EXPECT_TRUE(cfg.slots->vision.Empty());
  EXPECT_TRUE(cfg.slots->search.Empty());
  EXPECT_EQ(cfg.slots->embed.mode, "");
  EXPECT_EQ(cfg.slots->embed.model, "E");
  EXPECT_EQ(cfg.slots->rerank.model, "R");
  EXPECT_EQ(cfg.keys.size(), 1u);

  AIConfig shared = OlderChat();
  // Differs from kCustom in letter case and a trailing slash, so it counts as the same base and k1
  // is shared.
  shared.vision_api_base = "HTTPS://LLM.example.com/v1/";
  shared.vision_api_key = "K";
  shared.vision_model = "V";
  AIConfig norm = NormalizeAIConfig(shared);
  ASSERT_EQ(norm.keys.size(), 1u);
  EXPECT_EQ(norm.slots->vision.key_id, "k1");
  // A custom vision endpoint cannot search, and the chat endpoint (custom) cannot embed.
  EXPECT_TRUE(norm.slots->search.Empty());
  EXPECT_EQ(norm.slots->embed.mode, "own");
}

TEST(NormalizeTest, EmbedFromVision) {
  // A blank vision_base means DashScope. The rows follow the order of the function's tests:
  // missing vision key, vision endpoint that embeds, missing chat key, then a chat endpoint that
  // can and one that cannot embed.
  struct Case {
    const char* name;
    const char* api_base;
    const char* api_key;
    const char* vision_base;
    const char* vision_key;
    bool want;
  } cases[] = {
      {"no vision key", kCustom, "K", "", "", false},
      {"vision on dashscope embeds", "https://api.openai.com/v1", "K", "", "V", true},
      {"no chat key", "https://api.openai.com/v1", "", "https://api.deepseek.com/v1", "V", true},
      {"chat endpoint embeds", "https://api.openai.com/v1", "K", "https://api.deepseek.com/v1", "V",
       false},
      {"neither embeds", kCustom, "K", "https://api.deepseek.com/v1", "V", true},
  };
  for (const Case& c : cases) {
    AIConfig cfg;
    cfg.api_base = c.api_base;
    cfg.api_key = c.api_key;
    cfg.vision_api_base = c.vision_base;
    cfg.vision_api_key = c.vision_key;
    cfg.vision_model = "vm";
    EXPECT_EQ(internal::EmbedFromVision(cfg), c.want) << c.name;
  }
}

TEST_F(AIConfigTest, LoadFillsKeyIdOfOwnSlotFromAKeyInAnotherCase) {
  AIConfig cfg;
  cfg.slots = AISlots{};
  cfg.slots->chat = {.mode = "own",
                     .provider = "",
                     .base = "https://api.openai.com/v1",
                     .key_id = "",
                     .model = "gpt-4o",
                     .extra_models = {}};
  cfg.slots->vision = {.mode = "own",
                       .provider = "",
                       .base = "https://LLM.Example.com/v1/",
                       .key_id = "",
                       .model = "V",
                       .extra_models = {}};
  // k1 differs from the chat base in its path, v9 against v1, and can match by domain alone; k2
  // matches the vision base once case and slash are evened out.
  cfg.keys = {{"k1", "https://api.openai.com/v9", "sk-a"}, {"k2", kCustom, "sk-b"}};
  ASSERT_TRUE(SaveAIConfig(ConfigPath(), cfg));
  Result<AIConfig> back = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->slots->chat.key_id, "k1");  // same credential domain
  EXPECT_EQ(back->slots->vision.key_id, "k2");
  EXPECT_EQ(back->vision_api_key, "sk-b");
  EXPECT_EQ(back->api_key, "sk-a");
}

TEST_F(AIConfigTest, SlotTheMirrorCannotExpressIsReportedOnLoadAndSave) {
  AIConfig cfg = NormalizeAIConfig(OlderChat());
  cfg.slots->search = {.mode = "own",
                       .provider = "",
                       .base = "https://Third.example.org:8443/v1",
                       .key_id = "",
                       .model = "s",
                       .extra_models = {}};
  // Has to be in place before the save, since both the save and the load are expected to log.
  logging::Capture log;
  ASSERT_TRUE(SaveAIConfig(ConfigPath(), cfg));
  Result<AIConfig> back = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(back);
  std::string line =
      "[config] slot \"search\" is bound to \"third.example.org\", which the legacy mirror cannot "
      "express; an older binary would route it elsewhere";
  size_t seen = 0;
  for (const logging::Capture::Line& l : log.Lines())
    if (l.message == line && l.level == logging::Level::kWarn) ++seen;
  // One warning from the save and one from the load.
  EXPECT_EQ(seen, 2u);
  EXPECT_EQ(back->api_base, kCustom);
  EXPECT_EQ(back->vision_api_base, "");
  // Reporting changes nothing in the slot: its base keeps the original spelling and port.
  EXPECT_EQ(back->slots->search.base, "https://Third.example.org:8443/v1");
}

}  // namespace
}  // namespace tolv::aiconfig
