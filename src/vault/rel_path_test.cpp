// The vault-relative path: what it accepts and how it cleans, what it refuses and with which
// text, and the clean-path rule it shares with the static tree.
#include "vault/rel_path.h"

#include <gtest/gtest.h>

#include <string>

namespace tolv::vault {
namespace {

TEST(RelPath, AcceptsAndCleans) {
  struct Case {
    const char* in;
    const char* want;
    const char* dir;
    const char* base;
  } cases[] = {
      {"a/./b//c/", "a/b/c", "a/b", "c"},
      {"a\\b\\..\\c.md", "a/c.md", "a", "c.md"},
      {"./a/", "a", "", "a"},
      {"a/b/../../c", "c", "", "c"},
      {"system/ai-memory.md", "system/ai-memory.md", "system", "ai-memory.md"},
      {"...md", "...md", "", "...md"},
  };
  for (const auto& c : cases) {
    auto r = RelPath::Parse(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().message();
    EXPECT_EQ(r->Str(), c.want) << c.in;
    EXPECT_EQ(r->Dir(), c.dir) << c.in;
    EXPECT_EQ(r->Base(), c.base) << c.in;
  }
}

TEST(RelPath, RefusesNamingTheInputUnchanged) {
  using namespace std::string_literals;
  // A leading backslash becomes a slash and makes the path absolute. The last input would clean to
  // x/y, so it is refused only because the NUL is looked for before cleaning. The s suffix keeps
  // the bytes after a NUL in the string.
  for (const std::string& in : {""s, "."s, "/etc/passwd"s, "\\x"s, "a/../../b"s, "../x"s, "a/.."s,
                                ".."s, "a\\..\\.."s, "a.md\0.png"s, "x/\0/../y"s}) {
    auto r = RelPath::Parse(in);
    ASSERT_FALSE(r) << in;
    // The message must hold the text as given, backslashes and NUL included, not the cleaned form.
    EXPECT_EQ(r.error().message(), "非法路径: " + in);
  }
}

TEST(RelPath, CopiesCompareByText) {
  auto a = *RelPath::Parse("personal/post/a.md");
  RelPath b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, *RelPath::Parse("personal//post/./a.md"));
  EXPECT_LT(a, *RelPath::Parse("personal/post/b.md"));
  EXPECT_EQ(fmt::format("<{}>", a), "<personal/post/a.md>");
  EXPECT_TRUE(a.IsBelow("personal/post"));
  EXPECT_TRUE(a.IsBelow("personal"));
  EXPECT_TRUE(a.IsBelow(""));
  // A shared prefix is not enough: the character after "personal/pos" is a "t", not a slash.
  EXPECT_FALSE(a.IsBelow("personal/pos"));
  EXPECT_FALSE(a.IsBelow("personal/post/a.md"));
}

TEST(IsCleanLocalPath, OnlyTheCleanFormPasses) {
  using namespace std::string_literals;
  for (const std::string& ok : {"a"s, "a/b.md"s, "vendor/x/y.js"s, "a..b"s, ".hidden"s})
    EXPECT_TRUE(IsCleanLocalPath(ok)) << ok;
  // Parse would clean "a/" and "a//b" and accept them; the bare rule does no cleaning and refuses
  // them as they stand.
  for (const std::string& bad :
       {""s, "."s, "/a"s, "a/"s, "a//b"s, "./a"s, "a/./b"s, "a/../b"s, ".."s, "a\0b"s})
    EXPECT_FALSE(IsCleanLocalPath(bad)) << bad;
}

}  // namespace
}  // namespace tolv::vault
