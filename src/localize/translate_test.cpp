/*
 * Checks the translation of Chinese messages into English, mostly against a small table of its own
 * instead of the default one. Whole messages go through exact texts, translated heads before a
 * colon and patterns with verbs; separate tests cover the filling of English formats and the
 * splitting of a format into its verbs. The last test applies the same table to HTTP error
 * replies, where an empty optional means that no rewritten body is produced.
 */
#include "localize/translate.h"

#include <gtest/gtest.h>

namespace tolv::localize {
namespace {

// The table is built on the first call and then shared, const, by the tests. Each pair is Chinese
// text, then English. Adding a pair whose verbs match also changes the count expected from
// PatternCount.
const Translator& Fixture() {
  static const Translator kT({
      {"文件不存在", "File does not exist"},
      {"保存失败", "Save failed"},
      {"打开文档 %s 失败: %w", "Failed to open document %s: %w"},
      {"读取文件失败: %w", "Failed to read file: %w"},
      {"%s失败", "%s failed"},
      {"共 %d 个文件，跳过 %d 个", "%d files, %d skipped"},
      {"移动 %[2]s 到 %[1]s", "Move %[1]s to %[2]s"},
      {"无效的 %s", "Invalid %s in %s"},  // verb counts differ: exact text only
      {"进度 100%% 完成 %s", "100%% done %s"},
      {"<标签> %s", "<tag> %s"},
  });
  return kT;
}

// A known head is translated and the text after its colon is looked up again, so "保存失败: 文件不存在"
// becomes "Save failed" plus "File does not exist", while an unknown rest such as "disk full" is
// kept. An unknown head leaves the whole message as it is, even when the rest is in the table.
TEST(Translate, ExactHeadAndPatternTranslation) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"文件不存在", "File does not exist"},
      {"保存失败: open /x: permission denied", "Save failed: open /x: permission denied"},
      {"保存失败: 文件不存在", "Save failed: File does not exist"},
      {"打开文档 a.md 失败: 文件不存在", "Failed to open document a.md: File does not exist"},
      // The longer pattern wins; its %w value goes through the shorter one.
      {"打开文档 a.md 失败: 写入失败", "Failed to open document a.md: 写入 failed"},
      {"读取文件失败: 保存失败: disk full", "Failed to read file: Save failed: disk full"},
      {"共 3 个文件，跳过 1 个", "3 files, 1 skipped"},
      {"移动 a 到 b", "Move a to b"},  // values go by position, indexes are not honoured
      {"无效的 %s", "Invalid %s in %s"},
      {"无效的 x", "无效的 x"},
      {"进度 100% 完成 x", "100% done x"},
      {"<标签> a|b", "<tag> a|b"},
      {"打开文档 a\nb 失败: x", "打开文档 a\nb 失败: x"},  // a value never spans a line feed
      {"unknown: 文件不存在", "unknown: 文件不存在"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(Fixture().English(c.in), c.want) << c.in;
  // Of the ten pairs two have no verbs and one has unequal verb counts, which leaves 10 - 2 - 1 =
  // 7 patterns.
  EXPECT_EQ(Fixture().PatternCount(), 7u);
}

TEST(Translate, FormatEnglishFillsByPosition) {
  const auto& t = Fixture();
  EXPECT_EQ(t.FormatEnglish("%s: %w", "%s：%w", {"a", "文件不存在"}), "a: File does not exist");
  // Both values are the same known text, yet only the second is translated: the %w in the second
  // argument decides this, not the verbs of the English format.
  EXPECT_EQ(t.FormatEnglish("%s: %s", "%s：%w", {"文件不存在", "文件不存在"}),
            "文件不存在: File does not exist");
  // A missing value is filled in as empty text, and %q adds no quotes.
  EXPECT_EQ(t.FormatEnglish("%q and %v.", "%s 和 %s", {"x"}), "x and .");
}

TEST(Translate, FindVerbs) {
  auto verbs = [](std::string_view s) {
    std::vector<std::string> out;
    // Each result is a pair of begin and end offsets, so the length is e - b.
    for (auto [b, e] : FindVerbs(s)) out.emplace_back(s.substr(b, e - b));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(verbs("%s %q %d %v %w %%"), (V{"%s", "%q", "%d", "%v", "%w", "%%"}));
  EXPECT_EQ(verbs("%[2]s %-08.3f %*d %.*s %+x"), (V{"%[2]s", "%-08.3f", "%*d", "%.*s", "%+x"}));
  // A percent sign followed by a space and a Chinese character, or by the end of the text, is
  // plain text.
  EXPECT_EQ(verbs("100% 完成 %"), V{});
  // A dot needs digits or a star after it; otherwise the whole sequence is not a verb.
  EXPECT_EQ(verbs("%5.x"), V{});
}

TEST(Translate, OnlyEnglishLocaleTranslates) {
  EXPECT_EQ(TranslateMessage("zh-CN", "anything"), "anything");
  EXPECT_EQ(TranslateMessage("en-US", "not in any catalog"), "not in any catalog");
}

TEST(Translate, DefaultTableLoads) { EXPECT_NO_THROW(Translator::Default()); }

// A rewrite needs a status of 400 or more, a JSON type, an English locale and a valid object whose
// "error" is a string with a translation. Number texts such as 2.50 and 1e3 must come through
// unchanged.
TEST(TranslateErrorBody, RewritesOnlyEnglishJsonErrorReplies) {
  const std::string json = "application/json; charset=utf-8";
  struct Case {
    const char* name;
    int status;
    std::string type, body, locale;
    std::optional<std::string> want;
  } cases[] = {
      {"409 with code", 409, json, R"({"error":"文件不存在","code":"vault_changed"})", "en-US",
       R"({"code":"vault_changed","error":"File does not exist"})"},
      {"members compacted, sorted, kept", 500, json,
       "{ \"z\": {\"b\": [1, 2.50, 1e3]}, \"error\" : \"保存失败: 文件不存在\",\n \"a\": \"<b>&\" "
       "}",
       "en-US",
       R"({"a":"\u003cb\u003e\u0026","error":"Save failed: File does not exist","z":{"b":[1,2.50,1e3]}})"},
      {"translation escaped", 400, json, R"({"error":"<标签> x"})", "en-US",
       R"({"error":"\u003ctag\u003e x"})"},
      {"repeated member: last wins", 400, json, R"({"error":"x","error":"文件不存在"})", "en-US",
       R"({"error":"File does not exist"})"},
      {"200 untouched", 200, json, R"({"error":"文件不存在"})", "en-US", std::nullopt},
      {"399 untouched", 399, json, R"({"error":"文件不存在"})", "en-US", std::nullopt},
      {"plain text untouched", 500, "text/plain", R"({"error":"文件不存在"})", "en-US",
       std::nullopt},
      {"chinese request", 409, json, R"({"error":"文件不存在"})", "zh-CN", std::nullopt},
      {"unknown text", 409, json, R"({"error":"disk full"})", "en-US", std::nullopt},
      {"null error", 409, json, R"({"error":null})", "en-US", std::nullopt},
      {"number error", 409, json, R"({"error":5})", "en-US", std::nullopt},
      {"no error", 409, json, R"({"message":"文件不存在"})", "en-US", std::nullopt},
      {"array body", 409, json, R"(["文件不存在"])", "en-US", std::nullopt},
      {"bad json", 409, json, R"({"error":"文件不存在")", "en-US", std::nullopt},
      {"trailing data", 409, json, R"({"error":"文件不存在"} x)", "en-US", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TranslateErrorBody(c.status, c.type, c.body, c.locale, Fixture()), c.want) << c.name;
}

}  // namespace
}  // namespace tolv::localize
