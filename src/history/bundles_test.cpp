// History bundles against a real vault: preview and restore of attachment links, the restored
// attachment copies, and the conflict-copy restore with its freeze, editor wait and checks.
#include "history/bundles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/hash.h"
#include "coordination/editor_errors.h"
#include "coordination/editor_registry.h"
#include "coordination/sync_freeze.h"
#include "history/store.h"
#include "history/versions_test_fixture.h"
#include "models/documents.h"
#include "service/vault_switch.h"
#include "tests/support/threads.h"

namespace tolv::history {
namespace {

using testing::ReadFile;
using testing::WriteFile;

constexpr const char* kDoc = "personal/post/a.md";
constexpr const char* kImage = "personal/attachments/2024/a.png";
const std::string kView(64, 'a');

// Adds one prepared document and one image to the versions fixture, so that the tests can compare
// exact link texts before and after a restore.
class BundlesTest : public VersionsTest {
 protected:
  // A version of kDoc whose body links to kImage twice, and the entry holding it.
  std::string SnapshotWithImage() {
    WriteFile(Full(kImage), "PNG bytes");
    EXPECT_TRUE(Save(kDoc, body_));
    // Saving other content turns the first body into a version; without this second save there
    // would be no entry to return.
    EXPECT_TRUE(Save(kDoc, "later"));
    VersionIndex index = Index(kDoc);
    EXPECT_EQ(index.versions.size(), 1u);
    return index.versions.empty() ? "" : index.versions[0].bundle;
  }
  // The address as written in a link, which leaves out "personal"; the tests put that in front to
  // get the path on disk.
  std::string Restored() const {
    return "/attachments/restored/" + base::Sha256Hex("PNG bytes") + ".png";
  }

  // Covers three forms: a relative link, an absolute one in angle brackets with a fragment, and a
  // web address that has to come through unchanged although it also ends in a.png.
  const std::string body_ =
      "![p](../attachments/2024/a.png) [abs](</attachments/2024/a.png#top>) "
      "[web](https://example.org/a.png)";
};

// Both links to the image must lead to the same route, with the brackets and "#top" kept around
// the new address.
TEST_F(BundlesTest, PreviewPointsAttachmentsAtTheHistoryRoute) {
  std::string id = SnapshotWithImage();
  // The slashes of the path are escaped as %2F because it travels as a query value.
  const std::string route =
      "/api/local-history/asset?id=" + id + "&path=personal%2Fattachments%2F2024%2Fa.png";
  const std::string want =
      "![p](" + route + ") [abs](<" + route + "#top>) [web](https://example.org/a.png)";
  auto preview = LocalBundleContent("doc", kDoc, id);
  ASSERT_TRUE(preview) << preview.error().message();
  EXPECT_EQ(*preview, want);
  // Reading the version through GetVersion has to give the same rewritten text as the bundle
  // preview.
  EXPECT_EQ(*GetVersion("doc", kDoc, Index(kDoc).versions[0].id), want);
  // Guards the rule that a preview has no side effects: the folder for restored copies must not
  // even be created.
  EXPECT_FALSE(std::filesystem::exists(Full("personal/attachments/restored")));

  // A valid id is not enough: asked for under b.md, the entry that belongs to a.md is refused.
  auto other = LocalBundleContent("doc", "personal/post/b.md", id);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "history belongs to another file");
}

// Follows one entry through a first restore, a repeated one that finds its copy in place, and one
// blocked by foreign bytes.
TEST_F(BundlesTest, RestoreWritesAttachmentCopiesNamedByTheirHash) {
  std::string id = SnapshotWithImage();
  std::filesystem::remove(Full(kImage));  // restored whether or not the original is still there
  ASSERT_TRUE(RestoreLocalBundle("doc", kDoc, id));
  const std::string want =
      "![p](" + Restored() + ") [abs](<" + Restored() + "#top>) [web](https://example.org/a.png)";
  EXPECT_EQ(ReadFile(Full(kDoc)), want);
  // Restored() begins with "/attachments", so this gives personal/attachments/restored/ followed
  // by the hash and ".png".
  const std::string copy = Full("personal" + Restored());
  EXPECT_EQ(ReadFile(copy), "PNG bytes");
  struct stat st{};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  // The copy is readable and writable by its owner only, as PlaceRestoredAsset creates it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The content before the restore was kept, and the entry is unpinned again.
  VersionIndex index = Index(kDoc);
  // Two versions: the body with the image from the setup, and "later", which the restore
  // snapshotted before overwriting it.
  ASSERT_EQ(index.versions.size(), 2u);
  EXPECT_EQ(index.versions[1].hash, service::HashContent("later"));
  auto read = Read(dir_.path(), id);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->entry.pinned);

