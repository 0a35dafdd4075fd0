// Tests of the AI client against the fake AI service: a scratch configuration home whose
// ai_config.yml the client reads, and client settings that trust the fake and end with the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "aiconfig/ai_config.h"
#include "aiconfig/test_fixture.h"
#include "base/seam.h"
#include "llm/transport.h"
#include "tests/support/fake_ai_service.h"

namespace tolv::llm {

// Long enough for 16 characters, so the picker shows its fingerprint.
inline constexpr const char* kTestKey = "sk-test-0123456789abcdef";

inline aiconfig::AIConfig ChatConfig(const std::string& base, const std::string& model,
                                     const std::string& key = kTestKey) {
  aiconfig::AIConfig cfg;
  cfg.slots = aiconfig::AISlots{};
  cfg.slots->chat = {.mode = "own",
                     .provider = "",
                     .base = base,
                     .key_id = key.empty() ? "" : "k1",
                     .model = model,
                     .extra_models = {}};
  if (!key.empty()) cfg.keys.push_back({"k1", base, key});
  return cfg;
}

class LlmTest : public aiconfig::AIConfigTest {
 protected:
  explicit LlmTest(testing::FakeAIService::Options options = {}) : fake_(std::move(options)) {}

  void SetUp() override {
    AIConfigTest::SetUp();
    std::string path = ConfigPath();
    settings_.Set(&ClientSettings::config_path,
                  std::function<std::string()>([path] { return path; }));
    settings_.Set(&ClientSettings::retry_pause, std::chrono::milliseconds(30));
    settings_.Set(&ClientSettings::extra_ca_pem, fake_.CaPem());
  }
  void TearDown() override {
    settings_.Restore();
    AIConfigTest::TearDown();
  }
  void Save(const aiconfig::AIConfig& cfg) {
    ASSERT_TRUE(aiconfig::SaveAIConfig(ConfigPath(), cfg));
  }
  // Connections to `host`:443 go to the fake (which must serve TLS with that name).
  void RouteHostToFake(const std::vector<std::string>& hosts) {
    std::vector<std::string> entries;
    for (const std::string& h : hosts)
      entries.push_back(h + ":443:127.0.0.1:" + std::to_string(fake_.port()));
    settings_.Set(&ClientSettings::connect_to, entries);
  }

  testing::FakeAIService fake_;
  base::SeamOverride<ClientSettings> settings_{Settings()};
};

// The fake serves TLS under the preset providers' host names.
class LlmPresetTest : public LlmTest {
 protected:
  static inline const std::vector<std::string> kHosts = {
      "dashscope.aliyuncs.com", "open.bigmodel.cn", "api.openai.com", "api.deepseek.com",
      "generativelanguage.googleapis.com"};
  LlmPresetTest() : LlmTest({.tls = true, .dns_names = kHosts}) {}
  void SetUp() override {
    LlmTest::SetUp();
    RouteHostToFake(kHosts);
  }
};

}  // namespace tolv::llm
