/*
 * Checks the catalog as its callers see it: text lookup by key and locale, errors built from the
 * zh-CN text, and the printf-style formatter on its own. One test walks the whole catalog, so an
 * entry with an empty text in either locale fails here and the failure names its key.
 */
#include "localize/catalog.h"

#include <gtest/gtest.h>

namespace tolv::localize::catalog {
namespace {

const ErrorKind kErrInner{"inner"};

TEST(Catalog, ValuesErrorsAndMissingKeys) {
  EXPECT_EQ(Value("vault.test_probe", "en-US"), "test %s and %w");
  EXPECT_EQ(Value("vault.test_probe", "fr"), "");
  EXPECT_EQ(NewError("vault.test_probe").message(), "测试 %s 与 %w");
  // The string fills %s and the Error fills %w: the message shows its text, "inner", and Is() can
  // still find kErrInner in the result.
  Error e = Errorf("vault.test_probe", "x", Error(kErrInner));
  EXPECT_EQ(e.message(), "测试 x 与 inner");
  EXPECT_TRUE(Is(e, kErrInner));
  EXPECT_THROW(Value("no.such.key", "zh-CN"), MissingMessage);
  try {
    NewError("no.such.key");
  } catch (const MissingMessage& m) {
    EXPECT_STREQ(m.what(), "missing locale message: no.such.key");
  }
}

TEST(Catalog, EveryEntryHasBothLocales) {
  for (const auto& k : Keys()) {
    EXPECT_FALSE(Value(k, "zh-CN").empty()) << k;
    EXPECT_FALSE(Value(k, "en-US").empty()) << k;
  }
}

TEST(FormatVerbs, PrintfVerbs) {
  struct Case {
    const char* format;
    std::vector<Arg> args;
    const char* want;
  } cases[] = {
      {"a %s b", {std::string("x")}, "a x b"},
      {"%q", {std::string("a\"b")}, "\"a\\\"b\""},
      {"%d%%", {int64_t{42}}, "42%"},
      {"%X", {int64_t{255}}, "FF"},
      {"%v and %v", {true, 1.5}, "true and 1.5"},
      {"%s", {}, "%!s(MISSING)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatVerbs(c.format, c.args), c.want) << c.format;
}

}  // namespace
}  // namespace tolv::localize::catalog
