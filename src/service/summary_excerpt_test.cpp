#include "service/summary_excerpt.h"

#include <gtest/gtest.h>

namespace tolv::service {
namespace {

size_t CodePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(BuildSummaryExcerpt, ShortTextLosesOnlyItsImages) {
  EXPECT_EQ(BuildSummaryExcerpt("  intro ![a](x.png) text ![](y/z.jpg)\n", 12000), "intro  text");
  EXPECT_EQ(BuildSummaryExcerpt("", 12000), "");
}

TEST(BuildSummaryExcerpt, LongTextKeepsHeadingsAndFirstParagraphs) {
  std::string body;
  body += "# Title\n";
  for (int i = 1; i <= 7; ++i) body += "line " + std::to_string(i) + "\n";
  body += "\nafter blank\n";
  body += "```\n# not a heading\n" + Repeat("code\n", 100) + "```\n";
  body += "## Next\n\n  second para  \n\n";
  body += Repeat("filler filler filler\n", 200);
  const size_t limit = 60;
  // The skeleton is long enough (at least limit / 2) to be used, cut to the limit.
  const std::string want =
      "# Title\nline 1\nline 2\nline 3\nline 4\nline 5\nline 6\n## Next\nsecond para";
  EXPECT_EQ(BuildSummaryExcerpt(body, 100), want);
  auto cut = BuildSummaryExcerpt(body, limit);
  EXPECT_EQ(CodePoints(cut), limit);
  EXPECT_EQ(cut, want.substr(0, limit));
}

TEST(BuildSummaryExcerpt, ThinSkeletonFallsBackToTheTextCutToTheLimit) {
  // One heading and a huge fenced block: the skeleton is far below half the limit.
  std::string text = "# 标题\n```\n" + Repeat("代码行\n", 500) + "```\n![i](a.png)尾";
  auto out = BuildSummaryExcerpt(text, 100);
  EXPECT_EQ(CodePoints(out), 100u);
  EXPECT_TRUE(out.starts_with("# 标题\n```\n代码行\n")) << out;
  EXPECT_EQ(out.find("!["), std::string::npos);
}

}  // namespace
}  // namespace tolv::service
