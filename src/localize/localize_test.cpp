/*
 * Checks the request-facing functions: which source decides the locale, how keyed messages are
 * filled, and when error texts are translated. The message tests use real catalog keys, so
 * changing those entries' texts means changing the expectations here.
 */
#include "localize/localize.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tolv::localize {
namespace {

using testing::ScopedEnv;

TEST(RequestLocale, PreferenceThenHeaderThenSystem) {
  // The system locale is fixed to English so that it can be told apart: the blank-header rows can
  // get "en-US" only from it, and the "fr" row gets "zh-CN" only because a header that is present
  // decides.
  ScopedEnv all("LC_ALL", nullptr), msgs("LC_MESSAGES", nullptr), lang("LANG", "en_US.UTF-8");
  struct {
    const char *saved, *header, *want;
  } cases[] = {
      {"en-US", "zh-CN,zh;q=0.9", "en-US"},
      {"zh_TW", "en-US", "zh-CN"},
      {"", "en-GB,fr;q=0.8,zh;q=0.5", "en-US"},
      {"", "zh-CN,en;q=0.9", "zh-CN"},
      {"", "", "en-US"},      // the system locale decides
      {"", " \t ", "en-US"},  // a blank header is no header
      {"", " en-GB ", "en-US"},
      {"", "fr", "zh-CN"},
  };
  for (auto& c : cases)
    EXPECT_EQ(RequestLocale({c.saved, c.header}), c.want) << c.saved << "|" << c.header;
  // A given system locale stands in for the process's.
  EXPECT_EQ(RequestLocale({"", " "}, [] { return std::string("zh-CN"); }), "zh-CN");
  // The given function would answer "zh-CN", so "en-US" shows that it is not consulted when the
  // header has a value.
  EXPECT_EQ(RequestLocale({"", "en"}, [] { return std::string("zh-CN"); }), "en-US");
}

TEST(Message, FillsPlaceholdersInTheRequestLocale) {
  const char* key = "api.error.could_not_create_folder_00599f";
  EXPECT_EQ(Message(Request{"", "en"}, key, {{"detail", "x"}}), "Could not create folder: x");
  EXPECT_EQ(Message("zh-CN", key, {{"detail", "x"}}), "新建文件夹失败: x");
  try {
    Message("en-US", key, {});
    // Without this the test would pass silently if nothing were thrown.
    ADD_FAILURE() << "missing placeholder accepted";
  } catch (const catalog::MissingMessage& m) {
    EXPECT_STREQ(m.what(),
                 "missing locale message: api.error.could_not_create_folder_00599f.detail");
  }
  EXPECT_THROW(Message("en-US", "api.error.no_such_key"), catalog::MissingMessage);
}

TEST(Message, PlaceholderSyntax) {
  // The second name covers the dot, digit and underscore that a placeholder name may contain.
  Args args{{"detail", "D"}, {"a.b_1", "N"}};
  struct {
    const char *text, *want;
  } cases[] = {
      {"x {{ detail }} y", "x D y"},
      {"{{detail}}{{a.b_1}}", "DN"},
      {"{{\tdetail\n}}", "D"},
      {"{{{detail}}}", "{D}"},
      {"{{}} {{ two words }} {{detail", "{{}} {{ two words }} {{detail"},
      {"no placeholders", "no placeholders"},
  };
  for (auto& c : cases) EXPECT_EQ(FillPlaceholders(c.text, "k", args), c.want) << c.text;
}

TEST(Translate, ErrorsStayChineseForChineseRequests) {
  Error e = NewError("vault.test_probe");
  EXPECT_EQ(Translate(Request{"zh-CN", ""}, e), e.message());
  // For "en-US" the call goes through the default table, so this also fails if the embedded
  // translation data cannot be loaded.
  EXPECT_EQ(Translate("en-US", Error(std::string("plain english"))), "plain english");
}

}  // namespace
}  // namespace tolv::localize
