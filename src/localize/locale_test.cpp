/*
 * Checks tag normalisation and the environment lookup against tables of inputs and expected
 * locales. Each environment row supplies a value for all three variables, which shows both their
 * order of precedence and the values that are passed over.
 */
#include "localize/locale.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tolv::localize {
namespace {

using testing::ScopedEnv;

TEST(Locale, Normalize) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {{"EN_us", "en-US"}, {"en", "en-US"},    {"english", "en-US"},       {"", "zh-CN"},
               {"fr-FR", "zh-CN"}, {"zh_TW", "zh-CN"}, {"en-GB,zh;q=0.8", "en-US"}};
  for (auto& c : cases) EXPECT_EQ(NormalizeLocale(c.in), c.want) << c.in;
}

TEST(Locale, SystemLocaleFromEnvironment) {
  struct {
    const char *lc_all, *lc_messages, *lang, *want;
  } cases[] = {
      {nullptr, nullptr, nullptr, "zh-CN"},
      {nullptr, nullptr, "en_US.UTF-8", "en-US"},
      {"POSIX", "en_GB.UTF-8", "zh_CN.UTF-8", "en-US"},
      {"", "C", "en_US.UTF-8", "en-US"},
      {nullptr, nullptr, "C.UTF-8", "zh-CN"},  // passed over; no other source on this host
      {"zh_CN.UTF-8", "en_US", "en_US", "zh-CN"},
      {"de_DE", nullptr, nullptr, "zh-CN"},
  };
  for (auto& c : cases) {
    // The guards live until the end of the loop body, so they are still in place when SystemLocale
    // reads the environment. This works row after row because SystemLocale reads it afresh on each
    // call.
    ScopedEnv a("LC_ALL", c.lc_all), m("LC_MESSAGES", c.lc_messages), l("LANG", c.lang);
    EXPECT_EQ(SystemLocale(), c.want) << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace tolv::localize
