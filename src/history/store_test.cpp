// The store's files on disk: manifest and policy formats, modes, the policy and the listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "base/hash.h"
#include "history/errors.h"
#include "history/history_test_fixture.h"

namespace tolv::history {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission and set-id bits. If lstat fails, the zeroed struct gives mode 0,
// which matches no expected mode here.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Encodes without checking the name, so tests can also plant names the store must refuse. The hash
// is that of an empty body.
std::string ValidManifest(std::string_view id, std::string_view name, int64_t created = 1,
                          int64_t order = 1) {
  Entry e;
  e.id = std::string(id);
  e.name = std::string(name);
  e.reason = std::string(kReasonEdit);
  e.created = created;
  e.order = order;
  e.hash = base::Sha256Hex("");
  return EncodeEntry(e);
}

using HistoryStoreTest = HistoryTest;

TEST_F(HistoryStoreTest, ManifestIsCompactInFieldOrderAndCountsItself) {
  Write("personal/attachments/a.png", "PNGDATA");  // 7 bytes
  std::string id =
      CaptureOk("personal/post/a.md", "0123456789", kReasonEdit, {"personal/attachments/a.png"});
  std::string text = ReadRaw(EntryDirPath(id) + "/entry.json");
  ASSERT_FALSE(text.empty());

  Entry want;
  want.id = id;
  want.name = "personal/post/a.md";
  want.reason = "edit";
  want.created = now_ms_;
  want.hash = base::Sha256Hex("0123456789");
  want.assets = {{"personal/attachments/a.png", base::Sha256Hex("PNGDATA"), 7}};
  auto got = DecodeEntry(text);
  ASSERT_TRUE(got);
  // The test can't predict the order value, so it is taken from the decoded entry and only the
  // other fields are really compared.
  want.order = got->order;
  // Body 10, asset 7, plus the length of the manifest, which contains this very number.
  want.bytes = static_cast<int64_t>(10 + 7 + text.size());
  EXPECT_EQ(*got, want);
  // Comparing the raw text pins the key order and the lack of spaces, which the decoded comparison
  // above can't see.
  EXPECT_EQ(text,
            fmt::format("{{\"id\":\"{}\",\"name\":\"personal/post/a.md\",\"reason\":\"edit\","
                        "\"created\":{},\"order\":{},\"bytes\":{},\"hash\":\"{}\","
                        "\"named\":false,\"pinned\":false,\"assets\":[{{\"path\":"
                        "\"personal/attachments/a.png\",\"hash\":\"{}\",\"size\":7}}]}}",
                        id, want.created, want.order, want.bytes, want.hash, want.assets[0].hash));
  EXPECT_EQ(ReadRaw(EntryDirPath(id) + "/body"), "0123456789");
  EXPECT_EQ(ReadRaw(EntryDirPath(id) + "/assets/0"), "PNGDATA");
}

TEST_F(HistoryStoreTest, BytesSettlesWhereTheManifestLengthCrossesADigit) {
  // Bodies around the point where the total gains a digit: the count must still equal
  // body + the final manifest's own length.
  for (size_t body_len : {0, 1, 700, 750, 800, 850, 900, 950, 990, 9800, 9900}) {
    // The count is part of the text it counts, so one more digit makes the total grow again. If
    // all but the count's digits came to 997, three digits would give 1000, which needs four; four
    // give 1001, which holds.
    std::string body(body_len, 'x');
    std::string id = CaptureOk("a.md", body);
    std::string text = ReadRaw(EntryDirPath(id) + "/entry.json");
    auto e = DecodeEntry(text);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->bytes, static_cast<int64_t>(body_len + text.size())) << body_len;
  }
}

