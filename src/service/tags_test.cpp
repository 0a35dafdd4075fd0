// The tag vocabulary over a real vault database.
#include "service/tags.h"

#include <gtest/gtest.h>

#include "models/db.h"
#include "models/documents.h"
#include "service/documents.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using tolv::testing::TempDir;

// Keys are in lower case, as the function expects. "redis 集群" fails because redis is no key, " ai"
// because its only blank is the first code point, and "学习机器" because a key at the end is not a
// prefix.
TEST(SuffixedVariantOfKept, BlanksAndHanCharactersEndAPrefix) {
  const std::set<std::string> keys{"docker", "mysql", "机器", "ai"};
  struct Case {
    const char* tag;
    bool want;
  } cases[] = {
      {"docker部署", true},  {"mysql 调优", true}, {"机器学习", true},  {"Docker部署", true},
      {"dockerfile", false}, {"docker", false},    {"机器", false},     {"redis 集群", false},
      {" ai", false},        {"ai 助手", true},    {"学习机器", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SuffixedVariantOfKept(c.tag, keys), c.want) << c.tag;
}

class PopularTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The vault comes first because the database folder is taken from it; TearDown undoes the two
    // in reverse order.
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  }
  void TearDown() override {
    models::CloseDB();
    vault::ClearVault();
  }
  // The file has to exist before it can be indexed. Its text has no tags, so both columns are set
  // directly, and next_ runs on across calls to keep the paths distinct.
  void Docs(int n, const std::string& manual, const std::string& automatic) {
    for (int i = 0; i < n; ++i) {
      std::string rel = "personal/post/d" + std::to_string(next_++) + ".md";
      std::filesystem::create_directories(dir_.Join("personal/post"));
      tolv::testing::WriteFile(dir_.Join(rel), "# T\n");
      auto id = EnsureDocIndexed(VaultScope::Current(), *vault::RelPath::Parse(rel));
      ASSERT_TRUE(id) << id.error().message();
      ASSERT_TRUE(models::UpdateManualTags(models::CurrentDB(), *id, manual));
      ASSERT_TRUE(models::UpdateDocMeta(models::CurrentDB(), *id, "", automatic, ""));
    }
  }
  TempDir dir_;
  int next_ = 0;
};

TEST_F(PopularTagsTest, CountsDocumentsOnceOrdersByUseAndDropsVariants) {
  Docs(3, "Docker", "docker,部署");   // the repeat inside a document counts once
  Docs(2, "", "docker, Kubernetes");  // the first written form met stays: Docker
  Docs(3, "docker部署", "");
  Docs(2, "", "beta,alpha");
  Docs(1, "lonely", "");
  // Docker has 5 documents, 部署 3, and alpha, beta and Kubernetes 2 each; lonely has only 1.
  auto tags = PopularTags(models::CurrentDB(), 2, 80);
  EXPECT_EQ(tags, (std::vector<std::string>{"Docker", "部署", "alpha", "beta", "Kubernetes"}));
  // docker部署 also has 3 documents and sorts before 部署, but as a variant it takes none of the two
  // places.
  EXPECT_EQ(PopularTags(models::CurrentDB(), 2, 2), (std::vector<std::string>{"Docker", "部署"}));
  EXPECT_TRUE(PopularTags(models::CurrentDB(), 6, 80).empty());
  models::CloseDB();
  EXPECT_TRUE(PopularTags(models::CurrentDB(), 1, 80).empty());
}

}  // namespace
}  // namespace tolv::service
