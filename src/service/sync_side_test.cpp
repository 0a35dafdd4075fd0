// The local side of an unbound vault: moves, deletes and recycles under the sync path locks,
// refused while sync freezes a path, and never through symbolic links.
#include "service/sync_side.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "coordination/editor_registry.h"
#include "coordination/sync_freeze.h"
#include "service/dir_order.h"
#include "tests/support/temp_dir.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using tolv::testing::ReadFile;
using tolv::testing::TempDir;
using tolv::testing::WriteFile;
namespace fs = std::filesystem;

// Dereferences the parse result unchecked, so pass only paths that are valid relative paths.
vault::RelPath R(const char* rel) { return *vault::RelPath::Parse(rel); }

// Gives each test a fresh temporary vault. The vault is process-wide state, so TearDown clears it,
// and this happens before dir_ is destroyed.
class LocalSide : public ::testing::Test {
 protected:
  void SetUp() override { vault::SetupVault(dir_.path()); }
  void TearDown() override { vault::ClearVault(); }
  std::string Full(const std::string& rel) { return dir_.path() + "/" + rel; }
  TempDir dir_;
};

// Runs one vault through a plain move, an occupied target, a change of case, linked folders and a
// frozen target. The steps build on each other: c.md from the first move is the source of several
// later ones.
TEST_F(LocalSide, MoveRenamesRefusesOverwriteAndFrozenPaths) {
  auto side = Sync().Get();
  auto ctx = Context::Background();
  WriteFile(Full("personal/post/a.md"), "a");
  WriteFile(Full("personal/post/b.md"), "b");
  ASSERT_TRUE(
      side->move_local_path(ctx, dir_.path(), R("personal/post/a.md"), R("personal/post/c.md")));
  EXPECT_EQ(ReadFile(Full("personal/post/c.md")), "a");
  EXPECT_FALSE(fs::exists(Full("personal/post/a.md")));

  // The names differ by more than case, so the existing b.md makes this a collision.
  auto st =
      side->move_local_path(ctx, dir_.path(), R("personal/post/c.md"), R("personal/post/b.md"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), base::kErrExist));
  EXPECT_EQ(ReadFile(Full("personal/post/b.md")), "b");

  // Same file in another letter case (a hard link stands in for a case-folding disk).
  ASSERT_EQ(link(Full("personal/post/b.md").c_str(), Full("personal/post/B.md").c_str()), 0);
  // Both names share one inode, so SameFileOtherCase lets the move through although the target
  // exists.
  EXPECT_TRUE(
      side->move_local_path(ctx, dir_.path(), R("personal/post/b.md"), R("personal/post/B.md")));

  // A folder on the way that is a link is never entered, on either side.
  TempDir outside;
  WriteFile(outside.path() + "/o.md", "o");
  ASSERT_EQ(symlink(outside.path().c_str(), Full("personal/post/ln").c_str()), 0);
  // The link is on the source side here and on the target side in the next move.
  st = side->move_local_path(ctx, dir_.path(), R("personal/post/ln/o.md"), R("personal/post/o.md"));
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrnoOf(st.error()), ELOOP);
  // The lookup of ln/c.md finds no file, so the collision check stays silent and ELOOP comes from
  // the rename itself.
  st = side->move_local_path(ctx, dir_.path(), R("personal/post/c.md"), R("personal/post/ln/c.md"));
  ASSERT_FALSE(st);
  EXPECT_EQ(ErrnoOf(st.error()), ELOOP);
  // The outside folder must be unchanged: its file is still there and nothing was moved in.
  EXPECT_EQ(ReadFile(outside.path() + "/o.md"), "o");
  EXPECT_FALSE(fs::exists(outside.path() + "/c.md"));
  EXPECT_TRUE(fs::exists(Full("personal/post/c.md")));

  // Only the target is frozen, so the refusal shows that the new path is checked as well as the
  // old one.
  ASSERT_TRUE(coordination::FreezeSyncEditors(Full("personal/post/d.md"), "tok"));
  st = side->move_local_path(ctx, dir_.path(), R("personal/post/c.md"), R("personal/post/d.md"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), coordination::kErrSyncEditorCheckpointRequired));
  EXPECT_TRUE(fs::exists(Full("personal/post/c.md")));
  // Released with the token that froze it, so the freeze does not outlast the test.
  coordination::ReleaseSyncFreeze(Full("personal/post/d.md"), "tok");
}