TEST_F(HistoryStoreTest, SourceNameAppearsOnlyWhenSet) {
  Entry e;
  e.id = "0123456789abcdef0123456789abcdef";
  e.name = "b.md";
  EXPECT_EQ(EncodeEntry(e).find("source_name"), std::string::npos);
  e.source_name = "a.md";
  std::string text = EncodeEntry(e);
  // The match spans the neighbouring keys, so it also fixes the place of source_name between name
  // and reason.
  EXPECT_NE(text.find("\"name\":\"b.md\",\"source_name\":\"a.md\",\"reason\""), std::string::npos);
  EXPECT_NE(text.find("\"assets\":[]"), std::string::npos);
}

TEST_F(HistoryStoreTest, StoreFoldersArePrivate) {
  Write("personal/attachments/a.png", "x");
  std::string id = CaptureOk("a.md", "b", kReasonEdit, {"personal/attachments/a.png"});
  // Writes the policy file, so that its mode and its place in the folder can be checked below.
  SetPolicy({});
  EXPECT_EQ(ModeOf(Abs(".tolv/local-history")), 0700u);
  EXPECT_EQ(ModeOf(Abs(EntryDirPath(id))), 0700u);
  EXPECT_EQ(ModeOf(Abs(EntryDirPath(id) + "/assets")), 0700u);
  for (const char* f : {"/entry.json", "/body", "/assets/0"}) {
    EXPECT_EQ(ModeOf(Abs(EntryDirPath(id) + f)), 0600u) << f;
  }
  EXPECT_EQ(ModeOf(Abs(".tolv/local-history/policy.json")), 0600u);
  // Nothing at the top level but entries and the policy.
  std::vector<std::string> names;
  for (const auto& de : fs::directory_iterator(Abs(".tolv/local-history"))) {
    names.push_back(de.path().filename());
  }
  // Directory iteration has no fixed order, so both lists are sorted before they are compared.
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = {id, "policy.json"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

TEST_F(HistoryStoreTest, PolicyIsReadOverTheDefaults) {
  struct Case {
    const char* file;  // nullptr: no policy file
    Policy want;
  };
  // The wanted values stand in the order max_bytes, days, per_file. A key missing from the file
  // keeps its default: `{"days":7}` changes only the middle value. The unknown key "other" is
  // ignored.
  const Case cases[] = {
      {nullptr, {1073741824, 30, 30}},
      {R"({"days":7})", {1073741824, 7, 30}},
      {R"({"max_bytes":5,"per_file":2,"other":true})", {5, 30, 2}},
  };
  for (const auto& c : cases) {
    // Clears the file of the case before; remove returns false and does not throw when there is
    // nothing to remove.
    fs::remove(Abs(".tolv/local-history/policy.json"));
    if (c.file) Write(".tolv/local-history/policy.json", c.file);
    auto listing = List(root());
    ASSERT_TRUE(listing) << (c.file ? c.file : "none");
    EXPECT_EQ(listing->policy, c.want) << (c.file ? c.file : "none");
  }
}

TEST_F(HistoryStoreTest, BadStoredPolicyFailsEveryOperationThatReadsIt) {
  // The capture comes before the bad policy is written, because a capture reads the policy too and
  // would fail.
  CaptureOk("a.md");
  for (const char* text : {R"({"days":0})", R"({"per_file":-1})", R"({"max_bytes":0})"}) {
    Write(".tolv/local-history/policy.json", text);
    auto listing = List(root());
    ASSERT_FALSE(listing) << text;
    EXPECT_TRUE(Is(listing.error(), kErrInvalidPolicy)) << listing.error().message();
    EXPECT_EQ(listing.error().message(), "invalid history policy");
    auto id = Capture(root(), "a.md", "x", kReasonEdit, {});
    ASSERT_FALSE(id);
    EXPECT_TRUE(Is(id.error(), kErrInvalidPolicy));
    auto pruned = Prune(root());
    ASSERT_FALSE(pruned);
    EXPECT_TRUE(Is(pruned.error(), kErrInvalidPolicy));
  }
  // Text that is not a policy at all is a decoding error, not the defaults.
  for (const char* text : {"", "[1]", R"({"days":"7"})", R"({"days":1.5})"}) {
    Write(".tolv/local-history/policy.json", text);
    EXPECT_FALSE(List(root())) << text;
  }
  // Configure replaces a bad file.
  SetPolicy({100000, 1, 1});
  // The policy was set over the `{"days":1.5}` left by the last case, so configuring doesn't
  // depend on the old file being readable.
  EXPECT_TRUE(List(root()));
}

TEST_F(HistoryStoreTest, ConfigureChecksRangesAndWritesCompactJson) {
  struct Case {
    Policy policy;
    bool ok;
  };
  // Each refused case breaks one field: days must lie in 1 to 36500, and max_bytes and per_file
  // must be at least 1.
  const Case cases[] = {
      {{1, 36500, 1}, true}, {{1, 36501, 1}, false}, {{1, 0, 1}, false},
      {{0, 30, 30}, false},  {{-1, 30, 30}, false},  {{1, 30, 0}, false},
  };
  for (const auto& c : cases) {
    auto st = Configure(root(), c.policy);
    EXPECT_EQ(static_cast<bool>(st), c.ok) << c.policy.days << " " << c.policy.max_bytes;
    if (!st) {
      EXPECT_TRUE(Is(st.error(), kErrInvalidPolicy));
    }
  }
  SetPolicy({2048, 7, 3});
  EXPECT_EQ(ReadRaw(".tolv/local-history/policy.json"),
            R"({"max_bytes":2048,"days":7,"per_file":3})");
}

// The store's temporary files are `<name>.tmp` beside their target: a failed write keeps its
// one and the target's content, the next write replaces it, and a leftover one is never
// written through (a hard link to a document stays the document's).
TEST_F(HistoryStoreTest, AtomicWritesUseTheirTmpFileBesideTheTarget) {
  const std::string store = ".tolv/local-history";
  SetPolicy({2048, 7, 3});
  std::filesystem::remove(Abs(store + "/policy.json"));
  // Makes policy.json a folder with a file in it. A regular file can't be renamed over a folder,
  // so the write fails at its last step, after the temporary file is complete.
  Write(store + "/policy.json/keep", "a folder in the way makes the rename fail");
  EXPECT_FALSE(Configure(root(), {4096, 8, 4}));
  EXPECT_EQ(ReadRaw(store + "/policy.json.tmp"), R"({"max_bytes":4096,"days":8,"per_file":4})");
  EXPECT_EQ(ReadRaw(store + "/policy.json/keep"), "a folder in the way makes the rename fail");

  std::filesystem::remove_all(Abs(store + "/policy.json"));
  Write("personal/post/doc.md", "the user's document");
  // The failed write left its temporary file here, and a hard link can't be created over an
  // existing name.
  std::filesystem::remove(Abs(store + "/policy.json.tmp"));
  // The temporary name and doc.md now share one inode, so truncating the leftover in place would
  // wipe the document. The write has to drop the name and create a new file.
  std::filesystem::create_hard_link(Abs("personal/post/doc.md"), Abs(store + "/policy.json.tmp"));
  SetPolicy({1024, 5, 2});
  EXPECT_EQ(ReadRaw(store + "/policy.json"), R"({"max_bytes":1024,"days":5,"per_file":2})");
  EXPECT_EQ(ReadRaw("personal/post/doc.md"), "the user's document");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(Abs(store))) {
    names.push_back(e.path().filename().string());
  }
  // The temporary name is gone because the successful rename turned it into policy.json.
  EXPECT_EQ(names, std::vector<std::string>{"policy.json"});
}

TEST_F(HistoryStoreTest, ListingCountsOnlyEntryNamedFolders) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  WriteEntryByHand(upper, ValidManifest(upper, "a.md"));
  // None of these is an entry, whatever they hold.
  WriteEntryByHand("0123456789abcdef0123456789abcde", "junk");
  WriteEntryByHand("0123456789abcdef0123456789abcdef0", "junk");
  WriteEntryByHand(".pending-0123456789abcdef0123456789abcdef", "junk");
  Write(".tolv/local-history/policy.json.tmp", "junk");
  // The id comes back in its upper-case form. Reading any "junk" manifest as an entry would have
  // failed the listing, so the result also shows that those folders are skipped by name.
  EXPECT_EQ(ListedIds(), std::vector<std::string>{upper});
}

