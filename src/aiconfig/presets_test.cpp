/*
 * Checks the provider table against its lookups, then URL parsing, model choice and the JSON form.
 * The tests read the real built-in table, so changing a provider's models, hosts or order there
 * means changing the expected values here. Most inputs sit in small case tables, and a failure
 * message names the case.
 */
#include "aiconfig/presets.h"

#include <gtest/gtest.h>

namespace tolv::aiconfig {
namespace {

// Walks every row and sends its base back through host parsing and lookup, so a base and its match
// host cannot drift apart unnoticed.
TEST(PresetsTest, TableOrderCapabilitiesAndLookups) {
  std::vector<std::string> ids;
  for (const ProviderPreset& p : Presets()) {
    ids.push_back(p.id);
    // "custom" has nothing to recognise it by, so it is checked for exactly that and skips the
    // round trip.
    if (p.id == "custom") {
      EXPECT_TRUE(p.base.empty());
      EXPECT_TRUE(p.match_hosts.empty());
      continue;
    }
    // Each preset is recognised from its own base, on exactly one host.
    ASSERT_EQ(p.match_hosts.size(), 1u) << p.id;
    EXPECT_EQ(internal::HostOfBase(p.base), p.match_hosts[0]);
    EXPECT_TRUE(p.base.starts_with("https://")) << p.id;
    ASSERT_TRUE(PresetByBase(p.base)) << p.id;
    EXPECT_EQ(PresetByBase(p.base)->id, p.id);
    EXPECT_EQ(PresetByID(p.id)->base, p.base);
  }
  // The order is part of the contract, so the ids are compared as a whole list.
  EXPECT_EQ(ids, (std::vector<std::string>{"dashscope", "dashscope-intl", "zhipu", "openai",
                                           "gemini", "volcengine", "deepseek", "custom"}));
  EXPECT_TRUE(PresetByID("dashscope")->caps.rerank);
  EXPECT_FALSE(PresetByID("dashscope-intl")->caps.rerank);
  EXPECT_FALSE(PresetByID("gemini")->caps.search);
  EXPECT_EQ(PresetByID("openai")->embed_batch_max, 100);
  // Zero is the unset default, not a limit of zero.
  EXPECT_EQ(PresetByID("zhipu")->embed_batch_max, 0);
  EXPECT_EQ(PresetByID("nope"), nullptr);
}

// Compares the patches as compact JSON text, which fixes their nesting as well as their values.
TEST(PresetsTest, WebSearchPatches) {
  EXPECT_EQ(base::DumpJsonCompact(PresetByID("dashscope")->search.body_patch),
            R"({"enable_search":true,"search_options":{"forced_search":true}})");
  EXPECT_EQ(PresetByID("dashscope-intl")->search.body_patch,
            PresetByID("dashscope")->search.body_patch);
  EXPECT_EQ(base::DumpJsonCompact(PresetByID("zhipu")->search.body_patch),
            R"({"tools":[{"type":"web_search","web_search":{"enable":true,)"
            R"("search_engine":"search_pro","search_result":true}}]})");
  EXPECT_EQ(base::DumpJsonCompact(PresetByID("openai")->search.body_patch),
            R"({"web_search_options":{}})");
  // Null means there is no patch at all; openai's patch, by contrast, holds an empty options
  // object.
  for (const char* id : {"gemini", "volcengine", "deepseek", "custom"})
    EXPECT_TRUE(PresetByID(id)->search.body_patch.is_null()) << id;
}

// Covers bases with and without a scheme, since the two take different paths through the parser.
// User info, port, path, query and fragment must all fall away, and IPv6 brackets too.
TEST(PresetsTest, HostOfBase) {
  struct Case {
    const char* base;
    const char* host;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"https://API.OpenAI.com:443/v1/", "api.openai.com"},
      {"http://user:pw@Example.org:8080/x?q#f", "example.org"},
      {"http://[::1]:11434/v1", "::1"},
      {"api.deepseek.com/v1", "api.deepseek.com"},
      {"bob@localhost:11434", "localhost"},
      {"//host.example/v1", "host.example"},
      {"1.2.3.4:8000/v1", "1.2.3.4"},
  };
  for (const Case& c : cases) EXPECT_EQ(internal::HostOfBase(c.base), c.host) << c.base;
}

// Pairs each base with its preset and its credential domain, because the second is derived from
// the first. An unusual port or path on a known host still gives the preset's domain.
TEST(PresetsTest, BaseRecognitionAndCredentialDomain) {
  struct Case {
    const char* base;
    const char* preset;  // "" when none is recognised
    const char* domain;
  } cases[] = {
      {"  HTTPS://API.OPENAI.COM:8443/other/ ", "openai", "preset:openai"},
      {"api.openai.com/v1", "openai", "preset:openai"},
      {"key@dashscope.aliyuncs.com:443", "dashscope", "preset:dashscope"},
      {"https://dashscope-intl.aliyuncs.com", "dashscope-intl", "preset:dashscope-intl"},
      {" http://LocalHost:11434/V1// ", "", "http://localhost:11434/v1"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::optional<ProviderPreset> p = PresetByBase(c.base);
    // No match is turned into "", so one column can express both outcomes.
    EXPECT_EQ(p ? p->id : "", c.preset) << c.base;
    EXPECT_EQ(CredentialDomain(c.base), c.domain) << c.base;
  }
  EXPECT_EQ(NormalizeBase("  HTTP://Host/A/b/// "), "http://host/a/b");
}

// The search rows show both branches: openai has its own search model, while zhipu and gemini fall
// back to their chat model. An unknown slot, or a preset without such a model, gives "".
TEST(PresetsTest, ModelHelpers) {
  const ProviderPreset& openai = *PresetByID("openai");
  const ProviderPreset& deepseek = *PresetByID("deepseek");
  struct Case {
    const char* preset;
    const char* slot;
    const char* model;
  } cases[] = {
      {"openai", "chat", "gpt-4o"},
      {"openai", "vision", "gpt-4o"},
      {"openai", "search", "gpt-5-search-api"},
      {"zhipu", "search", "glm-4.6"},
      {"gemini", "search", "gemini-3.5-flash-lite"},
      {"openai", "embed", "text-embedding-3-small"},
      {"dashscope", "rerank", "gte-rerank-v2"},
      {"openai", "rerank", ""},
      {"openai", "other", ""},
      {"custom", "chat", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PresetByID(c.preset)->DefaultModelFor(c.slot), c.model) << c.preset << c.slot;
  // The alias is resolved before the vision list is searched; the list itself holds only
  // "deepseek-flash".
  EXPECT_TRUE(deepseek.ServesVision("deepseek-v4-flash"));
  EXPECT_FALSE(deepseek.ServesVision("deepseek-v4-pro"));
  EXPECT_EQ(deepseek.CanonicalModel("deepseek-v4-flash"), "deepseek-flash");
  EXPECT_EQ(openai.CanonicalModel("gpt-4o"), "gpt-4o");
  // Model names, unlike hosts, are compared with their case.
  EXPECT_FALSE(openai.ServesVision("GPT-4O"));
  EXPECT_EQ(PresetByID("zhipu")->DedicatedSearchModel(), "");
}

// Empty optional fields must be absent rather than "", whereas `base` stays present even when
// empty.
TEST(PresetsTest, JsonFormLeavesOutEmptyFields) {
  base::Json custom = PresetToJson(*PresetByID("custom"));
  EXPECT_FALSE(custom.contains("key_url"));
  EXPECT_FALSE(custom.contains("chat_models"));
  EXPECT_FALSE(custom.contains("match_hosts"));
  EXPECT_EQ(custom["base"], "");
  base::Json ds = PresetToJson(*PresetByID("deepseek"));
  EXPECT_EQ(ds["model_aliases"]["deepseek-v4-flash"], "deepseek-flash");
  EXPECT_EQ(ds["caps"]["vision"], true);
  EXPECT_FALSE(ds.contains("embed_model"));
}

}  // namespace
}  // namespace tolv::aiconfig