  // Restoring again reuses the copy; other bytes at its place stop the restore.
  ASSERT_TRUE(Save(kDoc, "edited"));
  ASSERT_TRUE(RestoreVersion("doc", kDoc, index.versions[0].id));
  EXPECT_EQ(ReadFile(Full(kDoc)), want);
  // Changes the bytes but not the name, so the file no longer matches the hash it is named by.
  WriteFile(copy, "other bytes");
  ASSERT_TRUE(Save(kDoc, "edited again"));
  auto occupied = RestoreLocalBundle("doc", kDoc, id);
  ASSERT_FALSE(occupied);
  EXPECT_EQ(occupied.error().message(), "restored asset path is occupied");
  // The restore fails while building the content, before SaveItem, so the document keeps its last
  // saved text.
  EXPECT_EQ(ReadFile(Full(kDoc)), "edited again");
}

// The refusal depends on the entry's reason alone; the item and the id given here do match.
TEST_F(BundlesTest, ConflictCopiesAreRestoredOnlyThroughTheirOwnOperation) {
  WriteFile(Full(kDoc), "current");
  auto id = Capture(dir_.path(), kDoc, "local copy", "sync-conflict-copy", {});
  ASSERT_TRUE(id);
  auto refused = RestoreLocalBundle("doc", kDoc, *id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "请先确认是否用本机副本覆盖云端");
  EXPECT_EQ(ReadFile(Full(kDoc)), "current");
}

// A document with a conflict copy held by sync, and an editor view open on it.
class ConflictCopyTest : public BundlesTest {
 protected:
  // The file holds the cloud side and the entry the local side. hash_ is the hash of the file as
  // it stands, which a restore must be given to go ahead.
  void SetUp() override {
    BundlesTest::SetUp();
    WriteFile(Full(kDoc), "cloud version");
    auto id = Capture(dir_.path(), kDoc, "local copy", "sync-conflict-copy", {});
    ASSERT_TRUE(id);
    id_ = *id;
    hash_ = service::HashContent("cloud version");
  }
  // Polling with no open paths tells the registry that this view shows nothing any more, so later
  // tests do not wait for it.
  void TearDown() override {
    (void)coordination::PollSyncEditors(dir_.path(), kView, {}, {});  // closes the view
    BundlesTest::TearDown();
  }
  // Registers the view with the document open; from then on a restore has to wait for this view's
  // buffer.
  void OpenEditor() { ASSERT_TRUE(coordination::PollSyncEditors(dir_.path(), kView, {full_}, {})); }
  // The editor's side: waits to be asked for its buffer under a freeze, then hands it in.
  std::thread HandInWhenAsked(std::string content, bool dirty) {
    return std::thread([this, content = std::move(content), dirty] {
      // Up to 500 tries 10 ms apart, about five seconds, which is well inside the ten that the
      // restore waits. If no request comes the thread just ends, and the test fails on the
      // restore's result.
      for (int i = 0; i < 500; ++i) {
        auto asked = coordination::PollSyncEditors(dir_.path(), kView, {full_}, {});
        // The request is recognised by its token, which the snapshot must carry back to count for
        // this freeze.
        if (asked && !asked->empty() && !(*asked)[0].token.empty()) {
          coordination::SyncEditorSnapshot s;
          s.path = full_;
          s.token = (*asked)[0].token;
          s.content = content;
          s.dirty = dirty;
          (void)coordination::PollSyncEditors(dir_.path(), kView, {full_}, {s});
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  Status Restore(const std::string& hash) {
    return RestoreConflictCopy(Context::Background(), "doc", kDoc, id_, hash);
  }

  const std::string full_ = Full(kDoc);
  std::string id_, hash_;
};

// No editor is open in this test, so the refusals come from the checks on the request and the
// file, not from the wait.
TEST_F(ConflictCopyTest, StaleRequestsAreRefusedAndChangeNothing) {
  auto edit = Capture(dir_.path(), kDoc, "an edit", "edit", {});
  ASSERT_TRUE(edit);
  struct Case {
    std::string id;
    std::string hash;
    std::string want;
  };
  // The first hash has 63 characters and fails the length check. The second id is an ordinary
  // edit, not a conflict copy. The third hash is well formed but belongs to other content, so it
  // gets as far as the comparison with the file.
  const Case cases[] = {
      {id_, hash_.substr(1), "本机副本或当前内容已变化，请重新查看"},
      {*edit, hash_, "本机副本或当前内容已变化，请重新查看"},
      {id_, service::HashContent("what the list showed"), "当前内容已变化，请重新查看"},
  };
  for (const auto& c : cases) {
    Status st = RestoreConflictCopy(Context::Background(), "doc", kDoc, c.id, c.hash);
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().message(), c.want);
    EXPECT_EQ(ReadFile(full_), "cloud version");
    EXPECT_TRUE(coordination::SyncWriteAllowed(full_)) << "the freeze is released";
  }
  // Here id and hash are both right and only the path differs, which is refused like a stale
  // request.
  auto other = RestoreConflictCopy(Context::Background(), "doc", "personal/post/b.md", id_, hash_);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "本机副本或当前内容已变化，请重新查看");

  // While a vault switch holds its lock (on this thread; the restore runs on another).
  std::unique_lock switching(service::VaultSwitchMu());
  Status st = Ok();
  // The join makes the result safe to read below, and the switch lock stays held for the whole
  // restore.
  std::thread([&] { st = Restore(hash_); }).join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "仓库已切换，请重新查看");
}

// With no view open the wait ends on its first try, so the cancelled context is noticed only by
// the check just before the write, hence kErrCanceled and not the editor refusal.
TEST_F(ConflictCopyTest, AnEndedRequestWritesNothing) {
  Context ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();
  Status st = RestoreConflictCopy(ctx, "doc", kDoc, id_, hash_);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), base::kErrCanceled)) << st.error().message();
  EXPECT_EQ(ReadFile(full_), "cloud version");
  EXPECT_TRUE(coordination::SyncWriteAllowed(full_)) << "the freeze is released";
}

