// A vault database and the fake AI service, with a chat slot configured, for tests of the
// background AI work on a vault: documents and conversations carrying topic terms, and scripted
// chat replies.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_util.h"
#include "llm/test_fixture.h"
#include "models/conversations.h"
#include "models/derived.h"
#include "models/documents.h"
#include "service/vault_scope.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {

inline base::Json ChatAnswer(const std::string& content) {
  return base::Json{
      {"choices", base::Json::array({base::Json{
                      {"message", base::Json{{"role", "assistant"}, {"content", content}}}}})}};
}

class AIVaultTest : public llm::LlmTest {
 protected:
  void SetUp() override {
    llm::LlmTest::SetUp();
    Save(llm::ChatConfig(fake_.Base(), "chat-model"));
    ASSERT_TRUE(models::InitDB(tmp_.Join("vault/.tolv")));
    scope_ = VaultScope{models::CurrentDB(), {}, vault::VaultGen()};
  }
  void TearDown() override {
    models::CloseDB();
    llm::LlmTest::TearDown();
  }
  void Doc(const std::string& rel, const std::string& ai_tags) {
    models::Document d{.title = rel, .rel_path = rel, .tags = ai_tags};
    ASSERT_TRUE(models::UpsertDoc(scope_.db, d));
  }
  void Conv(const std::string& topics) {
    models::Conversation c{.title = "c", .uuid = "u" + std::to_string(++convs_), .topics = topics};
    ASSERT_TRUE(models::InsertConversation(scope_.db, c));
  }
  void Answer(const std::string& content) {
    fake_.Script("/chat/completions", testing::FakeReply::Json(200, ChatAnswer(content)));
  }
  std::vector<models::SynonymMap> Rows() {
    auto rows = models::ListSynonymRows(scope_.db);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<models::SynonymMap>{};
  }
  // The system and user prompts of the i-th recorded chat request.
  std::pair<std::string, std::string> Prompts(size_t i) {
    auto reqs = fake_.Requests();
    if (i >= reqs.size()) return {};
    base::Json body = reqs[i].JsonBody();
    std::string system, user;
    for (const auto& m : body["messages"]) {
      if (m["role"] == "system") system = m["content"].get<std::string>();
      if (m["role"] == "user") user = m["content"].get<std::string>();
    }
    return {system, user};
  }

  tolv::testing::TempDir tmp_;
  VaultScope scope_;
  int convs_ = 0;
};

}  // namespace tolv::service
