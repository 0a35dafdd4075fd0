// Capturing entries with their attachment copies, and trimming by the policy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/hash.h"
#include "history/errors.h"
#include "history/history_test_fixture.h"

namespace tolv::history {
namespace {

namespace fs = std::filesystem;

using HistoryCaptureTest = HistoryTest;

// Sorted because directory_iterator gives no fixed order, so tests can compare with literal lists.
// It looks one level deep and includes hidden names, so any staging left directly in the folder
// would show up. A folder that does not exist throws.
std::vector<std::string> StoreNames(const std::string& store) {
  std::vector<std::string> names;
  for (const auto& de : fs::directory_iterator(store)) names.push_back(de.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// An entry's bytes count its body, its asset copies and the manifest text itself. With the first
// two empty, the count must equal the size of entry.json alone.
TEST_F(HistoryCaptureTest, EmptyBodyWithoutAssetsIsOnlyItsManifest) {
  std::string id = CaptureOk("a.md", "");
  auto r = Read(root(), id);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->entry.bytes, static_cast<int64_t>(ReadRaw(EntryDirPath(id) + "/entry.json").size()));
  EXPECT_TRUE(r->entry.assets.empty());
}

// Three paths are given but a.png appears twice, so the manifest lists two assets, in the order of
// their first appearance.
TEST_F(HistoryCaptureTest, RepeatedAssetIsCopiedOnce) {
  Write("personal/attachments/a.png", "AAA");
  Write("personal/attachments/b.png", "BB");
  std::string id = CaptureOk(
      "a.md", "x", kReasonEdit,
      {"personal/attachments/a.png", "personal/attachments/b.png", "personal/attachments/a.png"});
  auto r = Read(root(), id);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->entry.assets.size(), 2u);
  EXPECT_EQ(r->entry.assets[0], (Asset{"personal/attachments/a.png", base::Sha256Hex("AAA"), 3}));
  EXPECT_EQ(r->entry.assets[1], (Asset{"personal/attachments/b.png", base::Sha256Hex("BB"), 2}));
  // Copies are named by their position in the manifest's asset list, not by the attachment's file
  // name.
  EXPECT_EQ(StoreNames(Abs(EntryDirPath(id) + "/assets")), (std::vector<std::string>{"0", "1"}));
}

TEST_F(HistoryCaptureTest, RefusedAssetsLeaveNothingBehind) {
  Write("personal/attachments/a.png", "A");
  Write(".tolv/secret", "S");
  Write("personal/.versions/x/1.gz", "V");
  fs::create_directories(Abs("personal/attachments/dir"));
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // capture that opened it that way would hang this test instead of failing.
  ASSERT_EQ(::mkfifo(Abs("personal/attachments/pipe").c_str(), 0600), 0);
  testing::TempDir outside;
  testing::WriteFile(outside.Join("o.png"), "O");
  ASSERT_EQ(::symlink(outside.Join("o.png").c_str(), Abs("personal/attachments/link.png").c_str()),
            0);
  // Here the link is a folder in the middle of the path, and o.png behind it is a regular file.
  // Checking only the last path component would let it through.
  ASSERT_EQ(::symlink(outside.path().c_str(), Abs("personal/out").c_str()), 0);

  struct Case {
    std::string asset;
    const ErrorKind* kind;  // nullptr: a "history asset: ..." open error
    // A second kind that the same error must also match; nullptr means no such check.
    const ErrorKind* cause;
  };
  const Case cases[] = {
      {".tolv/secret", &kErrInvalidAsset, nullptr},
      {"personal/.versions/x/1.gz", &kErrInvalidAsset, nullptr},
      {"../outside.png", &kErrInvalidAsset, nullptr},
      {"/etc/passwd", &kErrInvalidAsset, nullptr},
      {"personal/attachments/missing.png", nullptr, &base::kErrNotExist},
      {"personal/attachments/link.png", nullptr, nullptr},
      {"personal/out/o.png", nullptr, nullptr},
      {"personal/attachments/dir", &kErrInvalidAssetFile, nullptr},
      {"personal/attachments/pipe", &kErrInvalidAssetFile, nullptr},
  };
  for (const auto& c : cases) {
    // The valid a.png comes first in the list, so each refusal concerns the second asset, and
    // whatever was staged for the first has to be gone as well.
    auto id = Capture(root(), "a.md", "x", kReasonEdit, {"personal/attachments/a.png", c.asset});
    ASSERT_FALSE(id) << c.asset;
    if (c.kind) {
      EXPECT_TRUE(Is(id.error(), *c.kind)) << c.asset << ": " << id.error().message();
    } else {
      EXPECT_TRUE(id.error().message().starts_with("history asset: ")) << id.error().message();
    }
    if (c.cause) {
      EXPECT_TRUE(Is(id.error(), *c.cause)) << id.error().message();
    }
    // No policy is set in this test, so the store folder must exist and be completely empty after
    // each refusal.
    EXPECT_EQ(StoreNames(Abs(".tolv/local-history")), std::vector<std::string>{}) << c.asset;
  }
}

// With a limit of 3, a.md holds 1, 2 and 3 beside its named version and nothing goes: five entries
// with b.md. Capturing 4 makes four that count, so the oldest of them, 1, is dropped.
TEST_F(HistoryCaptureTest, PerFileLimitDropsTheOldestOfThatItemOnly) {
  SetPolicy({1 << 30, 30, 3});
  std::string other = CaptureOk("b.md");
  std::string named_id;
  {
    // CaptureNamed does not go through CaptureOk, so the clock is moved by hand to keep the
    // entries in the order they were taken.
    ++now_ms_;
    auto named = CaptureNamed(root(), "a.md", "v", kReasonEdit, {}, true);
    ASSERT_TRUE(named);
    named_id = *named;
  }
  std::string first = CaptureOk("a.md", "1");
  std::string second = CaptureOk("a.md", "2");
  std::string third = CaptureOk("a.md", "3");
  EXPECT_EQ(ListedIds().size(), 5u);
  std::string fourth = CaptureOk("a.md", "4");
  // The named version does not count against the item; the other item is untouched.
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{other, named_id, second, third, fourth}));
}

