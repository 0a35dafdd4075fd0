/*
 * Opens each sample vault through the lifecycle fixture and follows its documents from the tree
 * listing to the editor and into the index. The embedded tree is the reference for both the list
 * of files and their content. Index rows are looked at only after the boot pipeline reports done,
 * while listing and reading are checked right after the open.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/embedded_fs.h"
#include "models/documents.h"
#include "service/doc_tree.h"
#include "service/documents.h"
#include "service/lifecycle_test_fixture.h"
#include "tests/support/sample_trees.h"
#include "vault/sample_vault.h"

namespace tolv::service {
namespace {

// Walks the tree depth first and keeps only file nodes, so folders do not disturb the comparison
// with the shipped files.
void CollectFiles(const std::vector<TreeNode>& nodes, std::set<std::string>* out) {
  for (const auto& n : nodes) {
    if (n.type == "file") out->insert(n.path);
    CollectFiles(n.children, out);
  }
}

using SampleVaultOpenTest = LifecycleTest;

TEST_F(SampleVaultOpenTest, BothSamplesOpenListAndReadTheirDocuments) {
  struct Case {
    const char* locale;
    const base::EmbeddedTree& tree;
  };
  const Case cases[] = {{"zh-CN", base::EmbeddedTreeSampleVault()},
                        {"en-US", base::EmbeddedTreeSampleVaultEn()}};
  // Counts the opens so far; PipelineDone is asked about this number, so it must rise once per
  // OpenVaultAt.
  size_t opened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ++opened;
    auto laid = vault::EnsureSampleVaultForLocale(c.locale, &c.tree);
    ASSERT_TRUE(laid.ok()) << laid.err.message();
    ASSERT_TRUE(OpenVaultAt(laid.root));

    std::set<std::string> shipped;
    for (auto f : c.tree.FilesUnder("personal/post")) {
      std::string rel(f);
      if (rel.ends_with(".md")) shipped.insert(rel);
    }
    ASSERT_FALSE(shipped.empty());

    auto tree = ScanDir(Context::Background(), vault::PostDir(), vault::VaultRoot());
    ASSERT_TRUE(tree) << tree.error().message();
    std::set<std::string> listed;
    CollectFiles(*tree, &listed);
    // Set equality catches both a shipped document missing from the tree and a listed file that
    // was not shipped.
    EXPECT_EQ(listed, shipped);

    for (const std::string& rel : listed) {
      auto doc = GetDocForEditor(Context::Background(), VaultScope::Current(),
                                 *vault::RelPath::Parse(rel), std::nullopt);
      ASSERT_TRUE(doc) << rel << ": " << doc.error().message();
      EXPECT_EQ(doc->content, std::string(*c.tree.Read(rel))) << rel;
    }

    // The boot pipeline indexes what the open did not read.
    ASSERT_TRUE(Eventually([&] { return PipelineDone(opened); }));
    for (const std::string& rel : listed) {
      EXPECT_TRUE(models::FindDocByPath(models::CurrentDB(), rel)) << rel;
    }
    // Closed inside the loop so that the second sample opens with no vault left from the first.
    CloseVault();
  }
}

}  // namespace
}  // namespace tolv::service
