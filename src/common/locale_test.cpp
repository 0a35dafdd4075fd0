/*
 * Checks how tags are reduced to the two locales and which environment variables are passed over,
 * using scoped overrides.
 */
#include "common/locale.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tolv {
namespace {

using testing::ScopedEnv;

TEST(Locale, NormalizeKeepsOnlyTheTwoLocales) {
  for (const char* en : {"EN_us", "en", "english", "en-GB"})
    EXPECT_EQ(NormalizeLocale(en), "en-US");
  for (const char* zh : {"", "fr-FR", "zh_TW", "zh-CN"}) EXPECT_EQ(NormalizeLocale(zh), "zh-CN");
}

TEST(Locale, SystemLocaleSkipsUnsetAndCLocales) {
  ScopedEnv all("LC_ALL", "C.UTF-8");
  ScopedEnv messages("LC_MESSAGES", "");
  ScopedEnv lang("LANG", "en_US.UTF-8");
  EXPECT_EQ(SystemLocale(), "en-US");
  // With LANG at "POSIX" none of the three variables decides, so the default is returned.
  ScopedEnv lang2("LANG", "POSIX");
  EXPECT_EQ(SystemLocale(), "zh-CN");
}

}  // namespace
}  // namespace tolv
