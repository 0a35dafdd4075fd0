// Checks of the two bundled sample vaults as a first run lays them down.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "common/json_util.h"
#include "common/path_util.h"
#include "common/recent_vaults.h"
#include "common/sample_vault.h"
#include "common/vault_location.h"
#include "localize/vault_names.h"
#include "tests/support/temp_dir.h"

namespace tolv {
// These stay outside the unnamed namespace below; declared inside it they would be different
// functions with internal linkage and no definition.
const EmbeddedTree& EmbeddedTree_sample_vault();
const EmbeddedTree& EmbeddedTree_sample_vault_en();

namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

// One bundled vault and what is expected of it. `tree` is a function pointer, so the tree is
// fetched when a test runs and not while the parameter list is being built during static
// initialisation.
struct Sample {
  const char* locale;
  const EmbeddedTree& (*tree)();
  const char* first_run_name;
  const char* shown_in_own_locale;
};

class SampleContentTest : public ::testing::TestWithParam<Sample> {
 protected:
  TempDir tmp_;
  // Uses tmp_ in its initialiser, so it must be declared after it. Destruction runs in reverse, so
  // this guard goes before the directory it points into.
  ScopedEnv home_{"TOLV_CONFIG_HOME", tmp_.Join("cfg").c_str()};
};

TEST_P(SampleContentTest, FirstRunLaysDownANamedValidVault) {
  const Sample& s = GetParam();
  auto root = FirstRunSampleVaultForLocale(s.locale, &s.tree());
  // ASSERT and not EXPECT: the lines below dereference `root`.
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_TRUE(ValidateVaultLocation(*root));
  EXPECT_TRUE(fs::is_directory(*root + "/.tolv"));
  EXPECT_EQ(VaultDisplayName(*root), s.first_run_name);
  EXPECT_EQ(VaultLocalizedDisplayName(*root, s.locale), s.shown_in_own_locale);
  EXPECT_EQ(RecentVaults()->front().Path, *root);
}

TEST_P(SampleContentTest, ContentIsSmallValidAndLinked) {
  const EmbeddedTree& tree = GetParam().tree();
  size_t bytes = 0;
  std::set<std::string> doc_names;
  std::set<std::string> kinds;
  for (auto rel : tree.Files()) {
    bytes += tree.Read(rel)->size();
    std::string path(rel);
    if (path.ends_with(".md") && path.starts_with("personal/post/")) {
      // Drops the three characters of ".md", as wiki links name a document without folder or
      // extension: "personal/post/a/Note.md" is stored as "Note".
      doc_names.insert(BaseName(path).substr(0, BaseName(path).size() - 3));
      std::string folder = DirName(path);
      EXPECT_NE(folder, "personal/post") << "documents live in topical folders: " << path;
    }
    if (path.ends_with(".json")) {
      auto j = ParseJson(*tree.Read(rel));
      EXPECT_TRUE(j) << path << ": " << (j ? "" : j.error().message());
    }
    // A set, so the count of 4 below means that every kind occurs at least once, however many
    // files there are of each.
    for (const char* kind : {".smm.json", ".excalidraw.json", ".sheet.json", ".png"})
      if (path.ends_with(kind)) kinds.insert(kind);
  }
  // 1u << 20 is 1,048,576 bytes, for all files of one vault together.
  EXPECT_LT(bytes, 1u << 20);
  EXPECT_EQ(kinds.size(), 4u);
  EXPECT_TRUE(tree.Read("README.md"));
  EXPECT_TRUE(tree.Read(".tolv/excalidraw-library.json"));
  EXPECT_TRUE(tree.Read("system/ai-memory.md"));
  EXPECT_GE(doc_names.size(), 5u);

  // Every wiki link names a sample document, except the one that shows a link waiting for
  // its note; every picture reference exists.
  std::regex wiki(R"(\[\[([^\]|]+)(?:\|[^\]]*)?\]\])");
  // Group 1 is the path below /attachments/, which the check below looks up under
  // personal/attachments/ in the tree.
  std::regex image(R"(!\[[^\]]*\]\(/attachments/([^)]+)\))");
  int dangling = 0;
  for (auto rel : tree.Files()) {
    if (!std::string_view(rel).ends_with(".md")) continue;
    // A named string is needed: the regex iterators below point into it and would dangle on a
    // temporary.
    std::string text(*tree.Read(rel));
    // Links shown as examples inside code spans do not count.
    text = std::regex_replace(text, std::regex("`[^`\n]*`"), "");
    for (std::sregex_iterator it(text.begin(), text.end(), wiki), end; it != end; ++it) {
      // Group 1 ends at "|" or "]", so "[[Note|label]]" is looked up as "Note". Each occurrence
      // counts, so linking twice to the same absent note gives 2.
      if (!doc_names.count((*it)[1].str())) ++dangling;
    }
    for (std::sregex_iterator it(text.begin(), text.end(), image), end; it != end; ++it)
      EXPECT_TRUE(tree.Read("personal/attachments/" + (*it)[1].str())) << rel;
  }
  // Exactly one: removing the deliberate example fails the test just as a second broken link does.
  EXPECT_EQ(dangling, 1);
}

// The last argument names each instance. Test names may hold only letters, digits and underscores,
// so "en-US" itself cannot serve; the comparison goes through std::string to compare text and not
// pointers.
INSTANTIATE_TEST_SUITE_P(
    Bundled, SampleContentTest,
    ::testing::Values(Sample{"en-US", &EmbeddedTree_sample_vault_en, "Sample Vault", "English Sample"},
                      Sample{"zh-CN", &EmbeddedTree_sample_vault, "示例仓库", "中文示例"}),
    [](const auto& info) { return std::string(info.param.locale == std::string("en-US") ? "English" : "Chinese"); });

}  // namespace
}  // namespace tolv
