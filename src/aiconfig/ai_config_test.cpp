/*
 * Checks loading and saving of the AI configuration against real files: a test puts a file at
 * ConfigPath(), by hand or through SaveAIConfig, then compares the loaded record and the YAML left
 * on disk. Loading is not read-only: a plain key is sealed and the file rewritten in slot form,
 * while missing or undecodable files are left alone and give the default. Sealed text depends on
 * the machine set with UseMachine, so the order of that call, the save and the load decides
 * whether a key opens or stays locked.
 */
#include "aiconfig/ai_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "aiconfig/test_fixture.h"
#include "base/yaml_util.h"
#include "secrets/secrets.h"

namespace tolv::aiconfig {
namespace {

using testing::ReadFile;
using testing::WriteFile;

constexpr const char* kOpenAI = "https://api.openai.com/v1";

YAML::Node ReadYaml(const std::string& path) { return *base::ParseYaml(ReadFile(path)); }

TEST_F(AIConfigTest, MissingFileGivesDefaultAndChatIsUnusable) {
  Result<AIConfig> cfg = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->api_base, kOpenAI);
  EXPECT_EQ(cfg->provider, "openai");
  EXPECT_EQ(cfg->model, "gpt-4o");
  EXPECT_EQ(cfg->embedding_model, "text-embedding-3-small");
  EXPECT_TRUE(cfg->keys.empty());
  EXPECT_FALSE(cfg->HasUnavailableSecrets());
  // Bind returns the endpoint together with a usable flag: base and model are filled even when the
  // missing key makes the slot unusable.
  auto [chat, usable] = cfg->Bind(kSlotChat);
  EXPECT_FALSE(usable);
  EXPECT_EQ(chat.base, kOpenAI);
  EXPECT_EQ(chat.model, "gpt-4o");
  EXPECT_TRUE(chat.key.empty());
  EXPECT_FALSE(std::filesystem::exists(ConfigPath()));

  // Normalised, the default is an own chat slot, an inheriting embed slot and one model list.
  AIConfig norm = NormalizeAIConfig(DefaultAIConfig());
  ASSERT_TRUE(norm.slots);
  EXPECT_EQ(norm.slots->chat.mode, "own");
  EXPECT_EQ(norm.slots->embed.mode, "");
  EXPECT_EQ(norm.slots->embed.model, "text-embedding-3-small");
  EXPECT_TRUE(norm.slots->rerank.Empty());
  ASSERT_EQ(norm.platform_models.size(), 1u);
  EXPECT_EQ(norm.platform_models[0].domain, "preset:openai");
}

TEST_F(AIConfigTest, UndecodableFilesGiveDefaultAndStayAsTheyAre) {
  // The texts fail at different depths: broken YAML, a list at the root, a number under keys, and
  // a list under slots.
  for (const char* text : {"[unclosed: list", "- a\n- b\n", "keys: 5\n", "slots: [1]\n"}) {
    WriteFile(ConfigPath(), text);
    Result<AIConfig> cfg = LoadAIConfig(ConfigPath());
    ASSERT_TRUE(cfg) << text;
    EXPECT_EQ(cfg->model, "gpt-4o") << text;
    EXPECT_FALSE(cfg->slots) << text;
    EXPECT_EQ(ReadFile(ConfigPath()), text);
  }
  // An empty file is an empty record, not the default.
  WriteFile(ConfigPath(), "");
  Result<AIConfig> empty = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->slots);
  // An all-blank record still has an own chat slot, because the conversion sets that mode whatever
  // the base is.
  EXPECT_EQ(empty->slots->chat.mode, "own");
  EXPECT_EQ(empty->slots->chat.base, "");
  EXPECT_EQ(empty->model, "");
}

TEST_F(AIConfigTest, UnreadableFileIsAnError) {
  // A directory in the file's place exists but cannot be read as a file, which must not be
  // mistaken for a missing file and answered with the default.
  std::filesystem::create_directories(ConfigPath());
  EXPECT_FALSE(LoadAIConfig(ConfigPath()));
}

