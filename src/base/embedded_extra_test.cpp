#include <gtest/gtest.h>

#include "base/embedded_fs.h"

namespace tolv {
const EmbeddedTree& EmbeddedTree_extratree();
const EmbeddedTree& EmbeddedTree_testtree();

namespace {

TEST(EmbeddedTree, PlacesExtraFilesAndLetsThemReplaceTreeFiles) {
  const EmbeddedTree& t = EmbeddedTree_extratree();
  EXPECT_EQ(t.size(), EmbeddedTree_testtree().size() + 1);
  ASSERT_TRUE(t.Read(".tolv/tolv.db"));
  EXPECT_EQ(*t.Read(".tolv/tolv.db"), "built at build time\n");
  EXPECT_EQ(*t.Read("a.txt"), "built at build time\n");
  EXPECT_TRUE(t.IsDir(".tolv"));
  EXPECT_EQ(*t.Read("sub/b.txt"), *EmbeddedTree_testtree().Read("sub/b.txt"));
}

}  // namespace
}  // namespace tolv
