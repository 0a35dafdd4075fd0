#include <gtest/gtest.h>

#include "base/embedded_fs.h"

namespace tolv::base {
const EmbeddedTree& EmbeddedTreeExtratree();
const EmbeddedTree& EmbeddedTreeTesttree();

namespace {

TEST(EmbeddedTree, PlacesExtraFilesAndLetsThemReplaceTreeFiles) {
  const EmbeddedTree& t = EmbeddedTreeExtratree();
  EXPECT_EQ(t.size(), EmbeddedTreeTesttree().size() + 1);
  ASSERT_TRUE(t.Read(".tolv/tolv.db"));
  EXPECT_EQ(*t.Read(".tolv/tolv.db"), "built at build time\n");
  EXPECT_EQ(*t.Read("a.txt"), "built at build time\n");
  EXPECT_TRUE(t.IsDir(".tolv"));
  EXPECT_EQ(*t.Read("sub/b.txt"), *EmbeddedTreeTesttree().Read("sub/b.txt"));
}

}  // namespace
}  // namespace tolv::base
