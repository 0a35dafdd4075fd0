/*
 * Tests RouteTree's matching priority, slash handling and refusal of conflicting routes. Each
 * route gets a handler that writes its own number into the response status, so running the chain
 * that Find returned shows which route won.
 */
#include "router/route_tree.h"

#include <gtest/gtest.h>

namespace tolv::router {
namespace {

http::HandlersChain Tagged(int tag) {
  return {[tag](http::Ctx& c) { c.res.status = tag; }};
}

// Returns 0 when nothing matched, so tags must not be 0. `params` is left untouched in that case.
int Hit(const RouteTree& t, std::string_view method, std::string_view path,
        std::map<std::string, std::string>* params = nullptr) {
  auto m = t.Find(method, path);
  if (!m.chain) return 0;
  if (params) *params = m.params;
  http::Request req;
  http::Response res;
  http::Ctx c(req, res, m.chain);
  c.Run();
  return res.status;
}

TEST(RouteTreeTest, MatchesStaticParamAndCatchAllByPriority) {
  RouteTree t;
  ASSERT_TRUE(t.Add("GET", "/", Tagged(1)));
  ASSERT_TRUE(t.Add("GET", "/api/doc", Tagged(2)));
  ASSERT_TRUE(t.Add("POST", "/api/cloud/:action", Tagged(3)));
  // Added after ":action", so its win in the table below comes from priority and not from
  // registration order.
  ASSERT_TRUE(t.Add("POST", "/api/cloud/status", Tagged(4)));
  ASSERT_TRUE(t.Add("GET", "/static/*filepath", Tagged(5)));
  ASSERT_TRUE(t.Add("GET", "/settings", Tagged(6)));

  // A `want` of 0 means no route; a null `param` skips the parameter check.
  struct Case {
    const char* method;
    const char* path;
    int want;
    const char* param;
    const char* value;
  } cases[] = {
      {"GET", "/", 1, nullptr, nullptr},
      {"GET", "/api/doc", 2, nullptr, nullptr},
      {"POST", "/api/doc", 0, nullptr, nullptr},  // method not listed
      {"GET", "/API/doc", 0, nullptr, nullptr},   // case-sensitive
      {"POST", "/api/cloud/sync-now", 3, "action", "sync-now"},
      {"POST", "/api/cloud/status", 4, nullptr, nullptr},  // static beats :action
      {"POST", "/api/cloud/", 0, nullptr, nullptr},        // :action needs a segment
      {"POST", "/api/cloud/a/b", 0, nullptr, nullptr},     // ... exactly one
      {"GET", "/static/js/app/00-state.js", 5, "filepath", "/js/app/00-state.js"},
      {"GET", "/static/", 5, "filepath", "/"},
      {"GET", "/static", 0, nullptr, nullptr},
      {"GET", "/settings/", 0, nullptr, nullptr},
  };
  for (auto& k : cases) {
    std::map<std::string, std::string> params;
    EXPECT_EQ(Hit(t, k.method, k.path, &params), k.want) << k.method << " " << k.path;
    if (k.param) {
      // A missing name yields an empty string here, which differs from the wanted value and fails
      // the case.
      EXPECT_EQ(params[k.param], k.value) << k.path;
    }
  }
}

TEST(RouteTreeTest, TrailingSlashHintsAndConflicts) {
  RouteTree t;
  ASSERT_TRUE(t.Add("GET", "/settings", Tagged(1)));
  ASSERT_TRUE(t.Add("GET", "/static/*filepath", Tagged(2)));
  EXPECT_TRUE(t.TrailingSlashMatch("GET", "/settings/"));
  // Adding the slash gives "/static/", which the catch-all accepts with "/" as its value.
  EXPECT_TRUE(t.TrailingSlashMatch("GET", "/static"));
  EXPECT_FALSE(t.TrailingSlashMatch("POST", "/settings/"));
  EXPECT_FALSE(t.TrailingSlashMatch("GET", "/other/"));
  EXPECT_FALSE(t.Add("GET", "/settings", Tagged(3)));       // twice
  EXPECT_FALSE(t.Add("GET", "/static/*other", Tagged(3)));  // another wildcard name
  EXPECT_FALSE(t.Add("GET", "/x/*rest/more", Tagged(3)));   // catch-all not last
  // The three refused calls must leave the route list as it was.
  ASSERT_EQ(t.Routes().size(), 2u);
}

}  // namespace
}  // namespace tolv::router