TEST_F(HistoryStoreTest, OneInvalidManifestFailsTheWholeListing) {
  const std::string good = "11111111111111111111111111111111";
  const std::string bad = "22222222222222222222222222222222";
  struct Case {
    const char* what;
    std::string manifest;
  };
  // In the first case the manifest is well formed but names the entry `good` while lying in the
  // folder of `bad`.
  const Case cases[] = {
      {"other id", ValidManifest(good, "a.md")},
      {"dot-dot element", ValidManifest(bad, "a/../b.md")},
      {"leading slash", ValidManifest(bad, "/a.md")},
      {"trailing slash", ValidManifest(bad, "a/")},
      {"dot", ValidManifest(bad, ".")},
      {"backslash", ValidManifest(bad, "a\\\\b.md")},
      {"empty name", ValidManifest(bad, "")},
      {"negative bytes", R"({"id":")" + bad + R"(","name":"a.md","bytes":-1})"},
      {"not JSON", "{"},
      {"wrong type", R"({"id":")" + bad + R"(","name":"a.md","pinned":"yes"})"},
  };
  // This entry stays valid throughout, so each failure below shows that a bad neighbour is
  // reported and not skipped.
  WriteEntryByHand(good, ValidManifest(good, "a.md"));
  for (const auto& c : cases) {
    WriteEntryByHand(bad, c.manifest);
    auto listing = List(root());
    ASSERT_FALSE(listing) << c.what;
    // Text that doesn't decode and fields that break a rule give the same message.
    EXPECT_EQ(listing.error().message(), "invalid history entry") << c.what;
  }
  // With the bad folder gone the listing works again, so the earlier failures leave nothing
  // behind.
  fs::remove_all(Abs(EntryDirPath(bad)));
  EXPECT_EQ(ListedIds(), std::vector<std::string>{good});
}

