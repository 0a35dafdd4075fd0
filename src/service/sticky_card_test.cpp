#include "service/sticky_card.h"

#include <gtest/gtest.h>

#include "base/json_util.h"
#include "coordination/editor_errors.h"

namespace tolv::service {
namespace {

TEST(StickyCard, FileTextFollowsTheFrontMatterRules) {
  Sticky c;
  c.list = "Reading";
  c.color = "gray";
  c.look = "tape-side";
  c.x = 290;
  c.y = 10;
  c.w = 549;
  c.h = 420;
  c.col = 1;
  c.row = 0;
  c.created = "2026-09-05T10:30";
  c.updated = "2026-10-09T02:10";
  c.seq = 93;
  c.text = "Body";
  EXPECT_EQ(SerializeSticky(c),
            "---\nlist: Reading\ncolor: gray\nlook: tape-side\nx: 290\n\"y\": 10\nw: 549\nh: 420\n"
            "col: 1\nrow: 0\ncreated: 2026-09-05T10:30\nupdated: 2026-10-09T02:10\nseq: 93\n---\n"
            "\nBody\n");

  // Unplaced positions, a text that would read as a boolean or number, lists in flow style, and
  // no text: the file ends at the closing line.
  Sticky d;
  d.color = "yes";
  d.list = "2024";
  d.x = -1;
  d.y = 5;
  d.col = 0;
  d.row = 0;
  d.x = 12.5;
  d.y = -1;
  d.folded = {0, 2};
  d.colw = {{2, {200}}, {0, {120, 80}}};
  d.pinned = true;
  EXPECT_EQ(SerializeSticky(d),
            "---\nlist: \"2024\"\ncolor: \"yes\"\ncol: 0\nrow: 0\npinned: true\nfolded: [0, 2]\n"
            "colw: {0: [120, 80], 2: [200]}\nseq: 0\n---\n");
}

TEST(StickyCard, Ids) {
  for (std::string id : {std::string("con1"), std::string("a_b-C9"), std::string(64, 'x')})
    EXPECT_TRUE(ValidStickyId(id)) << id;
  for (std::string id :
       {std::string("CON"), std::string("lpt9"), std::string("Com1"), std::string(65, 'x'),
        std::string("a.b"), std::string(""), std::string("é")})
    EXPECT_FALSE(ValidStickyId(id)) << id;
}

TEST(StickyCard, CheckpointNeedsTheCardOfItsFile) {
  auto text = StickySyncCheckpoint("abc", R"({"id":"abc","color":"blue","text":"hi","x":1,"y":2,
                                             "unknown":true})");
  ASSERT_TRUE(text.has_value()) << text.error().message();
  // The JSON record starts from zero values: col and row 0 are a placement.
  EXPECT_EQ(*text, "---\ncolor: blue\nx: 1\n\"y\": 2\ncol: 0\nrow: 0\nseq: 0\n---\n\nhi\n");

  struct {
    const char* id;
    const char* json;
  } refused[] = {
      {"abc", R"({"id":"ABC"})"},           // differs in case only
      {"abc", R"({"id":"abd"})"},           // another card
      {"con", R"({"id":"con"})"},           // not a valid id
      {"abc", R"({"id":"abc","y":1.5})"},   // wrong type
      {"abc", R"({"id":"abc"} trailing)"},  // not one JSON value
      {"abc", R"(["abc"])"},                // not a record
  };
  for (const auto& r : refused) {
    auto got = StickySyncCheckpoint(r.id, r.json);
    ASSERT_FALSE(got.has_value()) << r.json;
    EXPECT_TRUE(Is(got.error(), coordination::kErrSyncEditorCheckpointRequired)) << r.json;
  }
}

}  // namespace
}  // namespace tolv::service
