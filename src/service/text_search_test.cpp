// Text search over a temporary vault: documents and the three asset libraries on disk.
#include "service/text_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using tolv::testing::TempDir;

// Each test gets its own temporary directory opened as the vault, so the searches read real files
// and nothing carries over between tests.
class TextSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault::SetupVault(dir_.path());
    // The walk fails when the post folder is missing, so tests that write no document of their own
    // still need this file to create it.
    Put("personal/post/.keep", "");
  }
  // Runs before dir_ is destroyed, so the vault is closed while its directory still exists.
  void TearDown() override { vault::ClearVault(); }

  void Put(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir_.Join(rel)).parent_path());
    tolv::testing::WriteFile(dir_.Join(rel), text);
  }
  // An error fails the test but yields an empty result, so the caller can go on without
  // dereferencing a failed one.
  TextSearchResult Search(std::string_view q, bool cs = false, bool word = false,
                          bool regex = false) {
    auto r = TextSearch(VaultScope::Current(), q, cs, word, regex);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : TextSearchResult{};
  }

  TempDir dir_;
};

TEST_F(TextSearchTest, FlagsChooseWhatMatches) {
  // All four lines contain "road" when case is ignored. As a whole word it is left in two, "the
  // road ahead" and "ROAD works", since "Roads" and "roadmap" run on past it.
  Put("personal/post/a.md", "# Roads\nthe road ahead\nROAD works\nroadmap only\n");
  // As a regular expression "f.x" hits both lines, through "f(x" and "fxx"; the literal "f(x)."
  // hits the first alone.
  Put("personal/post/b.md", "call f(x). done\nfxx\n");
  struct Case {
    const char* query;
    bool cs, word, regex;
    std::vector<std::pair<std::string, int64_t>> files;  // rel_path, count
  } cases[] = {
      {"road", false, false, false, {{"personal/post/a.md", 4}}},
      {"Road", false, true, false, {{"personal/post/a.md", 2}}},
      {"ROAD", true, false, false, {{"personal/post/a.md", 1}}},
      {"f(x).", false, false, false, {{"personal/post/b.md", 1}}},
      {"f.x", false, false, true, {{"personal/post/b.md", 2}}},
      {"f(x)\\.", false, false, true, {}},  // a group: "fx." is nowhere
      {"   ", false, false, false, {}},
      // Anchors hold at every line, also past the whole-file check.
      {"^ROAD", true, false, true, {{"personal/post/a.md", 1}}},
      {"works$", false, false, true, {{"personal/post/a.md", 1}}},
      {"\\Athe", false, false, true, {{"personal/post/a.md", 1}}},
  };
  // The total must equal the sum of the counts per file. "\Athe" matches on the second line of
  // a.md, so each line counts as a text of its own for that anchor.
  for (const auto& c : cases) {
    auto r = Search(c.query, c.cs, c.word, c.regex);
    std::vector<std::pair<std::string, int64_t>> got;
    int64_t total = 0;
    for (const auto& f : r.files) {
      got.emplace_back(f.rel_path, f.count);
      total += f.count;
    }
    EXPECT_EQ(got, c.files) << c.query;
    EXPECT_EQ(r.total, total) << c.query;
    EXPECT_FALSE(r.truncated) << c.query;
  }
  auto r = Search("road");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].title, "Roads");
  EXPECT_EQ(r.files[0].matches[1].line, 2);
  EXPECT_EQ(r.files[0].matches[1].html, "the <mark>road</mark> ahead");
}

TEST_F(TextSearchTest, BadRegularExpressionIsTheCompileError) {
  auto r = TextSearch(VaultScope::Current(), "a(b", false, false, true);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("missing )"), std::string::npos) << r.error().message();
  // The same text as a literal is fine.
  EXPECT_TRUE(TextSearch(VaultScope::Current(), "a(b", false, false, false));
}

TEST_F(TextSearchTest, HitsAreEscapedInsideTheMark) {
  // The pattern is matched against the raw text and the pieces are escaped afterwards, otherwise
  // "<script>" would not be found. The closing tag has a slash and stays unmarked.
  Put("personal/post/h.md", "use <script>alert('x')</script> & go\n");
  auto r = Search("<script>");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].matches[0].html,
            "use <mark>&lt;script&gt;</mark>alert(&#39;x&#39;)&lt;/script&gt; &amp; go");
}

TEST_F(TextSearchTest, LongLinesAreCutToAWindowAroundTheFirstHit) {
  auto han = [](size_t n) {
    std::string s;
    // One rune here takes three bytes in UTF-8, so a window counted in bytes would give other
    // lengths than those expected below.
    for (size_t i = 0; i < n; ++i) s += "中";
    return s;
  };
  // 500 runes with KEY at rune `at`.
  auto line = [&](size_t at) { return han(at) + "KEY" + han(500 - at - 3); };
  Put("personal/post/early.md", line(10));
  Put("personal/post/late.md", line(300));
  auto r = Search("key");
  ASSERT_EQ(r.files.size(), 2u);
  // Runes 0 to 239, cut behind.
  EXPECT_EQ(r.files[0].matches[0].html, han(10) + "<mark>KEY</mark>" + han(227) + "…");
  // Runes 260 to 499, cut in front.
  EXPECT_EQ(r.files[1].matches[0].html, "…" + han(40) + "<mark>KEY</mark>" + han(197));
}

