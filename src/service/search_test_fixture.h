// A scratch vault with its database beside the fake AI service, configured with a chat
// endpoint and an embedding model on it, for the tests of embeddings, search and related
// documents.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "llm/test_fixture.h"
#include "models/db.h"
#include "models/derived.h"
#include "models/documents.h"
#include "service/documents.h"
#include "service/embeddings.h"
#include "service/vault_scope.h"
#include "service/vectors.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {

inline constexpr const char* kEmbedModel = "emb-test";

// `cfg` with an embed slot that inherits the chat endpoint and names `model`.
inline aiconfig::AIConfig WithEmbedModel(aiconfig::AIConfig cfg, const std::string& model) {
  cfg.slots->embed.model = model;
  return cfg;
}

template <typename Base = llm::LlmTest>
class SearchVaultTestOf : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    UseEmbeddings(true);
  }
  void TearDown() override {
    models::CloseDB();
    vault::ClearVault();
    Base::TearDown();
  }
  // The chat endpoint on the fake, with or without an embedding model.
  void UseEmbeddings(bool on) {
    auto cfg = llm::ChatConfig(this->fake_.Base(), "chat-test");
    this->Save(on ? WithEmbedModel(cfg, kEmbedModel) : cfg);
  }
  VaultScope Scope() const { return VaultScope::Current(); }
  // Writes and indexes a document under personal/post; returns its row id.
  int64_t Doc(const std::string& name, const std::string& text) {
    const std::string rel = "personal/post/" + name;
    std::filesystem::create_directories(std::filesystem::path(dir_.Join(rel)).parent_path());
    testing::WriteFile(dir_.Join(rel), text);
    auto id = EnsureDocIndexed(Scope(), *vault::RelPath::Parse(rel));
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : 0;
  }
  // Stores one chunk row per vector for the document, as the metadata run would.
  void Chunks(int64_t doc_id, const std::vector<std::vector<float>>& vectors,
              const std::string& text = "chunk") {
    std::vector<models::DocChunk> rows;
    for (size_t i = 0; i < vectors.size(); ++i) {
      models::DocChunk row;
      row.chunk_hash = "h" + std::to_string(i);
      row.model = "m";
      row.text = text + " " + std::to_string(i);
      row.vector = EncodeVector(vectors[i]);
      rows.push_back(std::move(row));
    }
    ASSERT_TRUE(models::ReplaceDocChunks(models::CurrentDB(), doc_id, rows));
  }
  size_t EmbedRequests() const {
    size_t n = 0;
    for (const auto& r : this->fake_.Requests()) n += r.path.ends_with("/embeddings");
    return n;
  }

  testing::TempDir dir_;
};
using SearchVaultTest = SearchVaultTestOf<>;

}  // namespace tolv::service
