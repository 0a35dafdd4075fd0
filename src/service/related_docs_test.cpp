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

}  // namespace
}  // namespace tolv::service