TEST_F(HistoryStoreTest, ManifestReplacedOnDiskIsReadAgain) {
  std::string id = CaptureOk("a.md");
  // This listing fills the cache; without it the later one would read the disk anyway and the test
  // would prove nothing.
  ASSERT_EQ(ListedIds().size(), 1u);
  // Another program replaces the entry folder with one whose manifest is broken.
  fs::remove_all(Abs(EntryDirPath(id)));
  // The bad name is the marker: the listing can fail only if the new manifest was read, while a
  // stale cached entry would let it succeed.
  WriteEntryByHand(id, ValidManifest(id, "../a.md"));
  auto listing = List(root());
  ASSERT_FALSE(listing);
  EXPECT_TRUE(Is(listing.error(), kErrInvalidEntry));
}

TEST_F(HistoryStoreTest, ManifestRewrittenInPlaceIsReadAgainOnceTheStoreFolderChanges) {
  std::string id = CaptureOk("a.md");
  // Fills the cache with the good manifest before the file is changed behind it.
  ASSERT_EQ(ListedIds().size(), 1u);
  {
    // Rewritten through the same inode, leaving the entry folder itself unchanged.
    std::ofstream out(Abs(EntryDirPath(id) + "/entry.json"), std::ios::trunc);
    // The inner block closes the stream, so the text has reached the file before the next listing.
    out << ValidManifest(id, "../a.md");
  }
  // Another program leaves a file at the top of the store.
  Write(".tolv/local-history/stray.tmp", "");
  // The stray file isn't an entry, but adding its name changed the store folder, and that is what
  // makes the listing read the manifests again.
  auto listing = List(root());
  ASSERT_FALSE(listing);
  EXPECT_TRUE(Is(listing.error(), kErrInvalidEntry));
}

