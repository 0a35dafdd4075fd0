#include "base/json_writer.h"

#include <gtest/gtest.h>

#include "base/json_util.h"

namespace tolv::base {
namespace {

TEST(StableJson, EscapesStrings) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"\\", R"("q\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\u2028x\u2029", R"("\u2028x\u2029")"},
      {"中文 é 😀", "\"中文 é 😀\""},
      // A real replacement character stays as it is; broken bytes become escapes, one each.
      {"\uFFFD", "\"\uFFFD\""},
      {"a\xff\xfe", R"("a\ufffd\ufffd")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")"},            // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      // Escapes between runs of plain text, at both ends and side by side.
      {"<ab\"中\xff"
       "cd\u2028\n>",
       R"("\u003cab\"中\ufffdcd\u2028\n\u003e")"},
  };
  for (const Case& c : cases) EXPECT_EQ(WriteStableJson(Json(c.in), false), c.out) << c.out;
}

TEST(StableJson, LayoutIndentedAndCompact) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = Json::array();
  j["c"] = Json::array({"x", Json::object()});
  j["d"] = Json::object({{"k", true}, {"n", nullptr}, {"i", -42}});
  EXPECT_EQ(WriteStableJson(j, false),
            R"({"b":1,"a":[],"c":["x",{}],"d":{"k":true,"n":null,"i":-42}})");
  EXPECT_EQ(WriteStableJson(j, true),
            "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": [\n    \"x\",\n    {}\n  ],\n"
            "  \"d\": {\n    \"k\": true,\n    \"n\": null,\n    \"i\": -42\n  }\n}");
  // What it writes reads back to the same value.
  auto back = ParseJson(WriteStableJson(j, true));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, j);
}

}  // namespace
}  // namespace tolv::base