// Unlike a named version, a pinned entry uses up a place. With a limit of 2, the pinned one and
// edit1 fit; edit2 makes three, and since the pinned one may not go, edit1 does.
TEST_F(HistoryCaptureTest, PinnedEntriesCountAgainstTheirItem) {
  SetPolicy({1 << 30, 30, 2});
  std::string pinned = CaptureOk("a.md", "p", kReasonCloudInstall);
  std::string edit1 = CaptureOk("a.md", "1");
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{pinned, edit1}));
  std::string edit2 = CaptureOk("a.md", "2");
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{pinned, edit2}));
}

// Age is checked against the clock at capture time, across all items: capturing b.md removes the
// expired edit of a.md. Pinned and named entries of the same age stay.
TEST_F(HistoryCaptureTest, OldEntriesGoAtTheNextCaptureOfAnyItem) {
  std::string old_edit = CaptureOk("a.md", "old");
  std::string old_pinned = CaptureOk("a.md", "pin", kReasonCloudInstall);
  ++now_ms_;
  auto old_named = CaptureNamed(root(), "a.md", "named", kReasonEdit, {}, true);
  ASSERT_TRUE(old_named);
  AdvanceDays(2);
  std::string recent_edit = CaptureOk("c.md", "recent");
  AdvanceDays(29);  // the old ones are now 31 days old, the recent one 29
  std::string fresh = CaptureOk("b.md", "new");
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{old_pinned, *old_named, recent_edit, fresh}));
  // The folder itself must be gone from disk, not just left out of the listing.
  EXPECT_FALSE(Exists(EntryDirPath(old_edit)));
}