TEST_F(HistoryStoreTest, SameMillisecondEntriesListInCaptureOrder) {
  // Folder names sort against capture order, so only `order` can put them right.
  const std::string later = "00000000000000000000000000000001";
  const std::string earlier = "ffffffffffffffffffffffffffffffff";
  const std::string oldest = "88888888888888888888888888888888";
  // These two share created 5, so order 100 goes before 200. The third has the highest order, 900,
  // yet comes first with created 4: order only breaks ties.
  WriteEntryByHand(later, ValidManifest(later, "a.md", 5, 200));
  WriteEntryByHand(earlier, ValidManifest(earlier, "a.md", 5, 100));
  WriteEntryByHand(oldest, ValidManifest(oldest, "a.md", 4, 900));
  EXPECT_EQ(ListedIds(), (std::vector<std::string>{oldest, earlier, later}));
}

TEST_F(HistoryStoreTest, LegacyBytesCountTheOldFoldersAndRefuseLinks) {
  // Legacy folders that don't exist count as zero bytes and are no error.
  auto none = LegacyBytes(root());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
  Write(".sync-recovery/a", std::string(100, 'a'));
  Write(".sync-recovery/deep/b", std::string(50, 'b'));
  auto counted = LegacyBytes(root());
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 150);
  Write("personal/.versions/x/1.gz", std::string(7, 'v'));
  // 100 + 50 from the first folder, nested file included, plus 7 from the second.
  EXPECT_EQ(*LegacyBytes(root()), 157);

  // The link points at something outside the vault; the count must fail rather than follow it or
  // leave it out.
  ASSERT_EQ(::symlink("/etc/hostname", Abs(".sync-recovery/deep/link").c_str()), 0);
  auto linked = LegacyBytes(root());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), "history storage contains a symlink");
  // Removed so that the next failure can come only from the linked `.versions` folder.
  fs::remove(Abs(".sync-recovery/deep/link"));
  // The legacy folder itself as a link counts as one too.
  fs::remove_all(Abs("personal/.versions"));
  ASSERT_EQ(::symlink("/tmp", Abs("personal/.versions").c_str()), 0);
  EXPECT_TRUE(Is(LegacyBytes(root()).error(), kErrStorageSymlink));
}

TEST_F(HistoryStoreTest, StoreBehindALinkIsRefused) {
  testing::TempDir outside;
  // `.tolv` is a real folder, so only the last element of the store's path is a link.
  fs::create_directories(Abs(".tolv"));
  ASSERT_EQ(::symlink(outside.path().c_str(), Abs(".tolv/local-history").c_str()), 0);
  EXPECT_FALSE(Capture(root(), "a.md", "x", kReasonEdit, {}));
  EXPECT_FALSE(List(root()));
  // The refused capture must not have created anything through the link either.
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(HistoryStoreTest, EntryFolderThatIsALinkIsNeverFollowed) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  testing::TempDir outside;
  // The manifest carries the right id and the empty body matches its hash, so the link is the only
  // reason left for the calls below to fail.
  testing::WriteFile(outside.Join("entry.json"), ValidManifest(id, "a.md"));
  testing::WriteFile(outside.Join("body"), "");
  fs::create_directories(Abs(".tolv/local-history"));
  ASSERT_EQ(::symlink(outside.path().c_str(), Abs(EntryDirPath(id)).c_str()), 0);
  EXPECT_FALSE(List(root()));
  EXPECT_FALSE(Read(root(), id));
  EXPECT_FALSE(SetPinned(root(), id, true));
  // Pinning would rewrite the manifest, so the unchanged text shows that nothing was written
  // through the link.
  EXPECT_EQ(testing::ReadFile(outside.Join("entry.json")), ValidManifest(id, "a.md"));
}

}  // namespace
}  // namespace tolv::history
