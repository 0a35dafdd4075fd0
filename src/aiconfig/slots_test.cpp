/*
 * Checks how slots resolve to an endpoint, key and model, and how the key list is looked up and
 * updated. Most cases start from ChatOnly, a record with one own chat slot, and then change the
 * slots or keys to reach a branch. Expected values depend on the preset table, so a change to a
 * preset's models or capabilities can fail these tests without any change to the slot code.
 * Several tests alter one record in stages, which makes the order of their statements matter.
 */
#include <gtest/gtest.h>

#include <functional>

#include "aiconfig/ai_config.h"

namespace tolv::aiconfig {
namespace {

constexpr const char* kOpenAI = "https://api.openai.com/v1";
constexpr const char* kDashScope = "https://dashscope.aliyuncs.com/compatible-mode/v1";
// Kept apart from kDashScope because the two bases belong to different presets: the table below
// expects rerank on the first and not on this one.
constexpr const char* kDashScopeIntl = "https://dashscope-intl.aliyuncs.com/compatible-mode/v1";
constexpr const char* kDeepSeek = "https://api.deepseek.com/v1";
constexpr const char* kCustom = "http://127.0.0.1:11434/v1";

// A slot-form record with only an own chat slot on `base` with `model` and a stored key.
AIConfig ChatOnly(const std::string& base, const std::string& model, bool with_key = true) {
  AIConfig cfg;
  cfg.slots = AISlots{};
  cfg.slots->chat = {.mode = "own",
                     .provider = "",
                     .base = base,
                     .key_id = with_key ? "k1" : "",
                     .model = model,
                     .extra_models = {}};
  // The slot holds just the id "k1" while the key text lives in this list, so a test can clear the
  // list and leave the slot pointing at nothing.
  if (with_key) cfg.keys.push_back({"k1", base, "sk-test"});
  return cfg;
}

// Each row takes a fresh chat-only record, applies its tweak and binds one slot. The model is
// compared even for unusable rows, because BindSlot fills it in before it judges usability.
TEST(SlotBindingTest, ResolutionForThePresets) {
  using Tweak = std::function<void(AIConfig&)>;
  const Tweak none = [](AIConfig&) {};
  auto model_of = [](std::string_view slot, std::string model) -> Tweak {
    // Both values are captured by copy since the tweak runs after model_of has returned. The slot
    // is still only a view, so its text must outlive the tweak.
    return [slot, model](AIConfig& c) { c.slots->Get(slot)->model = model; };
  };
  struct Case {
    const char* name;
    const char* chat_base;
    const char* chat_model;
    Tweak tweak;
    std::string_view slot;
    const char* model;
    bool usable;
    // Empty for the unknown slot, where BindSlot returns before it looks up an endpoint.
    const char* provider;
  } cases[] = {
      {"openai chat", kOpenAI, "gpt-4o", none, kSlotChat, "gpt-4o", true, "openai"},
      {"openai vision inherits", kOpenAI, "gpt-4o", none, kSlotVision, "gpt-4o", true, "openai"},
      {"openai mini -> vision default", kOpenAI, "gpt-4o-mini", none, kSlotVision, "gpt-4o", true,
       "openai"},
      {"openai vision ignores own model", kOpenAI, "gpt-4o", model_of(kSlotVision, "other"),
       kSlotVision, "gpt-4o", true, "openai"},
      {"openai search model", kOpenAI, "gpt-4o-mini", none, kSlotSearch, "gpt-5-search-api", true,
       "openai"},
      {"openai embed without model", kOpenAI, "gpt-4o", none, kSlotEmbed, "", false, "openai"},
      {"openai embed with model", kOpenAI, "gpt-4o", model_of(kSlotEmbed, "text-embedding-3-small"),
       kSlotEmbed, "text-embedding-3-small", true, "openai"},
      {"openai cannot rerank", kOpenAI, "gpt-4o", model_of(kSlotRerank, "some-rerank"), kSlotRerank,
       "some-rerank", false, "openai"},
      {"dashscope reranks", kDashScope, "qwen3.7-plus", model_of(kSlotRerank, "gte-rerank-v2"),
       kSlotRerank, "gte-rerank-v2", true, "dashscope"},
      {"dashscope rerank needs a model", kDashScope, "qwen3.7-plus", none, kSlotRerank, "", false,
       "dashscope"},
      {"dashscope-intl cannot rerank", kDashScopeIntl, "qwen3.7-plus",
       model_of(kSlotRerank, "gte-rerank-v2"), kSlotRerank, "gte-rerank-v2", false,
       "dashscope-intl"},
      {"dashscope search keeps chat model", kDashScope, "qwen3.7-max", none, kSlotSearch,
       "qwen3.7-max", true, "dashscope"},
      {"deepseek pro -> flash", kDeepSeek, "deepseek-v4-pro", none, kSlotVision, "deepseek-flash",
       true, "deepseek"},
      {"deepseek alias kept", kDeepSeek, "deepseek-v4-flash", none, kSlotVision,
       "deepseek-v4-flash", true, "deepseek"},
      {"deepseek cannot search", kDeepSeek, "deepseek-flash", none, kSlotSearch, "deepseek-flash",
       false, "deepseek"},
      {"custom vision inherits: unusable", kCustom, "llava", none, kSlotVision, "llava", false,
       "custom"},
      {"custom search: unusable", kCustom, "llava", none, kSlotSearch, "llava", false, "custom"},
      {"own vision on custom", kOpenAI, "gpt-4o",
       [](AIConfig& c) {
         // The second key belongs to the vision slot's own endpoint. The same "llava" model is
         // refused when inherited from a custom chat slot, but accepted here, because an own
         // vision slot skips the capability check.
         c.keys.push_back({"k2", kCustom, "sk-local"});
         c.slots->vision = {.mode = "own",
                            .provider = "",
                            .base = kCustom,
                            .key_id = "k2",
                            .model = "llava",
                            .extra_models = {}};
       },
       kSlotVision, "llava", true, "custom"},
      {"search off", kOpenAI, "gpt-4o", [](AIConfig& c) { c.slots->search.mode = "off"; },
       kSlotSearch, "", false, "openai"},
      {"chat without key", kOpenAI, "gpt-4o", [](AIConfig& c) { c.keys.clear(); }, kSlotChat,
       "gpt-4o", false, "openai"},
      {"chat without model", kOpenAI, "", none, kSlotChat, "", false, "openai"},
      {"unknown slot", kOpenAI, "gpt-4o", none, "image", "", false, ""},
  };
  for (const Case& c : cases) {
    // Built anew for every row, so one tweak cannot affect the next case.
    AIConfig cfg = ChatOnly(c.chat_base, c.chat_model);
    c.tweak(cfg);
    auto [b, usable] = cfg.Bind(c.slot);
    EXPECT_EQ(b.slot, c.slot) << c.name;
    EXPECT_EQ(b.model, c.model) << c.name;
    EXPECT_EQ(usable, c.usable) << c.name;
    EXPECT_EQ(b.provider, c.provider) << c.name;
  }
}

// Follows one record through three stages: search inheriting from chat, search switched off, and
// an own embed endpoint that also serves rerank. Later expectations rely on the earlier edits.
TEST(SlotBindingTest, InheritanceAndWebSearchStyle) {
  AIConfig cfg = ChatOnly(kOpenAI, "gpt-4o");
  // Bind returns by value, so `search` keeps this first result when the record is edited further
  // down.
  auto [search, ok] = cfg.Bind(kSlotSearch);
  ASSERT_TRUE(ok);
  EXPECT_EQ(search.from, "chat");
  EXPECT_TRUE(search.inherited);
  EXPECT_EQ(search.base, kOpenAI);
  EXPECT_EQ(search.key, "sk-test");
  // The style "model" is what makes BindSlot swap in the preset's search model, seen in the
  // credentials below.
  EXPECT_EQ(search.search.style, "model");
  EXPECT_EQ(base::DumpJsonCompact(search.search.body_patch), R"({"web_search_options":{}})");
  SlotCreds creds = cfg.SearchCreds();
  EXPECT_TRUE(creds.ok);
  EXPECT_EQ(creds.model, "gpt-5-search-api");

  // An off slot still resolves to its parent's endpoint.
  cfg.slots->search.mode = "off";
  EXPECT_EQ(internal::SlotEndpoint(cfg, kSlotSearch).base, kOpenAI);
  // The endpoint still resolves, but BindSlot reports an off slot as unusable and SearchCreds then
  // returns empty credentials.
  EXPECT_FALSE(cfg.SearchCreds().ok);

  // rerank inherits through embed: an own embed endpoint serves both.
  cfg.keys.push_back({"k2", kDashScope, "sk-ds"});
  // Own mode stops the climb at embed. Without it rerank would go on to chat and land on OpenAI,
  // which cannot rerank.
  cfg.slots->embed = {.mode = "own",
                      .provider = "",
                      .base = kDashScope,
                      .key_id = "k2",
                      .model = "text-embedding-v4",
                      .extra_models = {}};
  // The mode stays unset, so the endpoint is inherited, but the model has to be given because
  // rerank takes none from embed.
  cfg.slots->rerank.model = "gte-rerank-v2";
  auto [rerank, rerank_ok] = cfg.Bind(kSlotRerank);
  EXPECT_TRUE(rerank_ok);
  EXPECT_EQ(rerank.from, "embed");
  EXPECT_EQ(rerank.key, "sk-ds");
  EXPECT_TRUE(cfg.RerankAvailable());
  EXPECT_EQ(cfg.EmbedIdentity(), std::string("text-embedding-v4@") + kDashScope);
  EXPECT_EQ(cfg.EmbedProviderID(), "dashscope");
  // DashScope's limit, against 100 for the OpenAI preset in the next test, which shows that the
  // own embed endpoint is the one consulted.
  EXPECT_EQ(cfg.EmbedBatchMax(), 10);
  EXPECT_EQ(cfg.EmbedCreds(), (std::pair<std::string, std::string>{kDashScope, "sk-ds"}));
  // Switching search off leaves the inheriting vision slot on the chat endpoint and model.
  EXPECT_EQ(cfg.VisionCreds().model, "gpt-4o");
}

TEST(SlotBindingTest, EmbedIdentityAndRerankAvailability) {
  AIConfig cfg = ChatOnly(kOpenAI, "gpt-4o");
  // No embed model is set, and chat's "gpt-4o" is not borrowed for the identity.
  EXPECT_EQ(cfg.EmbedIdentity(), "");
  EXPECT_FALSE(cfg.RerankAvailable());
  // The batch limit needs no model: embed inherits the chat base, and the preset found by that
  // base supplies the number.
  EXPECT_EQ(cfg.EmbedBatchMax(), 100);
  cfg.slots->embed.model = "text-embedding-3-small";
  EXPECT_EQ(cfg.EmbedIdentity(), "text-embedding-3-small@https://api.openai.com/v1");

  // Rerank availability looks at the endpoint only: no key, model or mode needed.
  AIConfig ds = ChatOnly(" HTTPS://DashScope.aliyuncs.com/compatible-mode/v1/ ", "", false);
  // The outer blanks, capitals and closing slash in the base also show that preset lookup works on
  // a normalised form.
  EXPECT_TRUE(ds.RerankAvailable());
  EXPECT_EQ(ChatOnly(kCustom, "x").EmbedProviderID(), "custom");
  // Zero stands for a base without a preset, and so without a known limit.
  EXPECT_EQ(ChatOnly(kCustom, "x").EmbedBatchMax(), 0);

  // An older-form record is normalised on a private copy.
  AIConfig older = DefaultAIConfig();
  EXPECT_EQ(older.EmbedIdentity(), "text-embedding-3-small@https://api.openai.com/v1");
  // The query went through a slot-form copy, and the record itself must remain without slots.
  EXPECT_FALSE(older.slots);
}

// One key list grows through the calls, so every expected id depends on the entries left by those
// before it.
TEST(SlotKeysTest, UpsertKey) {
  AIConfig cfg;
  // An empty key is refused before anything is stored, hence the empty list checked next.
  EXPECT_EQ(cfg.UpsertKey("", kOpenAI, ""), "");
  EXPECT_TRUE(cfg.keys.empty());
  EXPECT_EQ(cfg.UpsertKey("", "  https://api.openai.com/v1  ", "a"), "k1");
  // The blanks around the base are trimmed before it is stored.
  EXPECT_EQ(cfg.keys[0].base, kOpenAI);
  // Same base after normalising: the entry's key changes, its base stays.
  EXPECT_EQ(cfg.UpsertKey("", "HTTPS://API.OPENAI.COM/v1/", "b"), "k1");
  EXPECT_EQ(cfg.keys[0].key, "b");
  EXPECT_EQ(cfg.keys[0].base, kOpenAI);
  EXPECT_EQ(cfg.UpsertKey("", kDeepSeek, "c"), "k2");
  // An id on another credential domain is not touched.
  EXPECT_EQ(cfg.UpsertKey("k2", kOpenAI, "d"), "k1");
  // Key "d" went to k1, which matched by base after the id k2 was rejected for its domain. The
  // DeepSeek entry keeps "c".
  EXPECT_EQ(cfg.keys[1].key, "c");
  // Neither the id's domain nor any stored base matches here, so a third entry is appended in
  // place of an update to k2.
  EXPECT_EQ(cfg.UpsertKey("k2", kCustom, "e"), "k3");
  // An id on the same domain takes the new base.
  EXPECT_EQ(cfg.UpsertKey("k1", "https://api.openai.com/v2", "f"), "k1");
  EXPECT_EQ(cfg.keys[0].base, "https://api.openai.com/v2");
  // The last call changed k1 in place, so the count stays at the three entries made above.
  EXPECT_EQ(cfg.keys.size(), 3u);
}

// The chat key is k1 and the loop adds sixteen more, k2 to k17. The seventeenth entry exceeds the
// limit of 16 and pushes k1 out.
TEST(SlotKeysTest, SeventeenthBaseDropsTheOldest) {
  AIConfig cfg = ChatOnly(kOpenAI, "gpt-4o");
  for (int i = 2; i <= 17; ++i)
    EXPECT_EQ(cfg.UpsertKey("", "http://10.0.0." + std::to_string(i) + "/v1", "key"),
              "k" + std::to_string(i));
  ASSERT_EQ(cfg.keys.size(), kMaxKeys);
  EXPECT_EQ(cfg.keys.front().id, "k2");
  // The chat slot still names k1, but the entry is gone, so the key resolves to empty text and the
  // slot becomes unusable.
  EXPECT_EQ(cfg.Bind(kSlotChat).first.key, "");
  EXPECT_FALSE(cfg.Bind(kSlotChat).second);
  // The freed id is the next one handed out.
  EXPECT_EQ(cfg.UpsertKey("", "http://10.0.1.1/v1", "key"), "k1");
}

TEST(SlotKeysTest, KeyFor) {
  AIConfig cfg;
  // The first entry has an empty key, as a locked one would. Even its exact base must give "",
  // since KeyFor passes over entries without text.
  cfg.keys = {{"k1", "http://locked.example/v1", ""},
              {"k2", kOpenAI, "sk-openai"},
              {"k3", "http://Local.Example:8080/v1", "sk-local"}};
  struct Case {
    const char* base;
    const char* key;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"HTTPS://api.openai.com/v1///", "sk-openai"},
      {"https://api.openai.com/other", "sk-openai"},  // same preset domain
      {"http://local.example:8080/v1/", "sk-local"},
      {"http://local.example:8080/v2", ""},  // a custom endpoint is its own domain
      {"http://locked.example/v1", ""},
  };
  // The rows cover both passes: differences in case and closing slashes are settled by the
  // normalised base, while "/other" is found through the domain.
  for (const Case& c : cases) EXPECT_EQ(cfg.KeyFor(c.base), c.key) << c.base;
}

// Works on the flat fields of a record without slots. The fields are filled step by step, so each
// answer reflects everything set so far.
TEST(SlotKeysTest, MirrorQuestions) {
  AIConfig cfg;
  EXPECT_EQ(cfg.VisionBase(), kDashScope);
  EXPECT_EQ(cfg.ProviderID(), "custom");
  cfg.provider = "deepseek";
  EXPECT_EQ(cfg.ProviderID(), "deepseek");  // blank base: the stored provider decides
  cfg.provider = "nonsense";
  EXPECT_EQ(cfg.ProviderID(), "custom");
  cfg.api_base = kOpenAI;
  cfg.provider = "deepseek";
  EXPECT_EQ(cfg.ProviderID(), "openai");  // a base decides over the stored provider
  cfg.vision_api_key = "k";
  // A key alone is not enough; the model set next completes the pair.
  EXPECT_FALSE(cfg.VisionConfigured());
  cfg.vision_model = "qwen3.7-plus";
  EXPECT_TRUE(cfg.VisionConfigured());
  // With the base still blank, a complete key and model select the default endpoint although
  // vision_provider was not set.
  EXPECT_EQ(cfg.VisionProviderID(), "dashscope");
  cfg.vision_api_base = kCustom;
  // A non-blank base now takes precedence, and no preset matches it.
  EXPECT_EQ(cfg.VisionProviderID(), "custom");
  EXPECT_EQ(cfg.VisionBase(), kCustom);
}

}  // namespace
}  // namespace tolv::aiconfig
