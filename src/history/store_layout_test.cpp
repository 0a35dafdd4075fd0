/*
 * Pins the id check, the name check and the path builders on plain strings, with no vault opened.
 * The two checks run through tables and print the string that failed.
 */
#include "history/store_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace tolv::history {
namespace {

TEST(HistoryLayout, EntryIdentifiers) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The ".pending-" case is 32 characters long (9 + 23), so it fails on its characters and not on
  // its length.
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef", true},
      {"0123456789ABCDEF0123456789ABCDEF", true},
      {"0123456789abcdef0123456789abcde", false},    // 31
      {"0123456789abcdef0123456789abcdef0", false},  // 33
      {"0123456789abcdef0123456789abcdeg", false},
      {".pending-0123456789abcdef0123456", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidId(c.id), c.valid) << c.id;
}

TEST(HistoryLayout, HistoryNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The explicit length 3 keeps the NUL in the name; without it the string would end at "a", which
  // is valid.
  const Case cases[] = {
      {"personal/post/a.md", true},
      {"a", true},
      {"..a/b", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../a", false},
      {"a/../b", false},
      {"a/./b", false},
      {"a//b", false},
      {"/a", false},
      {"a/", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidHistoryName(c.name), c.valid) << c.name;
}

TEST(HistoryLayout, EntryPaths) {
  EXPECT_EQ(EntryDirPath("ab"), ".tolv/local-history/ab");
  EXPECT_EQ(PendingDirPath("ab"), ".tolv/local-history/.pending-ab");
  EXPECT_EQ(AssetPath(EntryDirPath("ab"), 2), ".tolv/local-history/ab/assets/2");
  EXPECT_EQ(ManifestPath("x"), "x/entry.json");
  EXPECT_EQ(BodyPath("x"), "x/body");
}

}  // namespace
}  // namespace tolv::history
