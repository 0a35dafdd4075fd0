// Checking and re-indenting JSON text: the exact layout, token text kept byte for byte, and
// the texts that are refused.
#include "base/json_indent.h"

#include <gtest/gtest.h>

#include <string>

namespace tolv::base {
namespace {

TEST(IndentJson, LayoutAndTokenTextKept) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"({"a":1})", "{\n  \"a\": 1\n}"},
      {"  {\n\"z\" :\t[1 , {\"y\":null}],\"a\":{}}  \n",
       "{\n  \"z\": [\n    1,\n    {\n      \"y\": null\n    }\n  ],\n  \"a\": {}\n}"},
      {"[]", "[]"},
      {"[ ]", "[]"},
      {"[[],{}]", "[\n  [],\n  {}\n]"},
      // Numbers past every machine type, and their spelling, stay as written.
      {R"({"n":123456789012345678901234567890,"f":1.50,"e":-0.0e+400,"i":1E3})",
       "{\n  \"n\": 123456789012345678901234567890,\n  \"f\": 1.50,\n  \"e\": -0.0e+400,\n"
       "  \"i\": 1E3\n}"},
      // Escapes and UTF-8 are copied, not decoded; duplicate keys are kept.
      {R"({"s":"\u00e9\n\"\/","k":"雪❄","k":true})",
       "{\n  \"s\": \"\\u00e9\\n\\\"\\/\",\n  \"k\": \"雪❄\",\n  \"k\": true\n}"},
      {R"("text")", R"("text")"},
      {"false", "false"},
  };
  for (const auto& c : cases) {
    auto out = IndentJson(c.in, 1 << 20);
    ASSERT_TRUE(out) << c.in << ": " << out.error().message();
    EXPECT_EQ(*out, c.out) << c.in;
    EXPECT_TRUE(ValidateJson(c.in)) << c.in;
  }
}

TEST(IndentJson, RefusesTextThatIsNotJson) {
  const std::string cases[] = {
      "",
      "   ",
      "{",
      "{\"a\":1,}",
      "[1,]",
      "[,1]",
      "{\"a\" 1}",
      "{a:1}",
      "{1:1}",
      "[1 2]",
      "{}{}",
      "[}",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      "nul",
      "True",
      "NaN",
      "\"tab\there\"",
      "\"bad \\x escape\"",
      "\"\\u12g4\"",
      "\"open",
      "\"\xff\"",              // not UTF-8
      "\"\xc0\xaf\"",          // overlong
      "\"\xed\xa0\x80\"",      // a surrogate
      "\"\xf4\x90\x80\x80\"",  // above U+10FFFF
      "\"\xe4\xb8\"",          // cut sequence
      std::string("\"a\0b\"", 5),
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ValidateJson(c)) << c;
    EXPECT_FALSE(IndentJson(c, 1 << 20)) << c;
  }
}

TEST(IndentJson, NestingLimitAndOutputLimit) {
  std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(ValidateJson(ok));
  std::string deep = "[" + ok + "]";
  auto refused = ValidateJson(deep);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("nesting too deep"), std::string::npos);

  // Valid text whose indentation would exceed the limit fails instead of growing without bound.
  std::string nested = std::string(200, '[') + "1,2,3" + std::string(200, ']');
  auto indented = IndentJson(nested, 1 << 20);
  ASSERT_TRUE(indented);
  EXPECT_FALSE(IndentJson(nested, indented->size() - 1));
  EXPECT_TRUE(IndentJson(nested, indented->size()));
}

}  // namespace
}  // namespace tolv::base