TEST_F(AIConfigTest, OlderFileWithPlainKeyIsRewrittenSealedInSlotForm) {
  WriteFile(ConfigPath(),
            "api_base: https://api.openai.com/v1/\napi_key: sk-plain-1\nmodel: gpt-4o-mini\n"
            "unknown_key: dropped\n");
  Result<AIConfig> cfg = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(cfg) << cfg.error().message();
  ASSERT_EQ(cfg->keys.size(), 1u);
  EXPECT_EQ(cfg->keys[0].id, "k1");
  // The base keeps its trailing slash; normalisation is used for comparing bases, not for
  // rewriting them.
  EXPECT_EQ(cfg->keys[0].base, "https://api.openai.com/v1/");
  EXPECT_EQ(cfg->keys[0].key, "sk-plain-1");
  EXPECT_TRUE(cfg->Bind(kSlotChat).second);

  std::string text = ReadFile(ConfigPath());
  EXPECT_EQ(text.find("sk-plain-1"), std::string::npos);
  EXPECT_EQ(text.find("unknown_key"), std::string::npos);
  EXPECT_EQ(ModeOf(ConfigPath()), 0600);
  YAML::Node y = ReadYaml(ConfigPath());
  EXPECT_EQ(y["keys"][0]["id"].as<std::string>(), "k1");
  EXPECT_TRUE(y["keys"][0]["key"].as<std::string>().starts_with("enc:v2:"));
  // The same key is stored twice, in the key list and in the flat mirror, so both copies have to
  // be sealed.
  EXPECT_TRUE(y["api_key"].as<std::string>().starts_with("enc:v2:"));
  EXPECT_EQ(y["slots"]["chat"]["key_id"].as<std::string>(), "k1");
  EXPECT_EQ(y["api_base"].as<std::string>(), "https://api.openai.com/v1/");
  EXPECT_EQ(y["model"].as<std::string>(), "gpt-4o-mini");
  EXPECT_EQ(y["vision_api_key"].as<std::string>(), "");
  EXPECT_TRUE(y["embedding_model"].IsDefined());

  // Already sealed: the next load opens the key and writes nothing.
  Result<AIConfig> again = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->keys[0].key, "sk-plain-1");
  EXPECT_EQ(again->api_key, "sk-plain-1");
  EXPECT_EQ(ReadFile(ConfigPath()), text);
}

TEST_F(AIConfigTest, KeySealedOnAnotherDeviceStaysLockedAndIsWrittenBack) {
  AIConfig cfg = NormalizeAIConfig(DefaultAIConfig());
  ASSERT_EQ(cfg.UpsertKey("", kOpenAI, "sk-device-a"), "k1");
  ASSERT_TRUE(SaveAIConfig(ConfigPath(), cfg));
  YAML::Node before = ReadYaml(ConfigPath());

  // The switch comes after the save, so k1 is sealed for the first machine and cannot be opened
  // here.
  UseMachine("machine-b");
  Result<AIConfig> locked = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(locked) << locked.error().message();
  // A locked key still counts as stored although its plain text is empty; k2 was never added and
  // does not count.
  EXPECT_TRUE(locked->HasStoredKey("k1"));
  EXPECT_FALSE(locked->HasStoredKey("k2"));
  EXPECT_TRUE(locked->HasUnavailableSecrets());
  EXPECT_TRUE(locked->keys[0].key.empty());
  EXPECT_FALSE(locked->Bind(kSlotChat).second);
  EXPECT_EQ(locked->KeyFor(kOpenAI), "");

  // Saving a locked record must write the sealed text back unchanged in both places, or one save
  // on this machine would destroy the key for the first one.
  ASSERT_TRUE(SaveAIConfig(ConfigPath(), *locked));
  YAML::Node after = ReadYaml(ConfigPath());
  EXPECT_EQ(after["keys"][0]["key"].as<std::string>(), before["keys"][0]["key"].as<std::string>());
  EXPECT_EQ(after["api_key"].as<std::string>(), before["api_key"].as<std::string>());

  // A new key under the same id replaces the locked text.
  AIConfig fresh = *locked;
  EXPECT_EQ(fresh.UpsertKey("k1", kOpenAI, "sk-device-b"), "k1");
  ASSERT_TRUE(SaveAIConfig(ConfigPath(), fresh));
  Result<AIConfig> reopened = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->HasUnavailableSecrets());
  EXPECT_EQ(reopened->keys[0].key, "sk-device-b");
  EXPECT_TRUE(reopened->Bind(kSlotChat).second);
}

