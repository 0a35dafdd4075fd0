// Which paths the document, folder and file routes may name.
#include "service/safe_path.h"

#include <gtest/gtest.h>

namespace tolv::service {
namespace {

// Accepted rows pin the cleaned spelling, and refused rows cover both what Parse rejects and what
// the metadata test rejects after cleaning, such as "personal/../.tolv/tolv.db".
TEST(ParseContentPath, RefusesTheMetadataFoldersAndWhatLeavesTheVault) {
  struct Case {
    const char* path;
    const char* want;  // the cleaned path, or nullptr for a refusal
  };
  const Case cases[] = {
      {"personal/post/a.md", "personal/post/a.md"},
      {"personal\\post\\b.md", "personal/post/b.md"},
      {"personal/post/.tolv/x.md", "personal/post/.tolv/x.md"},  // only the root's folders
      {".tolvx/a.md", ".tolvx/a.md"},
      {".sync-other/a", ".sync-other/a"},
      {".tolv/tolv.db", nullptr},
      {".tolv", nullptr},
      {".TOLV/tolv.db", nullptr},
      {"personal/../.tolv/tolv.db", nullptr},
      {"./.trash/x.md", nullptr},
      {".versions/personal/post/a.md/index.json", nullptr},
      {".sync-recovery/editors/x", nullptr},
      {".Sync-Intents/x", nullptr},
      {"../a.md", nullptr},
      {"/etc/passwd", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ParseContentPath(c.path);
    if (!c.want) {
      ASSERT_FALSE(got) << c.path;
      // The message must quote the path as the caller wrote it, so "./.trash/x.md" is reported
      // with its leading "./". The literal prefix ties this test to the Chinese catalog text.
      EXPECT_EQ(got.error().message(), std::string("非法路径: ") + c.path);
      continue;
    }
    // Stops the test here on a refusal, since the next lines dereference the result.
    ASSERT_TRUE(got) << c.path << ": " << got.error().message();
    EXPECT_EQ(got->Str(), c.want);
    EXPECT_FALSE(InMetadataTree(*got));
  }
}

}  // namespace
}  // namespace tolv::service