// Follows the order file through a refused and a successful removal, then recycles a document and
// a folder. The .trash folder made by the document step is used again by the folder step.
TEST_F(LocalSide, SidecarRemovalAndRecycles) {
  std::string order = Full("personal/post/.tolvorder.json");
  const auto order_rel = R("personal/post/.tolvorder.json");
  WriteFile(order, "[\"a\"]\n");
  ASSERT_TRUE(coordination::FreezeSyncEditors(order, "tok"));
  auto st = RemoveSyncSidecar(dir_.path(), order_rel);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), coordination::kErrSyncEditorCheckpointRequired));
  EXPECT_TRUE(fs::exists(order));
  // Neither an empty nor a non-empty order may touch the frozen file, which the unchanged bytes
  // confirm.
  EXPECT_FALSE(WriteDirOrderFile(R("personal/post"), {}));
  EXPECT_FALSE(WriteDirOrderFile(R("personal/post"), {"b"}));
  EXPECT_EQ(ReadFile(order), "[\"a\"]\n");
  coordination::ReleaseSyncFreeze(order, "tok");
  ASSERT_TRUE(RemoveSyncSidecar(dir_.path(), order_rel));
  // The first removal deleted the file, so the second reaches the unlink and reports that it is
  // missing.
  EXPECT_TRUE(Is(RemoveSyncSidecar(dir_.path(), order_rel).error(), base::kErrNotExist));

  // A document recycle runs its step under the lock with a confined root.
  WriteFile(Full("personal/post/doc.md"), "d");
  auto side = Sync().Get();
  bool ran = false;
  ASSERT_TRUE(side->recycle_local_document(
      dir_.path(), R("personal/post/doc.md"), R(".trash/1_doc.md"),
      [&](const platform::ConfinedDir& root) -> Status {
        ran = true;
        // The step creates .trash itself, because recycle_local_document only checks paths and
        // runs the callback.
        TOLV_CHECK(base::ConfinedStatus(root.MkdirAll(".trash", 0755), "mkdir", root, ".trash"));
        return base::ConfinedStatus(root.Rename("personal/post/doc.md", ".trash/1_doc.md"),
                                    "rename", root, "personal/post/doc.md");
      }));
  // Shows that success came from running the step and not from returning early.
  EXPECT_TRUE(ran);
  EXPECT_EQ(ReadFile(Full(".trash/1_doc.md")), "d");
  // Passed to the calls that must be refused; running it fails the test even if the returned
  // status looks right.
  auto never = [&](const platform::ConfinedDir&) -> Status {
    ADD_FAILURE() << "step must not run";
    return Ok();
  };
  // doc.md has already been moved away, but the trash path is tested before the source, so the
  // error concerns the target.
  st =
      side->recycle_local_document(dir_.path(), R("personal/post/doc.md"), R("elsewhere/x"), never);
  EXPECT_TRUE(Is(st.error(), kErrSyncNewDirectoryRequired));

  // Parents that are symbolic links are refused, for documents and for folders.
  TempDir outside;
  WriteFile(outside.path() + "/in.md", "outside");
  ASSERT_EQ(symlink(outside.path().c_str(), Full("personal/post/ln").c_str()), 0);
  // Here the link is the document's parent folder; in the folder call below it is the folder being
  // recycled.
  EXPECT_FALSE(side->recycle_local_document(dir_.path(), R("personal/post/ln/in.md"),
                                            R(".trash/2_in.md"), never));
  EXPECT_FALSE(side->recycle_local_folder(dir_.path(), R("personal/post/ln"),
                                          R(".trash/directory-x"), never));
  // The trash folder itself is not a valid target, and neither is a path two levels down, as the
  // next check shows.
  EXPECT_TRUE(
      Is(side->recycle_local_folder(dir_.path(), R("personal/post"), R(".trash"), never).error(),
         kErrSyncStorageUnavailable));
  EXPECT_TRUE(Is(
      side->recycle_local_folder(dir_.path(), R("personal/post"), R(".trash/a/b"), never).error(),
      kErrSyncStorageUnavailable));
  EXPECT_EQ(ReadFile(outside.path() + "/in.md"), "outside");

  fs::create_directories(Full("personal/post/folder"));
  ASSERT_TRUE(side->prepare_local_folder_recycle(dir_.path(), R("personal/post/folder")));
  // The dereference reads the bool inside the Result, so this expects a successful answer of
  // false, not an error.
  EXPECT_FALSE(*side->local_folder_recycle_pending(dir_.path(), R("personal/post/folder")));
  ASSERT_TRUE(side->recycle_local_folder(
      dir_.path(), R("personal/post/folder"), R(".trash/directory-a"),
      [&](const platform::ConfinedDir& root) {
        return base::ConfinedStatus(root.Rename("personal/post/folder", ".trash/directory-a"),
                                    "rename", root, "personal/post/folder");
      }));
  EXPECT_TRUE(fs::is_directory(Full(".trash/directory-a")));
  EXPECT_TRUE(side->cached_entries(dir_.path()).empty());
  // A missing file gives false and no error, because the unbound side has nothing to download.
  EXPECT_FALSE(*side->ensure_document_context(Context::Background(), Full("personal/post/no.md")));
}

}  // namespace
}  // namespace tolv::service
