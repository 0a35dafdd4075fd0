// The store's operations on committed entries: read, asset bytes, holds, moves, pins, removal,
// pruning and discarding staging folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/hash.h"
#include "history/errors.h"
#include "history/history_test_fixture.h"

namespace tolv::history {
namespace {

namespace fs = std::filesystem;

using HistoryOpsTest = HistoryTest;

// ReadEntry tests the form of the ID before it touches the disk, so "abc" fails there. The second
// ID is well formed and gets as far as opening its manifest, where the missing file becomes the
// not-found error.
TEST_F(HistoryOpsTest, ReadChecksTheIdentifierAndFindsNothingForAMissingEntry) {
  auto short_id = Read(root(), "abc");
  ASSERT_FALSE(short_id);
  EXPECT_EQ(short_id.error().message(), "invalid history ID");
  auto missing = Read(root(), "0123456789abcdef0123456789abcdef");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), base::kErrNotExist)) << missing.error().message();
}

TEST_F(HistoryOpsTest, ReadRefusesAManifestOfAnotherIdOrName) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  Entry e;
  e.id = "ffffffffffffffffffffffffffffffff";
  e.name = "a.md";
  // The hash matters only to the last Read: ReadEntry compares the manifest's ID with the folder
  // name and checks the item name before it reads and hashes the body.
  e.hash = base::Sha256Hex("");
  WriteEntryByHand(id, EncodeEntry(e));
  EXPECT_TRUE(Is(Read(root(), id).error(), kErrInvalidEntry));
  e.id = id;
  e.name = "a/../b.md";
  WriteEntryByHand(id, EncodeEntry(e));
  EXPECT_TRUE(Is(Read(root(), id).error(), kErrInvalidEntry));
  e.name = "a.md";
  WriteEntryByHand(id, EncodeEntry(e));
  // The same manifest is accepted once both fields are right, which shows that each refusal above
  // came from the one wrong field.
  EXPECT_TRUE(Read(root(), id));
}

TEST_F(HistoryOpsTest, BodyChangedOnDiskFailsEveryOperationThatReadsTheEntry) {
  std::string id = CaptureOk("a.md", "original", kReasonConflictCopy);
  Write(EntryDirPath(id) + "/body", "tampered");
  const std::string want = "history body checksum mismatch";
  EXPECT_EQ(Read(root(), id).error().message(), want);
  // The entry was captured without assets, yet the error is the checksum one and not not-found:
  // the body is checked before the asset is looked up.
  EXPECT_EQ(AssetBytes(root(), id, "x.png").error().message(), want);
  EXPECT_EQ(SetPinned(root(), id, true).error().message(), want);
  EXPECT_EQ(Remove(root(), id).error().message(), want);
  EXPECT_EQ(HoldConflictCopy(root(), id).error().message(), want);
  // Listing does not read bodies: the entry is still there for the trim.
  EXPECT_EQ(ListedIds(), std::vector<std::string>{id});
}

TEST_F(HistoryOpsTest, AssetBytesChecksTheCopy) {
  Write("personal/attachments/a.png", "AAAA");
  Write("personal/attachments/b.png", "BB");
  std::string id = CaptureOk("a.md", "x", kReasonEdit,
                             {"personal/attachments/a.png", "personal/attachments/b.png"});
  // The attachment itself may change or vanish later: the copy is what is served.
  fs::remove(Abs("personal/attachments/b.png"));
  // This is the entry's second asset, so its bytes come from a copy other than the one overwritten
  // further down.
  auto b = AssetBytes(root(), id, "personal/attachments/b.png");
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, "BB");

  auto absent = AssetBytes(root(), id, "personal/attachments/c.png");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(Is(absent.error(), base::kErrNotExist));

  struct Case {
    const char* what;
    std::string copy;
  };
  // The captured copy is the 4 bytes "AAAA". "AAAB" also has 4, so only the hash can tell it
  // apart, while "AAA" already differs in size.
  for (const Case& c : {Case{"same length", "AAAB"}, Case{"shorter", "AAA"}}) {
    // Copies are stored under their position in the asset list, so 0 is the copy of a.png.
    Write(EntryDirPath(id) + "/assets/0", c.copy);
    auto bad = AssetBytes(root(), id, "personal/attachments/a.png");
    ASSERT_FALSE(bad) << c.what;
    EXPECT_EQ(bad.error().message(), "history asset checksum mismatch") << c.what;
  }
}