// The editor does answer in time, but with a dirty buffer, so the restore stops before it takes a
// lock or a snapshot.
TEST_F(ConflictCopyTest, UnsavedEditsInAnOpenEditorStopTheRestore) {
  OpenEditor();
  // Has to start before Restore, which blocks this thread while it waits for the hand-in.
  std::thread editor = HandInWhenAsked("typing", true);
  Status st = Restore(hash_);
  editor.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "文档还有未保存的编辑，请保存后重试");
  EXPECT_EQ(ReadFile(full_), "cloud version");
}

// The view is open but nobody answers for it, so this test really takes about ten seconds.
TEST_F(ConflictCopyTest, AnEditorThatNeverHandsInFailsAfterTenSeconds) {
  OpenEditor();
  auto start = std::chrono::steady_clock::now();
  Status st = Restore(hash_);
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "编辑窗口尚未就绪，请保存并关闭其他编辑窗口后重试");
  // The lower bound shows that the restore did not give up early; the upper one that it stops soon
  // after its deadline.
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(15));  // ticks of 100 ms, on a busy machine
  EXPECT_EQ(ReadFile(full_), "cloud version");
}

TEST_F(ConflictCopyTest, SuccessWritesTheCopyAndAppliesTheFreeze) {
  OpenEditor();
  // Hands in the same text as on disk and marks it clean, which lets the restore go on.
  std::thread editor = HandInWhenAsked("cloud version", false);
  Status st = Restore(hash_);
  editor.join();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(ReadFile(full_), "local copy");
  // The open editor is told to reload: the freeze stands, applied, until it acknowledges.
  EXPECT_TRUE(Is(coordination::SyncWriteAllowed(full_).error(),
                 coordination::kErrSyncEditorCheckpointRequired));
  // The view's next poll is where it learns of the reload: one request, marked applied.
  auto asked = coordination::PollSyncEditors(dir_.path(), kView, {full_}, {});
  ASSERT_TRUE(asked);
  ASSERT_EQ(asked->size(), 1u);
  EXPECT_TRUE((*asked)[0].applied);
  // The content it replaced is a version; the copy stays; the document is indexed.
  VersionIndex index = Index(kDoc);
  // The conflict copy itself is not listed as a version, so only the replaced cloud content is.
  ASSERT_EQ(index.versions.size(), 1u);
  EXPECT_EQ(index.versions[0].hash, hash_);
  EXPECT_TRUE(Read(dir_.path(), id_));
  // The index row must carry the hash of the new text, which shows that indexing ran after the
  // write.
  auto row = models::FindDocByPath(models::CurrentDB(), kDoc);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->content_hash, service::HashContent("local copy"));
}

// Uses the same operation on a card, without opening an editor, so no hand-in is needed.
TEST_F(ConflictCopyTest, StickyCardsAreWrittenButNotIndexed) {
  const std::string card = "personal/sticky/n1.md";
  WriteFile(Full(card), "card now");
  auto id = Capture(dir_.path(), card, "card local", "sync-conflict-copy", {});
  ASSERT_TRUE(id);
  ASSERT_TRUE(RestoreConflictCopy(Context::Background(), "doc", card, *id,
                                  service::HashContent("card now")));
  EXPECT_EQ(ReadFile(Full(card)), "card local");
  // The card is a Markdown file as well; only its place under personal/sticky/ keeps it out of the
  // index.
  EXPECT_FALSE(models::FindDocByPath(models::CurrentDB(), card));
  EXPECT_TRUE(coordination::SyncWriteAllowed(Full(card))) << "no view: the freeze ends at once";
}

}  // namespace
}  // namespace tolv::history
