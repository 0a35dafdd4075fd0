// Related documents by shared tags against a real vault database, and the tag intersection
// they rest on.
#include "service/related_docs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/json_util.h"
#include "models/db.h"
#include "models/documents.h"
#include "service/documents.h"
#include "service/search_test_fixture.h"
#include "service/tags.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using tolv::testing::TempDir;
using tolv::testing::WriteFile;
using Tags = std::vector<std::string>;

TEST(SharedTags, KeepsTheFirstListsOrderAndFormIgnoringCase) {
  struct Case {
    Tags a, b, want;
  };
  const Case cases[] = {
      {{"Redis", "Docker", "go"}, {"docker", "REDIS"}, {"Redis", "Docker"}},
      {{"AI"}, {"ai", "ml"}, {"AI"}},
      {{"数据库", "SQL"}, {"数据库"}, {"数据库"}},
      {{"Go"}, {"golang"}, {}},
      {{}, {"x"}, {}},
      {{"Straße"}, {"STRASSE"}, {}},  // a different word, not a case variant
  };
  for (const auto& c : cases) EXPECT_EQ(SharedTags(c.a, c.b), c.want) << c.a.size();
}

class RelatedDocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault::SetupVault(dir_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  }
  void TearDown() override {
    models::CloseDB();
    vault::ClearVault();
  }
  // Writes and indexes a document with manual and automatic tags; each one is updated later
  // than the one before.
  void Doc(const std::string& rel, const std::string& manual, const std::string& automatic) {
    std::filesystem::create_directories(std::filesystem::path(dir_.Join(rel)).parent_path());
    WriteFile(dir_.Join(rel), "# T " + rel + "\n");
    auto id = EnsureDocIndexed(VaultScope::Current(), *vault::RelPath::Parse(rel));
    ASSERT_TRUE(id) << id.error().message();
    ASSERT_TRUE(models::UpdateManualTags(models::CurrentDB(), *id, manual));
    ASSERT_TRUE(models::UpdateDocMeta(models::CurrentDB(), *id, "", automatic, ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  std::vector<std::string> Paths(const std::vector<RelatedDoc>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) out.push_back(d.rel_path);
    return out;
  }
  TempDir dir_;
};

TEST_F(RelatedDocsTest, RanksByTagsSharedThenByRecentUpdate) {
  Doc("personal/post/a.md", "Redis", "docker,消息队列");
  Doc("personal/post/two.md", "", "DOCKER, redis");  // two shared
  Doc("personal/post/old.md", "redis", "");          // one shared, older
  Doc("personal/post/none.md", "golang", "");        // nothing shared
  Doc("personal/post/untagged.md", "", "");          // no tags at all
  Doc("personal/post/new.md", "", "消息队列");       // one shared, newer

  auto got = RelatedDocs(VaultScope::Current(), "personal/post/a.md", 5);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(Paths(*got),
            (Tags{"personal/post/two.md", "personal/post/new.md", "personal/post/old.md"}));
  // Shared tags come in the asked document's order and spelling.
  EXPECT_EQ((*got)[0].shared_tags, (Tags{"Redis", "docker"}));
  EXPECT_EQ((*got)[0].title, "T personal/post/two.md");
  EXPECT_EQ(base::DumpJsonCompact(ToJson((*got)[1])),
            R"({"title":"T personal/post/new.md","rel_path":"personal/post/new.md",)"
            R"("shared_tags":["消息队列"]})");

  auto cut = RelatedDocs(VaultScope::Current(), "personal/post/a.md", 1);
  ASSERT_TRUE(cut);
  EXPECT_EQ(Paths(*cut), (Tags{"personal/post/two.md"}));
}

TEST_F(RelatedDocsTest, NothingForUnindexedOrUntaggedDocumentsAndAnErrorForEscapingPaths) {
  Doc("personal/post/untagged.md", "", "");
  Doc("personal/post/other.md", "x", "");
  for (const char* path : {"personal/post/untagged.md", "personal/post/missing.md"}) {
    auto got = RelatedDocs(VaultScope::Current(), path, 5);
    ASSERT_TRUE(got) << path;
    EXPECT_TRUE(got->empty()) << path;
  }
  EXPECT_FALSE(RelatedDocs(VaultScope::Current(), "../outside.md", 5));
  EXPECT_EQ(base::DumpJsonCompact(ToJson(RelatedDoc{"t", "p", {}, 0})),
            R"({"title":"t","rel_path":"p","shared_tags":null})");
}

// Related documents by embedding centroids, with embeddings configured on the fake service.
class RelatedBySemanticsTest : public SearchVaultTest {
 protected:
  int64_t Tagged(const std::string& name, const std::string& tags) {
    int64_t id = Doc(name, "# " + name + "\n");
    EXPECT_TRUE(models::UpdateManualTags(models::CurrentDB(), id, tags));
    return id;
  }
};

TEST_F(RelatedBySemanticsTest, RanksByCentroidCosineAboveTheFloor) {
  int64_t a = Tagged("a.md", "Redis,Go");
  // Two chunks whose mean points along the first axis.
  Chunks(a, {{1, 0.2f, 0}, {1, -0.2f, 0}});
  Chunks(Tagged("near.md", "go"), {{0.9f, 0.1f, 0}});
  Chunks(Tagged("tie2.md", ""), {{0.6f, 0.8f, 0}});
  Chunks(Tagged("tie1.md", "redis"), {{0.6f, 0.8f, 0}});
  Chunks(Tagged("far.md", "Redis"), {{0.29f, 0.957f, 0}});
  Tagged("plain.md", "Redis");  // no vectors

  auto got = RelatedDocs(Scope(), "personal/post/a.md", 5);
  ASSERT_TRUE(got) << got.error().message();
  std::vector<std::string> paths;
  for (const auto& d : *got) paths.push_back(d.rel_path);
  // Equal similarities go by row id: tie2 was indexed first.
  EXPECT_EQ(paths,
            (Tags{"personal/post/near.md", "personal/post/tie2.md", "personal/post/tie1.md"}));
  EXPECT_NEAR((*got)[0].score,
              CosineSim(std::vector<float>{1, 0, 0}, std::vector<float>{0.9f, 0.1f, 0}), 1e-6);
  EXPECT_EQ((*got)[0].shared_tags, (Tags{"Go"}));
  // A match that shares no tags says so with null, and carries its score.
  const std::string json = base::DumpJsonCompact(ToJson((*got)[1]));
  EXPECT_NE(json.find(R"("rel_path":"personal/post/tie2.md","shared_tags":null,"score":0.6)"),
            std::string::npos)
      << json;

  auto one = RelatedDocs(Scope(), "personal/post/a.md", 1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
}

TEST_F(RelatedBySemanticsTest, FallsBackToSharedTagsWithoutVectorsOfTheDocument) {
  Tagged("a.md", "Redis");
  Chunks(Tagged("other.md", "redis"), {{1, 0}});
  Tagged("tagged.md", "REDIS");
  auto got = RelatedDocs(Scope(), "personal/post/a.md", 5);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  for (const auto& d : *got) {
    EXPECT_EQ(d.score, 0);
    EXPECT_EQ(base::DumpJsonCompact(ToJson(d)).find("score"), std::string::npos);
  }
}

}  // namespace
}  // namespace tolv::service