TEST_F(HistoryCaptureTest, ByteLimit) {
  // Larger than the limit on its own: fails and leaves nothing.
  SetPolicy({100, 30, 30});
  auto big = Capture(root(), "a.md", std::string(101, 'x'), kReasonEdit, {});
  ASSERT_FALSE(big);
  EXPECT_TRUE(Is(big.error(), kErrHistorySpace));
  EXPECT_EQ(big.error().message(), "本地历史空间不足，请先清理历史或调整容量上限");
  // Only the policy written by SetPolicy remains; neither an entry nor staging does.
  EXPECT_EQ(StoreNames(Abs(".tolv/local-history")), std::vector<std::string>{"policy.json"});

  // An asset pushing the entry over the limit fails the same way.
  Write("personal/attachments/a.png", std::string(80, 'a'));
  auto with_asset =
      Capture(root(), "a.md", std::string(30, 'x'), kReasonEdit, {"personal/attachments/a.png"});
  ASSERT_FALSE(with_asset);
  EXPECT_TRUE(Is(with_asset.error(), kErrHistorySpace));

  // Over the limit with older entries: the oldest unprotected ones go first. Each entry is
  // its body and a manifest of some 280 bytes.
  SetPolicy({8000, 30, 30});
  std::string a = CaptureOk("a.md", std::string(2000, 'a'));
  std::string b = CaptureOk("b.md", std::string(2000, 'b'));
  std::string c = CaptureOk("c.md", std::string(2000, 'c'));
  std::string d = CaptureOk("d.md", std::string(2000, 'd'));
  // Each entry takes about 2280 bytes, so three come to some 6840 and fit in 8000. The fourth
  // would make about 9120, so a goes.
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{b, c, d}));
  (void)a;
  std::string p = CaptureOk("p.md", std::string(3000, 'p'), kReasonCloudInstall);
  // p takes about 3280 bytes and brings the total to some 10120. Dropping b leaves about 7840,
  // which fits, so c and d are spared.
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{c, d, p}));

  // Pinned entries alone over what is left: the capture fails after deleting all the rest.
  SetPolicy({3500, 30, 30});
  // p alone holds about 3280 of the 3500 bytes and is pinned, while e needs about 2280. The
  // failure does not bring c and d back.
  auto failed = Capture(root(), "e.md", std::string(2000, 'e'), kReasonEdit, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), kErrHistorySpace));
  EXPECT_EQ(ListedIds(), std::vector<std::string>{p});
}

// The two entries take about 1280 bytes each and would fit in 3000 together. The 1500 bytes under
// .sync-recovery raise the total to some 4060, so a is dropped, leaving about 2780.
TEST_F(HistoryCaptureTest, LegacyBytesCountAgainstTheLimit) {
  SetPolicy({3000, 30, 30});
  std::string a = CaptureOk("a.md", std::string(1000, 'a'));
  Write(".sync-recovery/old", std::string(1500, 'r'));
  std::string b = CaptureOk("b.md", std::string(1000, 'b'));
  EXPECT_EQ(ListedIds(), std::vector<std::string>{b});
  (void)a;
}

// An item has at most one conflict copy: capturing a second for a.md removes the first, while the
// copy of b.md is untouched.
TEST_F(HistoryCaptureTest, ConflictCopyReplacesTheOlderOneUnlessItIsInUse) {
  std::string first = CaptureOk("a.md", "mine 1", kReasonConflictCopy);
  std::string other_item = CaptureOk("b.md", "theirs", kReasonConflictCopy);
  std::string second = CaptureOk("a.md", "mine 2", kReasonConflictCopy);
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{other_item, second}));

  // The hold lasts until the returned function is called. Meanwhile a new conflict copy of the
  // item is refused rather than stored beside the held one.
  auto release = HoldConflictCopy(root(), second);
  ASSERT_TRUE(release);
  auto held = Capture(root(), "a.md", "mine 3", kReasonConflictCopy, {});
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message(), "conflict copy is in use");
  (*release)();
  std::string third = CaptureOk("a.md", "mine 3", kReasonConflictCopy);

  // Pinning blocks replacement just as a hold does, and with the same error kind. The refused
  // capture leaves the pinned copy listed.
  ASSERT_TRUE(SetPinned(root(), third, true));
  auto pinned = Capture(root(), "a.md", "mine 4", kReasonConflictCopy, {});
  ASSERT_FALSE(pinned);
  EXPECT_TRUE(Is(pinned.error(), kErrConflictCopyInUse));
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{other_item, third}));
  (void)first;
}

// The copy is five days old under a one-day limit and still stays. The limit of one per item takes
// e1 when e2 arrives, not the older copy.
TEST_F(HistoryCaptureTest, ConflictCopiesAreNeverTrimmed) {
  SetPolicy({1 << 30, 1, 1});
  std::string copy = CaptureOk("a.md", "mine", kReasonConflictCopy);
  AdvanceDays(5);
  std::string e1 = CaptureOk("a.md", "1");
  std::string e2 = CaptureOk("a.md", "2");
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{copy, e2}));
  (void)e1;
}