TEST_F(TextSearchTest, LimitsListFiftyCountAllAndStopWithTruncated) {
  std::string many;
  for (int i = 0; i < 70; ++i) many += "hit\n";
  Put("personal/post/many.md", many);
  auto r = Search("hit");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].matches.size(), 50u);
  EXPECT_EQ(r.files[0].count, 70);
  EXPECT_EQ(r.total, 70);
  EXPECT_FALSE(r.truncated);

  // Files of 70 each: the twelfth brings the total from 770 to 840, is listed whole, and the
  // search stops before the thirteenth (and before the libraries).
  for (int i = 0; i < 14; ++i) Put("personal/post/m" + std::to_string(10 + i) + ".md", many);
  // Its title would match, so a whiteboard in the result would show that the libraries were
  // searched after the limit.
  Put("personal/whiteboard/hit.excalidraw.json", "{}");
  r = Search("hit");
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.files.size(), 12u);
  EXPECT_EQ(r.total, 840);
  EXPECT_EQ(r.files.back().count, 70);
  for (const auto& f : r.files) EXPECT_EQ(f.kind, "");
}

TEST_F(TextSearchTest, TwoHundredFilesStopTheSearchBelowTheTotal) {
  // One hit per file keeps the total at 200, far below 800, so the limit on files is what ends
  // this search.
  for (int i = 0; i < 205; ++i) Put("personal/post/f" + std::to_string(1000 + i) + ".md", "hit\n");
  auto r = Search("hit");
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.files.size(), 200u);
  EXPECT_EQ(r.total, 200);
}

TEST_F(TextSearchTest, AssetLibrariesAreSearchedByTitleAndText) {
  // Counts once: the deleted element is left out and the rectangle has no text.
  Put("personal/whiteboard/plans/roadmap.excalidraw.json",
      R"({"elements":[{"type":"text","text":"  first\n step  "},)"
      R"({"type":"text","text":"gone step","isDeleted":true},{"type":"rectangle"}]})");
  // The content does not decode, yet the file is still found by its title.
  Put("personal/whiteboard/broken step.excalidraw.json", "{not json");
  // Gives two units, the two node texts; the note of the second node adds nothing to the count.
  Put("personal/mindmap/m.smm.json",
      R"({"root":{"data":{"text":"top step"},"children":[)"
      R"({"data":{"text":"<p>rich &amp; step</p>","richText":true,"note":"step"}}]}})");
  // Three units match: the sheet name, the shown text "shown step" and the raw string "raw step",
  // which has no shown text.
  Put("personal/sheet/s.sheet.json",
      R"({"data":[{"name":"Step sheet","celldata":[{"r":0,"c":0,"v":{"v":12.5,"m":"shown step"}},)"
      R"({"r":0,"c":1,"v":{"v":4217}},{"r":0,"c":2,"v":{"v":"raw step"}}]}]})");
  // The hidden file is missing from the expected list although its name contains the query.
  Put("personal/sheet/.hidden step.sheet.json", R"({"data":[]})");

  auto r = Search("step");
  std::vector<std::tuple<std::string, std::string, std::string, int64_t>> got;
  for (const auto& f : r.files) got.emplace_back(f.kind, f.rel_path, f.title, f.count);
  using T = std::tuple<std::string, std::string, std::string, int64_t>;
  EXPECT_EQ(got, (std::vector<T>{{"whiteboard", "broken step", "broken step", 1},
                                 {"whiteboard", "plans/roadmap", "roadmap", 1},
                                 {"mindmap", "m", "m", 2},
                                 {"sheet", "s", "s", 3}}));
  ASSERT_EQ(r.files.size(), 4u);
  EXPECT_EQ(r.files[0].matches[0].line, 0);
  // The unit is trimmed and its line break with the following space becomes a single space.
  EXPECT_EQ(r.files[1].matches[0].html, "first <mark>step</mark>");
  EXPECT_EQ(r.files[2].matches[1].html, "rich &amp; <mark>step</mark>");

  // A number without a shown text is searchable by its digits as written.
  auto num = Search("4217");
  ASSERT_EQ(num.files.size(), 1u);
  EXPECT_EQ(num.files[0].kind, "sheet");
  auto title = Search("roadmap");
  ASSERT_EQ(title.files.size(), 1u);
  EXPECT_EQ(title.files[0].matches[0].line, 0);
}

TEST_F(TextSearchTest, MissingDocumentsFolderIsAnErrorAndLinksAndPipesAreNotFollowed) {
  TempDir outside;
  tolv::testing::WriteFile(outside.Join("secret.md"), "hit\n");
  // Both links, one to a folder and one to a file, lead to a matching document outside the vault,
  // so following either would add a result.
  std::filesystem::create_symlink(outside.path(), dir_.Join("personal/post/linked"));
  std::filesystem::create_symlink(outside.Join("secret.md"), dir_.Join("personal/post/s.md"));
  // A pipe under a searched name is neither read nor waited on.
  ASSERT_EQ(mkfifo(dir_.Join("personal/post/pipe.md").c_str(), 0600), 0);
  tolv::testing::WriteFile(dir_.Join("personal/post/real.md"), "hit\n");
  auto r = Search("hit");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].rel_path, "personal/post/real.md");

  // A missing post folder has to be an error, not an empty result that looks like no hits.
  std::filesystem::remove_all(dir_.Join("personal/post"));
  EXPECT_FALSE(TextSearch(VaultScope::Current(), "hit", false, false, false));
}

// Numbers keep their spelling, so "12.50" does not become 12.5, and a string that does not decode
// comes back unchanged with its quote.
TEST(RawCellText, Forms) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {{"", ""},          {" null ", ""},        {"12.50", "12.50"},
               {"true", "true"},  {"\"a\\nb\"", "a\nb"}, {"\"bad", "\"bad"},
               {"[1,2]", "[1,2]"}};
  for (const auto& c : cases) EXPECT_EQ(RawCellText(c.raw), c.want) << c.raw;
}

}  // namespace
}  // namespace tolv::service
