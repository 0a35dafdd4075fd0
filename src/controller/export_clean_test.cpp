// The download header of the clean export for plain, spaced and non-ASCII names.
#include "controller/export_clean.h"

#include <gtest/gtest.h>

namespace tolv::controller {
namespace {

TEST(AttachmentDispositionTest, QuotesOrEncodesAsNeeded) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"notes-clean.zip", "attachment; filename=notes-clean.zip"},
      {"My Notes_ 2024-clean.zip", "attachment; filename=\"My Notes_ 2024-clean.zip\""},
      {"a\"b\\c.zip", "attachment; filename=\"a\\\"b\\\\c.zip\""},
      {"笔记 1-clean.zip", "attachment; filename*=utf-8''%E7%AC%94%E8%AE%B0%201-clean.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::AttachmentDisposition(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace tolv::controller
