/*
 * Runs SplitTarget over a table of origin-form and absolute-form targets. Accepted rows check that
 * the path comes out percent-decoded, while the rewritten target and the raw query keep their
 * encoding.
 */
#include "http/http.h"

#include <gtest/gtest.h>

namespace tolv::http {
namespace {

TEST(SplitTargetTest, OriginAndAbsoluteForms) {
  struct Case {
    std::string_view target;
    bool ok;
    std::string_view want_target, want_path, want_query, want_authority;
  };
  const Case cases[] = {
      {"/a%20b/c?x=1&y", true, "/a%20b/c?x=1&y", "/a b/c", "x=1&y", ""},
      {"/", true, "/", "/", "", ""},
      {"http://h:8080/p?q", true, "/p?q", "/p", "q", "h:8080"},
      {"https://h", true, "/", "/", "", "h"},
      // A query straight after the authority stays the query; it never becomes the path.
      {"http://h?next=/etc/passwd", true, "/?next=/etc/passwd", "/", "next=/etc/passwd", "h"},
      {"http:///p", false, "", "", "", ""},
      {"*", false, "", "", "", ""},
      {"", false, "", "", "", ""},
      {"p?q", false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    Request req;
    std::optional<std::string> authority;
    ASSERT_EQ(SplitTarget(c.target, req, authority), c.ok) << c.target;
    // A refused target has nothing more to compare, so the blank wanted fields of those rows are
    // never read.
    if (!c.ok) continue;
    EXPECT_EQ(req.target, c.want_target) << c.target;
    EXPECT_EQ(req.path, c.want_path) << c.target;
    EXPECT_EQ(req.raw_query, c.want_query) << c.target;
    // value_or makes a missing authority equal to "", which is what the origin-form rows expect.
    EXPECT_EQ(authority.value_or(""), c.want_authority) << c.target;
  }
}

}  // namespace
}  // namespace tolv::http
