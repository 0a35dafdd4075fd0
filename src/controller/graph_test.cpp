// The graph route's parameters: every value outside its range, malformed or absent lets the
// builder choose, never an error.
#include "controller/graph.h"

#include <gtest/gtest.h>

namespace tolv::controller {
namespace {

// Tries both ends of the ranges and values just outside them: days 7 and 365 are kept, 366 falls
// back to 0.
TEST(GraphParamsTest, OutOfRangeOrMalformedValuesMeanAutomatic) {
  const struct {
    std::string query;
    // Fields a row leaves out stay 0, so a row also shows that one parameter does not disturb the
    // others.
    GraphParams want;
  } cases[] = {
      {"", {}},
      {"days=3", {}},
      {"days=7", {.days = 7}},
      {"days=365", {.days = 365}},
      {"days=366", {}},
      {"days=x", {}},
      {"min=0.95", {}},
      {"min=0.29", {}},
      {"min=0.9", {.min = 0.9}},
      {"min=0.3", {.min = 0.3}},
      {"min=auto", {}},
      {"min=nan", {}},
      {"min=0.5x", {}},
      {"max=9", {}},
      {"max=10", {.max = 10}},
      {"max=2000", {.max = 2000}},
      {"max=2001", {}},
      {"max=auto", {}},
      {"merge=off", {.merge = -1}},
      {"merge=0.99", {}},
      {"merge=0.8", {.merge = 0.8}},
      {"merge=0.98", {.merge = 0.98}},
      {"merge=OFF", {}},
      {"days=30&min=0.6&max=50&merge=0.9", {.days = 30, .min = 0.6, .max = 50, .merge = 0.9}},
  };
  for (const auto& c : cases) {
    http::Request req;
    // Setting the raw query is enough; no server, vault or hooks take part.
    req.raw_query = c.query;
    const GraphParams got = ReadGraphParams(req);
    EXPECT_EQ(got.days, c.want.days) << c.query;
    // Exact comparison of doubles holds here because the parsed text and the literal round to the
    // same nearest value.
    EXPECT_EQ(got.min, c.want.min) << c.query;
    EXPECT_EQ(got.max, c.want.max) << c.query;
    EXPECT_EQ(got.merge, c.want.merge) << c.query;
  }
}

}  // namespace
}  // namespace tolv::controller