TEST_F(HistoryOpsTest, HoldsAreCountedAndOnlyForConflictCopies) {
  std::string edit = CaptureOk("a.md", "e");
  auto wrong = HoldConflictCopy(root(), edit);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "invalid conflict copy");

  std::string copy = CaptureOk("a.md", "mine", kReasonConflictCopy);
  // Holds are counted per root string and ID: the two calls take the count from 0 to 2. The first
  // release brings it to 1 and its repeat changes nothing, so the capture below is still refused.
  // The second release brings it to 0, which drops the key.
  auto r1 = HoldConflictCopy(root(), copy);
  auto r2 = HoldConflictCopy(root(), copy);
  ASSERT_TRUE(r1 && r2);
  (*r1)();
  (*r1)();  // a release run twice takes back its own hold only
  EXPECT_TRUE(
      Is(Capture(root(), "a.md", "new", kReasonConflictCopy, {}).error(), kErrConflictCopyInUse));
  (*r2)();
  EXPECT_TRUE(Capture(root(), "a.md", "new", kReasonConflictCopy, {}));

  // A hold is per vault root as given: the same store under another root string is not held.
  std::string copy2 = CaptureOk("b.md", "mine", kReasonConflictCopy);
  auto r3 = HoldConflictCopy(root() + "/.", copy2);
  ASSERT_TRUE(r3);
  // The hold sits in a process-wide map and not in the entry, so it outlives the copy replaced
  // here. It still has to be released, or it would stay in the map for later tests.
  EXPECT_TRUE(Capture(root(), "b.md", "new", kReasonConflictCopy, {}));
  (*r3)();
}

TEST_F(HistoryOpsTest, MoveRenamesTheItemAndWhatLiesBelowIt) {
  std::string folder = CaptureOk("notes", "folder");
  std::string inside = CaptureOk("notes/a.md", "a");
  // This name begins with the text "notes" but does not lie below that folder, so a bare prefix
  // comparison would wrongly move it.
  std::string sibling = CaptureOk("notes2.md", "n2");
  std::string before_manifest = ReadRaw(EntryDirPath(inside) + "/entry.json");
  ASSERT_TRUE(Move(root(), "notes", "archive/notes"));

  auto listing = List(root());
  ASSERT_TRUE(listing);
  std::map<std::string, Entry> by_id;
  for (const Entry& e : listing->entries) by_id[e.id] = e;
  // Indexing the map with an absent ID yields a default Entry, so a lost entry shows up as a
  // failed name comparison.
  EXPECT_EQ(by_id[folder].name, "archive/notes");
  EXPECT_EQ(by_id[folder].source_name, "notes");
  EXPECT_EQ(by_id[inside].name, "archive/notes/a.md");
  EXPECT_EQ(by_id[inside].source_name, "notes/a.md");
  EXPECT_EQ(by_id[sibling].name, "notes2.md");
  EXPECT_EQ(by_id[sibling].source_name, "");
  // The rewritten manifest counts its own new length.
  std::string after_manifest = ReadRaw(EntryDirPath(inside) + "/entry.json");
  EXPECT_NE(after_manifest, before_manifest);
  // The 1 is the one-byte body "a". There are no assets, so the rest is the manifest text, whose
  // length WriteEntry settles by encoding again until `bytes` agrees with it.
  EXPECT_EQ(by_id[inside].bytes, static_cast<int64_t>(1 + after_manifest.size()));

  // A later move keeps the first source name.
  ASSERT_TRUE(Move(root(), "archive/notes/a.md", "b.md"));
  auto moved = Read(root(), inside);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->entry.name, "b.md");
  EXPECT_EQ(moved->entry.source_name, "notes/a.md");

  for (auto [from, to] : {std::pair{"", "a"}, {"a", "../b"}, {"a/", "b"}}) {
    auto st = Move(root(), from, to);
    ASSERT_FALSE(st) << from << " -> " << to;
    EXPECT_EQ(st.error().message(), "invalid history path");
  }
}