TEST_F(AIConfigTest, OlderFormKeyThatCannotBeOpenedStaysLockedUnderItsNewId) {
  // The machine has to be set before sealing, so that the switch further down makes this text
  // impossible to open.
  UseMachine("machine-a");
  std::string sealed = *secrets::SealLocalSecret("sk-old", "ai-api-key");
  WriteFile(ConfigPath(), "api_base: https://api.openai.com/v1\napi_key: " + sealed +
                              "\nmodel: gpt-4o\nvision_api_key: plain-vision\n"
                              "vision_model: qwen3.7-plus\n");
  UseMachine("machine-b");
  Result<AIConfig> cfg = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_TRUE(cfg->HasStoredKey("k1"));
  EXPECT_TRUE(cfg->keys[0].key.empty());
  // The sealed text came from the flat api_key field but is filed under the id that conversion
  // gave the key.
  EXPECT_EQ(cfg->locked_secrets.at("key:k1"), sealed);
  EXPECT_EQ(cfg->keys[1].key, "plain-vision");
  // The plain vision key made the load rewrite the file; the locked text survives it.
  YAML::Node y = ReadYaml(ConfigPath());
  EXPECT_EQ(y["keys"][0]["key"].as<std::string>(), sealed);
  EXPECT_EQ(y["api_key"].as<std::string>(), sealed);
  EXPECT_TRUE(y["keys"][1]["key"].as<std::string>().starts_with("enc:v2:"));
}

TEST_F(AIConfigTest, FileKeyOrderIndentationAndImageOcr) {
  AIConfig cfg = NormalizeAIConfig(DefaultAIConfig());
  cfg.UpsertKey("", kOpenAI, "sk-1");
  cfg.slots->vision = {.mode = "own",
                       .provider = "dashscope",
                       .base = "https://dashscope.aliyuncs.com/compatible-mode/v1",
                       .key_id = "",
                       .model = "qwen3.7-plus",
                       .extra_models = {}};
  cfg.image_ocr = false;
  ASSERT_TRUE(SaveAIConfig(ConfigPath(), cfg));
  std::string text = ReadFile(ConfigPath());
  std::vector<std::string> top;
  YAML::Node root = *base::ParseYaml(text);
  for (const auto& kv : root) top.push_back(kv.first.as<std::string>());
  // Slot-form fields come first, then the flat mirror, then image_ocr; the comparison fixes the
  // order as well as the set of names.
  EXPECT_EQ(top, (std::vector<std::string>{"keys", "slots", "platform_models", "api_base",
                                           "api_key", "model", "provider", "vision_api_base",
                                           "vision_api_key", "vision_model", "vision_provider",
                                           "embedding_model", "rerank_model", "image_ocr"}));
  // Nesting is four spaces a level: chat sits at four and mode at eight.
  EXPECT_NE(text.find("\n    chat:\n        mode: own\n"), std::string::npos) << text;
  Result<AIConfig> back = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(back);
  // An explicit false has to survive the round trip, since the default record reports image OCR as
  // enabled.
  EXPECT_EQ(back->image_ocr, false);
  EXPECT_FALSE(back->ImageOCREnabled());
  EXPECT_EQ(back->vision_model, "qwen3.7-plus");
  EXPECT_TRUE(DefaultAIConfig().ImageOCREnabled());
}

TEST_F(AIConfigTest, SaveOfOlderFormWritesSlotForm) {
  // This record has no slots, so saving converts a copy: the flat chat fields become the chat slot
  // and the key becomes k1.
  AIConfig older;
  older.api_base = "https://api.deepseek.com/v1";
  older.api_key = "sk-ds";
  older.model = "deepseek-v4-pro";
  ASSERT_TRUE(SaveAIConfig(ConfigPath(), older));
  YAML::Node y = ReadYaml(ConfigPath());
  EXPECT_EQ(y["slots"]["chat"]["model"].as<std::string>(), "deepseek-v4-pro");
  EXPECT_EQ(y["slots"]["chat"]["key_id"].as<std::string>(), "k1");
  EXPECT_FALSE(older.slots);  // the caller's record is not changed
  EXPECT_EQ(older.api_key, "sk-ds");
}

}  // namespace
}  // namespace tolv::aiconfig