TEST_F(HistoryCaptureTest, CaptureWithID) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  auto bad = CaptureWithID(root(), "a.md", "x", kReasonCloudInstall, {}, "abc");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid history ID");

  auto made = CaptureWithID(root(), "a.md", "x", kReasonCloudInstall, {}, id);
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, id);
  auto r = Read(root(), id);
  ASSERT_TRUE(r);
  // Nothing calls SetPinned here; the cloud-install reason alone pins the entry.
  EXPECT_TRUE(r->entry.pinned);
  std::string manifest = ReadRaw(EntryDirPath(id) + "/entry.json");

  // Identifiers are unique across the whole store, so a different item and body still collide. The
  // existing entry must keep its manifest byte for byte.
  auto again = CaptureWithID(root(), "b.md", "y", kReasonCloudInstall, {}, id);
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), base::kErrExist)) << again.error().message();
  EXPECT_EQ(ReadRaw(EntryDirPath(id) + "/entry.json"), manifest);
  EXPECT_EQ(StoreNames(Abs(".tolv/local-history")), std::vector<std::string>{id});
}

TEST_F(HistoryCaptureTest, LeftoverStagingOfTheSameIdIsReplaced) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  // Plants what an interrupted capture could leave: staging under the same identifier, with a file
  // at the very name the new copy of a.png will take.
  Write(PendingDirPath(id) + "/assets/0", "stale");
  Write("personal/attachments/a.png", "A");
  auto made =
      CaptureWithID(root(), "a.md", "x", kReasonCloudInstall, {"personal/attachments/a.png"}, id);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(ReadRaw(EntryDirPath(id) + "/assets/0"), "A");
  EXPECT_FALSE(Exists(PendingDirPath(id)));
}

// The planted manifest is valid JSON, but its id differs from its folder name, so it fails the
// entry checks. That fails the whole capture: the new entry's staging is removed and the bad
// folder is left as it was.
TEST_F(HistoryCaptureTest, FailedTrimLeavesNoStaging) {
  const std::string bad = "22222222222222222222222222222222";
  WriteEntryByHand(bad, R"({"id":"other"})");
  Write("personal/attachments/a.png", "A");
  auto id = Capture(root(), "a.md", "x", kReasonEdit, {"personal/attachments/a.png"});
  ASSERT_FALSE(id);
  EXPECT_TRUE(Is(id.error(), kErrInvalidEntry));
  EXPECT_EQ(StoreNames(Abs(".tolv/local-history")), std::vector<std::string>{bad});
}

TEST_F(HistoryCaptureTest, CapturesFromSeveralThreadsAllLand) {
  SetPolicy({1 << 30, 30, 5});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 8; ++i) {
        // Two threads share each item, so their trims race on the same entries.
        std::string name = t % 2 ? "odd.md" : "even.md";
        EXPECT_TRUE(Capture(root(), name, std::to_string(t * 100 + i), kReasonEdit, {}));
        // Listing has to succeed even while other threads are adding and trimming entries.
        EXPECT_TRUE(List(root()));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto listing = List(root());
  ASSERT_TRUE(listing);
  std::map<std::string, int> per_item;
  for (const Entry& e : listing->entries) {
    ++per_item[e.name];
    EXPECT_TRUE(Read(root(), e.id)) << e.id;
  }
  // Each item gets 16 captures from its two threads, and the limit of 5 must hold exactly once all
  // have finished.
  EXPECT_EQ(per_item, (std::map<std::string, int>{{"even.md", 5}, {"odd.md", 5}}));
}

// Names are refused rather than normalised: empty, dot, parent, absolute, trailing slash,
// backslash and doubled slash all give the same error.
TEST_F(HistoryCaptureTest, InvalidItemNames) {
  for (const char* name : {"", ".", "../a.md", "/a.md", "a/", "a\\b.md", "a//b.md"}) {
    auto id = Capture(root(), name, "x", kReasonEdit, {});
    ASSERT_FALSE(id) << name;
    EXPECT_EQ(id.error().message(), "invalid history path") << name;
  }
}

}  // namespace
}  // namespace tolv::history
