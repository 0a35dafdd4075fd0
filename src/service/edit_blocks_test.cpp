// Edit blocks: parsing the fence body, the unique-match replacement and its fallbacks, the
// fence stripper, applying blocks in order, and the apply path against a real vault folder.
#include "service/edit_blocks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "localize/translate.h"
#include "models/db.h"
#include "tests/support/temp_dir.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using tolv::testing::ReadFile;
using tolv::testing::TempDir;
using tolv::testing::WriteFile;

// The message for a search without a usable match, in the wording message() returns before any
// translation. An empty search passed to ReplaceUnique gives the same one.
constexpr std::string_view kNoMatch = "在原文中未找到匹配（已尝试忽略行首尾空白）";

// Blocks are compared with the defaulted ==, so both parts must match byte for byte, a '\r'
// included.
struct ParseCase {
  const char* name;
  std::string text;
  std::vector<EditBlock> want;
};

TEST(ParsePatchBlocksTest, ReadsBlocksByTheirMarkerLines) {
  const std::string two =
      "<<<<<<< SEARCH\nold one\n=======\nnew one\n>>>>>>> REPLACE\n"
      "<<<<<<< SEARCH\na\nb\n=======\n>>>>>>> REPLACE\n";
  // The second pair has no line between its separator and its REPLACE marker, which gives an empty
  // replacement: a deletion.
  const std::vector<EditBlock> two_blocks = {{"old one", "new one"}, {"a\nb", ""}};
  // The fenced rows take two routes. A fence around the whole text is stripped; after prose it
  // stays, and its lines are passed over because they start no block. In the CRLF row the markers
  // still match by prefix, while each content line keeps its '\r', since lines are split at '\n'
  // only.
  const std::vector<ParseCase> cases = {
      {"bare body", two, two_blocks},
      {"one whole fence", "```tolv-patch\n" + two + "```\n", two_blocks},
      {"prose before the fence", "I changed two things.\n\n```tolv-patch\n" + two + "```",
       two_blocks},
      {"text after the markers is ignored",
       "<<<<<<< SEARCH please\nx\n======= then\ny\n>>>>>>> REPLACE done\n",
       {{"x", "y"}}},
      {"CRLF marker lines",
       "<<<<<<< SEARCH\r\nx\r\n=======\r\ny\r\n>>>>>>> REPLACE\r\n",
       {{"x\r", "y\r"}}},
      {"empty parts", "<<<<<<< SEARCH\n=======\n>>>>>>> REPLACE", {{"", ""}}},
      {"a heading underline ends SEARCH",
       "<<<<<<< SEARCH\nTitle\n========\nbody\n>>>>>>> REPLACE\n",
       {{"Title", "body"}}},
      {"markers inside REPLACE are content",
       "<<<<<<< SEARCH\nx\n=======\n<<<<<<< SEARCH\n=======\n>>>>>>> REPLACE\n",
       {{"x", "<<<<<<< SEARCH\n======="}}},
      {"an indented marker is not a marker",
       "note\n  <<<<<<< SEARCH\nx\n=======\ny\n>>>>>>> REPLACE\n",
       {}},
      {"an unfinished last block is dropped",
       "<<<<<<< SEARCH\na\n=======\nb\n>>>>>>> REPLACE\n<<<<<<< SEARCH\nc\n=======\nd\n",
       {{"a", "b"}}},
      {"a block without its separator is dropped", "<<<<<<< SEARCH\nc\nd\n", {}},
      {"no blocks at all", "Just prose.\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParsePatchBlocks(c.text), c.want) << c.name;
  }
}

struct ReplaceCase {
  const char* name;
  std::string doc, search, replacement;
  std::optional<std::string> want;  // nullopt: fails with `error`
  // Left empty in rows that expect a text, where it is not read.
  std::string error;
};

// A line fallback that meets two equal runs reports no match rather than a count. "dup\t" is
// nowhere as written, and without trailing blanks it equals both "dup" and "dup ", so the row
// expects kNoMatch.
TEST(ReplaceUniqueTest, MatchesOnePlaceOrSaysWhy) {
  // In "Title x\nTitle" the search with a line feed after it has no place, but the one with a line
  // feed before it has one, at 7. In the row with two whole lines, all three widened forms still
  // have two places, so the count is reported. In the CRLF row only the pass that trims both edges
  // matches; the '\r' of the matched lines goes with them, hence "c\nb\r\n".
  const std::vector<ReplaceCase> cases = {
      {"single place", "one two three", "two", "2", "one 2 three", ""},
      {"two places, the first widened search has one", "A\nTitle\nB Title C\n", "Title", "New",
       "A\nNew\nB Title C\n", ""},
      {"two places, widened after a line feed", "Title x\nTitle", "Title", "New", "Title x\nNew",
       ""},
      {"two whole lines stay ambiguous", "x\nTitle\ny\nTitle\nz\n", "Title", "New", std::nullopt,
       "在原文中出现 2 次，无法唯一定位"},
      {"overlapping places are two places", "a === b", "==", "=", std::nullopt,
       "在原文中出现 2 次，无法唯一定位"},
      {"trailing blanks in the search", "a\nthe line\nb\n", "the line  ", "new", "a\nnew\nb\n", ""},
      {"indented search", "a\nthe line\nb\n", "    the line", "    new", "a\n    new\nb\n", ""},
      {"CRLF document, LF search", "a\r\nthe line\r\nb\r\n", "a\nthe line", "c", "c\nb\r\n", ""},
      {"normalised lines match twice", "x\ndup\ny\ndup \n", "dup\t", "new", std::nullopt,
       std::string(kNoMatch)},
      {"nothing like it", "alpha\nbeta\n", "gamma", "delta", std::nullopt, std::string(kNoMatch)},
      {"blank edge lines ignored, blank replacement removes the lines", "a\nb  \nc\nd\n",
       "\nb\nc\n", " \n", "a\nd\n", ""},
      {"empty search never picks a place", "abc", "", "x", std::nullopt, std::string(kNoMatch)},
  };
  for (const auto& c : cases) {
    auto got = ReplaceUnique(c.doc, c.search, c.replacement);
    if (c.want) {
      // ASSERT because the next line reads *got, which needs a value. The streamed message is
      // evaluated only on failure, when there is an error to read.
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name << ": " << *got;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

// Calls the fallback directly, without the exact search that ReplaceUnique tries first. In the
// opening example "  one" differs from "one" until the second pass trims both edges.
TEST(ReplaceLinesTrimmedTest, ReplacesWholeLinesAndKeepsTheRest) {
  // The replacement goes in as written, without taking the matched lines' indentation.
  EXPECT_EQ(ReplaceLinesTrimmed("head\n  one\n  two\ntail", "one\ntwo", "  uno\n\tdos"),
            "head\n  uno\n\tdos\ntail");
  // A blank line inside the search must meet a blank line.
  EXPECT_EQ(ReplaceLinesTrimmed("a\nb\nc", "a\n\nc", "x"), std::nullopt);
  // The inner " " loses its blank and equals the empty search line; all three lines match, so
  // nothing but the replacement is left.
  EXPECT_EQ(ReplaceLinesTrimmed("a\n \nc", "a\n\nc", "x"), "x");
  // Only blank lines to look for: nothing to find.
  EXPECT_EQ(ReplaceLinesTrimmed("a\n\nb", "\n \n", "x"), std::nullopt);
  // A search longer than the document.
  EXPECT_EQ(ReplaceLinesTrimmed("a", "a\nb", "x"), std::nullopt);
}

TEST(StripDocFenceTest, RemovesOnlyAWrappingFence) {
  // In the second row the blanks after the closing fence go first, then the fence, then the blanks
  // before it, down to "line two". Text after the closing fence means the text does not end in
  // one, so that row comes back whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"```markdown\ntext\n```", "text"},
      {"```\nline one\nline two  \n\n```  \n\n", "line one\nline two"},
      {"```md\ntext", "```md\ntext"},
      {"```md\ntext\n``` trailing", "```md\ntext\n``` trailing"},
      {"``` no line feed ```", "``` no line feed ```"},
      {"plain\n```\n", "plain\n```\n"},
      {"``", "``"},
      {"```\n```", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(StripDocFence(in), want) << in;
}

TEST(ApplyPatchBlocksTest, AppliesInOrderAndSkipsFailures) {
  // The two failures take different routes: "missing" is refused by ReplaceUnique, the blank
  // search before that call. Failed blocks are counted too, hence the indexes 2 and 4.
  const std::vector<EditBlock> blocks = {
      {"one", "ONE"}, {"missing", "x"}, {"three", "THREE"}, {" \n\t", "y"}};
  PatchOutcome out = ApplyPatchBlocks("one\ntwo\nthree\n", blocks);
  EXPECT_EQ(out.text, "ONE\ntwo\nTHREE\n");
  EXPECT_EQ(out.applied, 2);
  // ASSERT because the lines below index both entries.
  ASSERT_EQ(out.failures.size(), 2u);
  EXPECT_EQ(out.failures[0].index, 2);
  EXPECT_EQ(out.failures[0].search, "missing");
  EXPECT_EQ(out.failures[0].reason, kNoMatch);
  EXPECT_EQ(out.failures[1].index, 4);
  EXPECT_EQ(out.failures[1].reason, "SEARCH 为空");
}

TEST(ApplyPatchBlocksTest, LaterBlockSeesEarlierResult) {
  // The second search does not occur in "intro\n"; it matches only in "intro\ninserted line\n",
  // the text the first block left.
  PatchOutcome out = ApplyPatchBlocks(
      "intro\n", {{"intro", "intro\ninserted line"}, {"inserted line", "inserted, then edited"}});
  EXPECT_EQ(out.text, "intro\ninserted, then edited\n");
  EXPECT_EQ(out.applied, 2);
  EXPECT_TRUE(out.failures.empty());
}

// Gives each test a vault folder of its own with one note. The vault and the database are set up
// through free functions rather than held by the fixture, so TearDown has to undo both.
class ApplyPatchTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault::SetupVault(dir_.path());
    // The vault must be set up by now, as the database folder is asked of it. A failed ASSERT in
    // SetUp keeps the test body from running.
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    WriteFile(dir_.path() + "/note.md", kDoc);
  }
  void TearDown() override {
    models::CloseDB();
    vault::ClearVault();
  }
  // A path that does not parse comes back as an error of the same type, so a test sees it like a
  // failed apply.
  Result<std::string> Apply(const std::string& rel, std::string_view patch) {
    auto path = vault::RelPath::Parse(rel);
    if (!path) return Fail(path.error());
    return ApplyPatchText(Context::Background(), VaultScope::Current(), *path, patch);
  }
  // CRLF line ends, so the tests also show what happens to a '\r' in the document and in the
  // patch.
  static constexpr std::string_view kDoc = "# Plan\r\n\r\nfirst step\r\nsecond step\r\n";
  TempDir dir_;
};

TEST_F(ApplyPatchTextTest, AppliesEveryBlockOfAFence) {
  // The parts keep their '\r': the first search is "first step\r", which occurs once, and its
  // replacement brings its own '\r' back. The '\n' behind it is not part of the match and stays.
  auto got = Apply("note.md",
                   "Two edits.\n```tolv-patch\r\n"
                   "<<<<<<< SEARCH\r\nfirst step\r\n=======\r\n1. first step\r\n>>>>>>> REPLACE\r\n"
                   "<<<<<<< SEARCH\r\nsecond step\r\n=======\r\n2. second step\r\n"
                   ">>>>>>> REPLACE\r\n```\r\n");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "# Plan\r\n\r\n1. first step\r\n2. second step\r\n");
  // The new text is only returned; the note on disk must still hold the old one.
  EXPECT_EQ(ReadFile(dir_.path() + "/note.md"), kDoc);
}

TEST_F(ApplyPatchTextTest, OneMissingBlockFailsTheWhole) {
  // The first and third blocks match, as their text lies within one line and needs no line end.
  // The second alone fails the call, which gives the 1 of 3 and block 2 in the message.
  auto got = Apply("note.md",
                   "<<<<<<< SEARCH\nfirst step\n=======\nstep 1\n>>>>>>> REPLACE\n"
                   "<<<<<<< SEARCH\nthird step\n=======\nstep 3\n>>>>>>> REPLACE\n"
                   "<<<<<<< SEARCH\nsecond step\n=======\nstep 2\n>>>>>>> REPLACE\n");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "1/3 个修改块未命中（第 2 块：" + std::string(kNoMatch) + "）");
  EXPECT_EQ(ReadFile(dir_.path() + "/note.md"), kDoc);
}

TEST_F(ApplyPatchTextTest, ErrorsNameTheirCause) {
  // Without a REPLACE marker the block is dropped while parsing, so the error is about an empty
  // list, not about a mismatch.
  auto unfinished = Apply("note.md", "<<<<<<< SEARCH\nfirst step\n=======\nstep 1\n");
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.error().message(), "未解析到有效修改块");
  EXPECT_EQ(localize::TranslateMessage("en-US", unfinished.error().message()),
            "Not parsed to valid change block");

  // The one empty line in SEARCH still makes a block, with "" as its search, so this is a failed
  // block and not a failed parse.
  auto blank = Apply("note.md", "<<<<<<< SEARCH\n\n=======\nx\n>>>>>>> REPLACE");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "1/1 个修改块未命中（第 1 块：SEARCH 为空）");
  EXPECT_EQ(localize::TranslateMessage("en-US", blank.error().message()),
            "1 of 1 edit blocks did not match (block 1: SEARCH 为空)");

  // The name parses as a path and the patch is well formed, so the read is what fails. Only the
  // start of the message is compared, because the text of the read error follows it.
  auto missing = Apply("gone.md", "<<<<<<< SEARCH\nx\n=======\ny\n>>>>>>> REPLACE");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("读取文档失败: ")) << missing.error().message();
  EXPECT_FALSE(missing.error().cause().empty());
}

}  // namespace
}  // namespace tolv::service
