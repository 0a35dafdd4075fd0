// Reference rewriting: whole references only, longest key first, one pass.
#include "base/ref_rewrite.h"

#include <gtest/gtest.h>

namespace tolv::base {
namespace {

TEST(RewriteRefsTest, RewritesWholeReferencesOnly) {
  const std::map<std::string, std::string> refs = {
      {"/images/a.png", "/attachments/a-1.png"},
      {"/images/a.png.bak", "/attachments/a.png.bak"},
      {"/images/2023/b.jpg", "/attachments/2023/b.jpg"},
  };
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"![](/images/a.png)", "![](/attachments/a-1.png)"},
      {"/images/a.png", "/attachments/a-1.png"},
      {"<img src=\"/images/2023/b.jpg\"> and ![x](/images/a.png \"t\")",
       "<img src=\"/attachments/2023/b.jpg\"> and ![x](/attachments/a-1.png \"t\")"},
      // The longer key wins where both start.
      {"(/images/a.png.bak)", "(/attachments/a.png.bak)"},
      // Query and fragment parts stay.
      {"(/images/a.png?w=1#f)", "(/attachments/a-1.png?w=1#f)"},
      // Not whole references: a web address, a folder of the attachments, a longer name,
      // a deeper path.
      {"https://example.com/images/a.png", "https://example.com/images/a.png"},
      {"/attachments/images/a.png", "/attachments/images/a.png"},
      {"/images/a.pngx", "/images/a.pngx"},
      {"/images/a.png/c", "/images/a.png/c"},
      {"/images/c.png", "/images/c.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteRefs(c.in, refs), c.out) << c.in;
}

TEST(RewriteRefsTest, ReplacementIsNotRewrittenAgain) {
  // a -> b and b -> c in one pass: a becomes b, not c.
  const std::map<std::string, std::string> refs = {{"/images/a.png", "/images/b.png"},
                                                   {"/images/b.png", "/images/c.png"}};
  EXPECT_EQ(RewriteRefs("(/images/a.png) (/images/b.png)", refs),
            "(/images/b.png) (/images/c.png)");
  EXPECT_EQ(RewriteRefs("text", {}), "text");
}

}  // namespace
}  // namespace tolv::base
