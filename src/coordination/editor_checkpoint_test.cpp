/*
 * Exercises the snapshot's JSON form and the checkpoint files against real temporary folders. The
 * tests write through PersistEditorCheckpoint or plant files by hand, then observe the result
 * through the read and discard calls and by listing the folder. Planted files cover what the
 * writer would not produce, such as near-miss names, a name that disagrees with its content, and
 * links.
 */
#include "coordination/editor_checkpoint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/hash.h"
#include "base/json_util.h"
#include "coordination/editor_registry.h"
#include "tests/support/temp_dir.h"

namespace tolv::coordination {
namespace {

namespace fs = std::filesystem;

// Sets the four fields the tests vary and leaves the others at their defaults.
SyncEditorSnapshot Snap(const std::string& path, const std::string& token,
                        const std::string& content, bool dirty) {
  SyncEditorSnapshot s;
  s.path = path;
  s.token = token;
  s.content = content;
  s.dirty = dirty;
  return s;
}

// Pins the exact text, since both the key order and the omission of empty optional fields are part
// of the format. The full form must also decode to an equal snapshot.
TEST(SyncEditorSnapshot, JsonKeysInOrderAndEmptyOptionalsLeftOut) {
  SyncEditorSnapshot s = Snap("/v/a.md", "T", "", false);
  EXPECT_EQ(base::DumpJsonCompact(SyncEditorSnapshotToJson(s)),
            R"({"dirty":false,"path":"/v/a.md","token":"T","content":"","applied":false})");
  s.conflict_copy_id = "c";
  s.format = "sticky";
  s.extra = "e";
  s.applied = true;
  std::string full = base::DumpJsonCompact(SyncEditorSnapshotToJson(s));
  EXPECT_EQ(full,
            R"({"dirty":false,"conflict_copy_id":"c","path":"/v/a.md","token":"T","content":"",)"
            R"("format":"sticky","extra":"e","applied":true})");
  EXPECT_EQ(*SyncEditorSnapshotFromJson(*base::ParseJson(full)), s);
  // Decoding is lenient about null, which reads as the empty string, and about unknown keys, but a
  // value of the wrong type or a top level that is no object fails.
  EXPECT_EQ(SyncEditorSnapshotFromJson(*base::ParseJson(R"({"path":null,"more":1})"))->path, "");
  EXPECT_FALSE(SyncEditorSnapshotFromJson(*base::ParseJson(R"({"dirty":"yes"})")));
  EXPECT_FALSE(SyncEditorSnapshotFromJson(*base::ParseJson("[]")));
}

TEST(EditorCheckpoint, OneFilePerViewAndPathReadAndDiscardByToken) {
  testing::TempDir tmp;
  const std::string root = tmp.path(), doc = root + "/personal/post/a.md";
  const std::string a(64, 'a'), b(64, 'b');
  // Three writes leave two files: the second has the same view and path as the first, hence the
  // same name, and replaces it.
  ASSERT_TRUE(PersistEditorCheckpoint(root, a, Snap(doc, "T", "first", true)));
  ASSERT_TRUE(PersistEditorCheckpoint(root, a, Snap(doc, "T", "mine", true)));  // replaces
  ASSERT_TRUE(PersistEditorCheckpoint(root, b, Snap(doc, "T", "clean", false)));
  const std::string dir = root + "/.sync-recovery/editors";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  ASSERT_EQ(names.size(), 2u);
  // The two names differ in the view part and agree in the rest, because both belong to one
  // document.
  EXPECT_NE(names[0].substr(0, 64), names[1].substr(0, 64));
  EXPECT_EQ(names[0].substr(64), names[1].substr(64));

  // Names that only look like checkpoints are skipped.
  const std::string suffix = "-" + base::Sha256Hex(doc) + ".json";
  const std::string body =
      base::DumpJsonCompact(SyncEditorSnapshotToJson(Snap(doc, "T", "x", true)));
  // The bodies are valid and dirty with the right token, so only the name filter can keep them
  // out: one view part is a character short, one a character long, and one name has an extra
  // ending.
  testing::WriteFile(dir + "/" + std::string(63, 'c') + suffix, body);
  testing::WriteFile(dir + "/" + std::string(65, 'c') + suffix, body);
  testing::WriteFile(dir + "/" + std::string(64, 'c') + suffix + ".tmp", body);
  // This name is well formed and is visited; only its token U sets it apart.
  testing::WriteFile(
      dir + "/" + std::string(64, 'd') + suffix,
      base::DumpJsonCompact(SyncEditorSnapshotToJson(Snap(doc, "U", "later", true))));

  auto [dirty, st] = ReadSyncEditorDirtyCheckpoints(root, doc, "T");
  ASSERT_TRUE(st);
  // One entry is left: view b is not dirty and view d has another token. The value "mine" also
  // shows that the second write won.
  EXPECT_EQ(dirty, (std::map<std::string, std::string>{{a, "mine"}}));
  EXPECT_TRUE(Is(ReadSyncEditorDirtyCheckpoints(root, doc, "").second.error(),
                 kErrSyncEditorCheckpointRequired));
  auto [none, none_st] = ReadSyncEditorDirtyCheckpoints(root, root + "/other.md", "T");
  EXPECT_TRUE(none_st);
  EXPECT_TRUE(none.empty());

  // Removes the files of views a and b, clean or dirty, since discarding looks at the token alone.
  // Of six files four stay, and the empty token matches nothing.
  ASSERT_TRUE(DiscardSyncEditorCheckpoints(root, doc, {"", "T"}));
  names.clear();
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names.size(), 4u) << "the two look-alikes, the .tmp and the U checkpoint stay";
  EXPECT_EQ(ReadSyncEditorDirtyCheckpoints(root, doc, "U").first.size(), 1u);
}

// A missing folder is success for both reading and discarding, whereas a file whose recorded path
// disagrees with its name makes both fail, even though its token matches.
TEST(EditorCheckpoint, MissingFolderIsEmptyAndForeignPathIsRefused) {
  testing::TempDir tmp;
  const std::string root = tmp.path(), doc = root + "/a.md";
  auto [m, st] = ReadSyncEditorDirtyCheckpoints(root, doc, "T");
  EXPECT_TRUE(st);
  EXPECT_TRUE(m.empty());
  EXPECT_TRUE(DiscardSyncEditorCheckpoints(root, doc, {"T"}));
  // A file named for `doc` that records another path.
  testing::WriteFile(
      root + "/.sync-recovery/editors/" + std::string(64, 'a') + "-" + base::Sha256Hex(doc) +
          ".json",
      base::DumpJsonCompact(SyncEditorSnapshotToJson(Snap(root + "/b.md", "T", "", 1))));
  EXPECT_TRUE(Is(ReadSyncEditorDirtyCheckpoints(root, doc, "T").second.error(),
                 kErrSyncEditorCheckpointRequired));
  EXPECT_TRUE(
      Is(DiscardSyncEditorCheckpoints(root, doc, {"T"}).error(), kErrSyncEditorCheckpointRequired));
}

TEST(EditorCheckpoint, LinkLeadingOutsideTheRootIsRefused) {
  testing::TempDir tmp;
  const std::string root = tmp.Join("vault"), outside = tmp.Join("outside"), doc = root + "/a.md";
  fs::create_directories(root);
  fs::create_directories(outside + "/editors");
  const std::string body =
      base::DumpJsonCompact(SyncEditorSnapshotToJson(Snap(doc, "T", "x", true)));
  // The planted file has a valid name and body, so a walk that followed the link would return it
  // and a discard would delete it.
  const std::string planted =
      outside + "/editors/" + std::string(64, 'a') + "-" + base::Sha256Hex(doc) + ".json";
  testing::WriteFile(planted, body);
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/.sync-recovery").c_str()), 0);

  EXPECT_FALSE(PersistEditorCheckpoint(root, std::string(64, 'b'), Snap(doc, "T", "y", true)));
  EXPECT_FALSE(ReadSyncEditorDirtyCheckpoints(root, doc, "T").second);
  EXPECT_FALSE(DiscardSyncEditorCheckpoints(root, doc, {"T"}));
  // The file still exists and is still alone, so neither the discard nor the write reached through
  // the link.
  EXPECT_TRUE(fs::exists(planted));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside + "/editors"), fs::directory_iterator{}),
            1);
}

// The link target is relative and stays beneath the root, so this shows that links are refused as
// such and not only when they lead outside.
TEST(EditorCheckpoint, NoLinkIsFollowedEvenOneStayingInside) {
  testing::TempDir tmp;
  const std::string root = tmp.Join("vault"), doc = root + "/a.md";
  fs::create_directories(root + "/real/editors");
  ASSERT_EQ(::symlink("real", (root + "/.sync-recovery").c_str()), 0);

  EXPECT_FALSE(PersistEditorCheckpoint(root, std::string(64, 'b'), Snap(doc, "T", "y", true)));
  EXPECT_FALSE(ReadSyncEditorDirtyCheckpoints(root, doc, "T").second);
  // The failed write must leave nothing behind in the link's target.
  EXPECT_TRUE(fs::is_empty(root + "/real/editors"));
}

}  // namespace
}  // namespace tolv::coordination