TEST_F(HistoryOpsTest, PinningProtectsFromRemovalAndConflictCopiesAlwaysAre) {
  std::string id = CaptureOk("a.md", "x");
  ASSERT_TRUE(SetPinned(root(), id, true));
  auto refused = Remove(root(), id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "history is required for recovery");
  auto pinned = Read(root(), id);
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(pinned->entry.pinned);
  EXPECT_EQ(pinned->entry.bytes,
            static_cast<int64_t>(1 + ReadRaw(EntryDirPath(id) + "/entry.json").size()));
  // Release only clears the pin; the entry stays until the Remove that follows.
  ASSERT_TRUE(Release(root(), id));
  ASSERT_TRUE(Remove(root(), id));
  EXPECT_FALSE(Exists(EntryDirPath(id)));
  EXPECT_TRUE(Is(SetPinned(root(), id, true).error(), base::kErrNotExist));

  std::string copy = CaptureOk("a.md", "mine", kReasonConflictCopy);
  // Nothing pinned this copy: its reason alone makes Remove refuse it.
  EXPECT_TRUE(Is(Remove(root(), copy).error(), kErrRequiredForRecovery));
  // The unary plus turns each lambda into a plain function pointer; without it the two would have
  // different types and could not share one list.
  for (auto op : {+[](const std::string& r, std::string_view i) { return Remove(r, i); },
                  +[](const std::string& r, std::string_view i) { return Release(r, i); }}) {
    EXPECT_TRUE(Is(op(root(), "xyz").error(), kErrInvalidId));
  }
}

TEST_F(HistoryOpsTest, PinsAndMovesTakeEffectOnTheNextTrim) {
  // One entry per item; the byte and day limits are too wide to matter here.
  SetPolicy({1 << 30, 30, 1});
  std::string first = CaptureOk("a.md", "1");
  std::string moved = CaptureOk("m.md", "m");
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{first, moved}));
  ASSERT_TRUE(SetPinned(root(), first, true));
  // From here a.md has two entries against a quota of one, and nothing is deleted until the next
  // capture trims. WriteEntry has already updated the cached trim facts, so that trim sees both
  // the pin and the new name.
  ASSERT_TRUE(Move(root(), "m.md", "a.md"));
  // The pinned entry fills a.md's quota, so the moved one goes; the pinned one stays.
  std::string second = CaptureOk("a.md", "2");
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{first, second}));
  auto listing = List(root());
  ASSERT_TRUE(listing);
  // The listing is oldest first, so index 0 is `first`.
  EXPECT_TRUE(listing->entries[0].pinned);
}

TEST_F(HistoryOpsTest, PruneAppliesALoweredPolicy) {
  CaptureOk("a.md", "1");
  CaptureOk("a.md", "2");
  std::string newest_a = CaptureOk("a.md", "3");
  // The cloud-install reason pins the entry. It is the oldest of b.md's three, so without the pin
  // a quota of one would keep the newest instead.
  std::string pinned_b = CaptureOk("b.md", "p", kReasonCloudInstall);
  CaptureOk("b.md", "1");
  CaptureOk("b.md", "2");
  EXPECT_EQ(ListedIds().size(), 6u);
  SetPolicy({1 << 30, 30, 1});
  // No capture follows the lowered policy, so the trim from six entries to two is the work of
  // Prune alone.
  ASSERT_TRUE(Prune(root()));
  // b's pinned entry alone fills its quota, so none of its other entries stays.
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{newest_a, pinned_b}));
}

TEST_F(HistoryOpsTest, DiscardPendingRemovesOnlyTheStagingFolder) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  Write(PendingDirPath(id) + "/body", "half");
  Write(PendingDirPath(id) + "/assets/0", "half");
  ASSERT_TRUE(DiscardPending(root(), id));
  EXPECT_FALSE(Exists(PendingDirPath(id)));
  EXPECT_TRUE(DiscardPending(root(), id));  // already gone
  // The ID becomes part of a folder name, so anything but a well-formed one is refused; a missing
  // folder, as above, is not an error.
  EXPECT_TRUE(Is(DiscardPending(root(), "../../x").error(), kErrInvalidId));
}

}  // namespace
}  // namespace tolv::history
