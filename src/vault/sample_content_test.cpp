// Checks of the two bundled sample vaults as a first run lays them down.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/json_util.h"
#include "base/path_util.h"
#include "tests/support/config_home.h"
#include "tests/support/sample_trees.h"
#include "tests/support/temp_dir.h"
#include "vault/recent_vaults.h"
#include "vault/sample_vault.h"
#include "vault/vault_location.h"
#include "vault/vault_names.h"

namespace tolv::vault {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// One row per bundled vault. `first_run_name` is the name the folder shows without a locale,
// `shown_in_own_locale` the one shown to a user of that same locale; the two differ for both rows.
struct Sample {
  const char* locale;
  const base::EmbeddedTree& (*tree)();
  const char* first_run_name;
  const char* shown_in_own_locale;
};

using SampleContentTest = testing::ConfigHomeTest<::testing::TestWithParam<Sample>>;

TEST_P(SampleContentTest, FirstRunLaysDownANamedValidVault) {
  const Sample& s = GetParam();
  auto root = FirstRunSampleVaultForLocale(s.locale, &s.tree());
  // An assertion, not an expectation: each check below dereferences `root`.
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_TRUE(ValidateVaultLocation(*root));
  EXPECT_TRUE(fs::is_directory(*root + "/.tolv"));
  EXPECT_EQ(VaultDisplayName(*root), s.first_run_name);
  EXPECT_EQ(VaultLocalizedDisplayName(*root, s.locale), s.shown_in_own_locale);
  // The first run must also enter the new vault in the recent list, and at its front.
  EXPECT_EQ(RecentVaults()->front().path, *root);
}

TEST_P(SampleContentTest, ContentIsSmallValidAndLinked) {
  const base::EmbeddedTree& tree = GetParam().tree();
  size_t bytes = 0;
  std::set<std::string> doc_names;
  std::set<std::string> kinds;
  for (auto rel : tree.Files()) {
    bytes += tree.Read(rel)->size();
    std::string path(rel);
    if (path.ends_with(".md") && path.starts_with("personal/post/")) {
      // Cuts the three characters of ".md", which leaves the form a wiki link uses:
      // "personal/post/notes/hello.md" is kept as "hello". Two documents of one name in different
      // folders would count once.
      doc_names.insert(base::BaseName(path).substr(0, base::BaseName(path).size() - 3));
      std::string folder = base::DirName(path);
      EXPECT_NE(folder, "personal/post") << "documents live in topical folders: " << path;
    }
    if (path.ends_with(".json")) {
      auto j = base::ParseJson(*tree.Read(rel));
      EXPECT_TRUE(j) << path << ": " << (j ? "" : j.error().message());
    }
    // The set keeps the matched suffix, not the file, so the size of 4 below means that each of
    // the four kinds occurs at least once.
    for (const char* kind : {".smm.json", ".excalidraw.json", ".sheet.json", ".png"})
      if (path.ends_with(kind)) kinds.insert(kind);
  }
  // 1 << 20 is 1,048,576 bytes; the sum over the whole tree must stay below it.
  EXPECT_LT(bytes, 1u << 20);
  EXPECT_EQ(kinds.size(), 4u);
  EXPECT_TRUE(tree.Read("README.md"));
  EXPECT_TRUE(tree.Read(".tolv/excalidraw-library.json"));
  EXPECT_TRUE(tree.Read("system/ai-memory.md"));
  EXPECT_GE(doc_names.size(), 5u);

  // Every wiki link names a sample document, except the one that shows a link waiting for
  // its note; every picture reference exists. Examples inside code spans do not count.
  int dangling = 0;
  for (auto rel : tree.Files()) {
    if (!std::string_view(rel).ends_with(".md")) continue;
    std::string text;
    bool in_code = false;
    std::string_view body = *tree.Read(rel);
    for (char c : body) {
      // Each backtick flips the state, so a fence of three flips it three times and leaves it on
      // until the closing fence does the same.
      if (c == '`')
        in_code = !in_code;
      else if (!in_code)
        text += c;
    }
    for (size_t at = text.find("[["); at != std::string::npos; at = text.find("[[", at + 2)) {
      size_t end = text.find("]]", at);
      ASSERT_NE(end, std::string::npos) << rel;
      std::string target = text.substr(at + 2, end - at - 2);
      // In "[[note|label]]" only "note" is the target. Without a '|', find gives npos and substr
      // keeps the whole text.
      target = target.substr(0, target.find('|'));
      if (!doc_names.count(target)) ++dangling;
    }
    // The pattern starts at the bracket that closes the alt text, so "](/attachments/a.png)"
    // yields "a.png", looked up as personal/attachments/a.png in the tree.
    const std::string img = "](/attachments/";
    for (size_t at = text.find(img); at != std::string::npos; at = text.find(img, at + 1)) {
      size_t end = text.find(')', at);
      std::string file = text.substr(at + img.size(), end - at - img.size());
      EXPECT_TRUE(tree.Read("personal/attachments/" + file)) << rel << ": " << file;
    }
  }
  // Exactly one: zero would mean that the example of a waiting link is gone, two that a real link
  // broke.
  EXPECT_EQ(dangling, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Bundled, SampleContentTest,
    ::testing::Values(Sample{"en-US", &base::EmbeddedTreeSampleVaultEn, "Sample Vault",
                             "English Sample"},
                      Sample{"zh-CN", &base::EmbeddedTreeSampleVault, "示例仓库", "中文示例"}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so "en-US" with its
      // hyphen cannot serve as one.
      return std::string(info.param.locale == std::string("en-US") ? "English" : "Chinese");
    });

}  // namespace
}  // namespace tolv::vault
