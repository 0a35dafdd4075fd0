// The version history against a real vault folder: automatic snapshots through the document
// save, the index file, named versions, pruning, older gzip versions, listing, restore, purge
// and moves.
#include "history/versions.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

#include "base/private_file.h"
#include "base/text_format.h"
#include "history/store.h"
#include "history/versions_test_fixture.h"
#include "logging/log.h"
#include "service/lifecycle_ports.h"
#include "tests/support/child_process.h"

namespace tolv::history {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// A document path relative to the vault root; its history lies in .versions/personal/post/a.md.
constexpr const char* kDoc = "personal/post/a.md";

// Keeps index order, oldest first, so comparing the result checks both which contents were kept
// and their sequence.
std::vector<std::string> Hashes(const VersionIndex& index) {
  std::vector<std::string> out;
  for (const auto& v : index.versions) out.push_back(v.hash);
  return out;
}

// Builds one complete gzip member, the format of older version files.
std::string Gzip(std::string_view data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  EXPECT_EQ(
      deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  // Sized from the worst-case bound plus spare room, so a single deflate call with Z_FINISH can
  // end the stream.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A save offers the content it replaces, so the index trails the file by one: saving v2 keeps v1.
TEST_F(VersionsTest, SavesKeepAtMostOneSnapshotPerTenMinutes) {
  ASSERT_TRUE(Save(kDoc, "v1"));  // a new file: nothing to keep
  EXPECT_TRUE(Index(kDoc).versions.empty());
  ASSERT_TRUE(Save(kDoc, "v2"));
  Advance(9);
  // Offers v2 nine minutes after v1 was kept, which is inside the gap, so v2 is in no version.
  ASSERT_TRUE(Save(kDoc, "v3"));
  EXPECT_EQ(Hashes(Index(kDoc)), (std::vector{service::HashContent("v1")}))
      << "the second save within 10 minutes keeps nothing";
  Advance(2);
  // Eleven minutes after the first snapshot, the offer of v3 is accepted.
  ASSERT_TRUE(Save(kDoc, "v4"));
  VersionIndex index = Index(kDoc);
  EXPECT_EQ(Hashes(index), (std::vector{service::HashContent("v1"), service::HashContent("v3")}));
  EXPECT_EQ(index.kind, "doc");
  // Ids are clock readings in nanoseconds, so their difference is the time between the snapshots.
  EXPECT_EQ(index.versions[1].id - index.versions[0].id, 11 * kMinute);
  for (const auto& v : index.versions) {
    EXPECT_FALSE(v.named);
    EXPECT_EQ(v.size, 2);
    // The content lives in the store; the index holds a 32-character entry identifier for it.
    EXPECT_EQ(v.bundle.size(), 32u);
  }
  auto first = GetVersion("doc", kDoc, index.versions[0].id);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "v1");
}

TEST_F(VersionsTest, InstalledHistoryTakesTheDocumentSavesSnapshots) {
  // Removes the fixture's own hook, so the next two saves show that nothing is kept until the
  // history is installed.
  offer_.Restore();  // the vault store's own default keeps nothing
  ASSERT_TRUE(Save(kDoc, "v1"));
  ASSERT_TRUE(Save(kDoc, "v2"));
  EXPECT_TRUE(Index(kDoc).versions.empty());

  // The two overrides put the previous hooks back at the end of the test, so the installation does
  // not leak into other tests.
  base::SeamOverride<service::LifecyclePorts> ports(service::Ports());
  base::SeamOverride<service::SnapshotHooks> installed(service::SnapshotSeam());
  InstallVersionHistory();
  ASSERT_TRUE(Save(kDoc, "v3"));
  // Just v2 is there: v1 was replaced before the hooks were installed.
  EXPECT_EQ(Hashes(Index(kDoc)), (std::vector{service::HashContent("v2")}));
  // The vault store's moves and purges reach the history through the same seam.
  service::MoveVersions(kDoc, "personal/post/moved.md");
  EXPECT_TRUE(Index(kDoc).versions.empty());
  EXPECT_EQ(Hashes(Index("personal/post/moved.md")), (std::vector{service::HashContent("v2")}));
  service::PurgeVersions("personal/post/moved.md");
  EXPECT_TRUE(Index("personal/post/moved.md").versions.empty());
  // Holding the old mutex keeps its address in use, so the comparison below cannot pass or fail
  // through a reused allocation.
  auto before = internal::VersionItemMu(kDoc);
  service::Ports()->reset_version_locks();
  EXPECT_NE(internal::VersionItemMu(kDoc), before) << "the vault close forgets the item locks";
}

TEST_F(VersionsTest, OfferRules) {
  WriteFile(Full(kDoc), "now");
  MaybeSnapshot("doc", Full(kDoc), "");    // empty content
  MaybeSnapshot("doc", dir_.path(), "x");  // the vault root itself
  MaybeSnapshot("doc", "/elsewhere/a.md", "x");
  // A refused offer returns before WriteSnapshot, so not even the history folder is created.
  EXPECT_FALSE(std::filesystem::exists(Full(".versions")));

  MaybeSnapshot("doc", Full(kDoc), "same");
  // An hour is well past the ten-minute gap, so the equal hash is what stops the second offer.
  Advance(60);
  MaybeSnapshot("doc", Full(kDoc), "same");
  EXPECT_EQ(Index(kDoc).versions.size(), 1u) << "content equal to the newest version, any age";

  // A named version holds back automatic snapshots for its 10 minutes too.
  Advance(60);
  // The label is trimmed at both ends, while the space inside it stays.
  ASSERT_TRUE(SaveNamedVersion("doc", kDoc, "  release 1 \n"));
  Advance(8);
  // Different content, but eight minutes after the named version, so the gap rule drops it.
  MaybeSnapshot("doc", Full(kDoc), "other");
  VersionIndex index = Index(kDoc);
  ASSERT_EQ(index.versions.size(), 2u);
  EXPECT_TRUE(index.versions[1].named);
  EXPECT_EQ(index.versions[1].label, "release 1");
  // A named version takes its content from the file on disk, not from what was last offered.
  EXPECT_EQ(index.versions[1].hash, service::HashContent("now"));
  // Named versions are added even for unchanged content.
  ASSERT_TRUE(SaveNamedVersion("doc", kDoc, "again"));
  EXPECT_EQ(Index(kDoc).versions.size(), 3u);
}

// Fixes the index file byte for byte: key order, indentation, escaping and which empty fields are
// written.
TEST_F(VersionsTest, IndexFileFormat) {
  WriteFile(Full(kDoc), "now");
  MaybeSnapshot("doc", Full(kDoc), "old <b>");
  VersionIndex index = Index(kDoc);
  ASSERT_EQ(index.versions.size(), 1u);
  index.versions[0].label = "a<b>&c";  // written escaped, as the other writers of this file do
  // A version in the older form, with a gzip file and no store entry. In the expected text it has
  // no bundle key, while the first version shows that an empty file is still written.
  index.versions.push_back(
      {.id = 7, .hash = "h", .size = 3, .label = "", .named = true, .file = "7.gz", .bundle = ""});
  ASSERT_TRUE(internal::WriteIndex(kDoc, index));

  const std::string path = Full(".versions/personal/post/a.md/index.json");
  // Doubled braces are fmt's escape for single ones. The size of 7 is the byte length of the
  // offered text, and the clock has not moved since, so now_ is still the id.
  const std::string want = fmt::format(
      "{{\n"
      "  \"kind\": \"doc\",\n"
      "  \"versions\": [\n"
      "    {{\n"
      "      \"id\": {},\n"
      "      \"hash\": \"{}\",\n"
      "      \"size\": 7,\n"
      "      \"label\": \"a\\u003cb\\u003e\\u0026c\",\n"
      "      \"named\": false,\n"
      "      \"file\": \"\",\n"
      "      \"bundle\": \"{}\"\n"
      "    }},\n"
      "    {{\n"
      "      \"id\": 7,\n"
      "      \"hash\": \"h\",\n"
      "      \"size\": 3,\n"
      "      \"label\": \"\",\n"
      "      \"named\": true,\n"
      "      \"file\": \"7.gz\"\n"
      "    }}\n"
      "  ]\n"
      "}}",
      now_, service::HashContent("old <b>"), index.versions[0].bundle);
  EXPECT_EQ(ReadFile(path), want);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(Full(".versions/personal/post").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(Index(kDoc), index) << "reads back what it wrote";

  // An empty history written out is a list, never null; null and a missing file read as empty.
  ASSERT_TRUE(
      internal::WriteIndex("personal/post/b.md", VersionIndex{.kind = "doc", .versions = {}}));
  EXPECT_EQ(ReadFile(Full(".versions/personal/post/b.md/index.json")),
            "{\n  \"kind\": \"doc\",\n  \"versions\": []\n}");
  // Decoded directly, since the writer puts out a list even when it is empty.
  EXPECT_TRUE(internal::DecodeIndex(R"({"kind":"doc","versions":null})")->versions.empty());
  EXPECT_TRUE(Index("personal/post/none.md").versions.empty());
}

// The index must be replaced as a whole: a process that dies at any of the three named phases
// leaves the previous file complete.
TEST_F(VersionsTest, KilledWhileWritingTheIndexLeavesTheOldOne) {
  WriteFile(Full(kDoc), "now");
  MaybeSnapshot("doc", Full(kDoc), "first");
  const std::string path = Full(".versions/personal/post/a.md/index.json");
  const std::string before = ReadFile(path);
  VersionIndex grown = Index(kDoc);
  // Makes the new index differ from the old one, so a write that did get through would show in the
  // comparison.
  grown.versions.push_back(
      {.id = 1, .hash = "h", .size = 1, .label = "", .named = false, .file = "", .bundle = ""});
  for (const char* phase : {"write", "sync", "replace"}) {
    // Runs in a child process because the hook kills its own process.
    int status = testing::RunInChild([&] {
      base::SeamOverride<base::PrivateFileHooks> hooks(base::PrivateFileSeam());
      hooks.Set(&base::PrivateFileHooks::enter_phase, [phase](std::string_view p) {
        if (p == phase) ::kill(::getpid(), SIGKILL);
      });
      (void)internal::WriteIndex(kDoc, grown);
      // Reached when the kill did not happen; the status would then be 3 and not the -1 expected
      // for a killed child.
      return 3;
    });
    EXPECT_EQ(status, -1) << phase;
    EXPECT_EQ(ReadFile(path), before) << phase;
  }
  // Moves past the gap, so the next offer has to write the index again after the three interrupted
  // attempts.
  Advance(11);
  MaybeSnapshot("doc", Full(kDoc), "second");
  EXPECT_EQ(Index(kDoc).versions.size(), 2u) << "snapshots go on after the crash";
}

TEST_F(VersionsTest, DamagedIndexFailsEveryOperationOfThatItem) {
  WriteFile(Full(kDoc), "now");
  // In turn: cut-off JSON, an id that is a string, a kind that is a number, and a list where an
  // object belongs.
  for (const char* bad : {"{", R"({"versions":[{"id":"1"}]})", R"({"kind":3})", "[]"}) {
    WriteFile(Full(".versions/personal/post/a.md/index.json"), bad);
    logging::Capture cap;
    // Returns nothing to its caller, so the log line is the sole sign of the failure.
    MaybeSnapshot("doc", Full(kDoc), "old");
    EXPECT_TRUE(
        cap.Contains("[version] read index failed (" + base::PathKey("personal/post/a.md") + ")"))
        << bad;
    EXPECT_FALSE(ListVersions("doc", kDoc)) << bad;
    EXPECT_FALSE(SaveNamedVersion("doc", kDoc, "x")) << bad;
    EXPECT_FALSE(RestoreVersion("doc", kDoc, 1)) << bad;
    // None of the operations replaces the damaged file with a new index, so what it holds is not
    // lost.
    EXPECT_EQ(ReadFile(Full(".versions/personal/post/a.md/index.json")), bad);
  }
}

TEST_F(VersionsTest, PruningKeepsPerFileUnnamedVersionsAndTheNamedOnes) {
  // Size and age limits are set high enough to stay out of the way; the count of 2 is what prunes.
  ASSERT_TRUE(Configure(dir_.path(), Policy{.max_bytes = 1 << 30, .days = 30, .per_file = 2}));
  WriteFile(Full(kDoc), "now");
  ASSERT_TRUE(SaveNamedVersion("doc", kDoc, "keep"));
  std::vector<std::string> bundles;
  // The third automatic snapshot raises the unnamed count to 3 and removes auto 0; the fourth
  // removes auto 1. The named version is older than both but is not counted.
  for (int i = 0; i < 4; ++i) {
    Advance(11);
    MaybeSnapshot("doc", Full(kDoc), "auto " + std::to_string(i));
  }
  VersionIndex index = Index(kDoc);
  ASSERT_EQ(index.versions.size(), 3u);
  EXPECT_TRUE(index.versions[0].named);
  EXPECT_EQ(index.versions[1].hash, service::HashContent("auto 2"));
  EXPECT_EQ(index.versions[2].hash, service::HashContent("auto 3"));
  auto listed = List(dir_.path());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->entries.size(), 3u) << "the pruned versions' entries are gone too";

  // An entry the store trimmed on its own: no longer listed, and dropped by the next snapshot.
  std::filesystem::remove_all(Full(".tolv/local-history/" + index.versions[1].bundle));
  auto list = ListVersions("doc", kDoc);
  ASSERT_TRUE(list) << list.error().message();
  // The named version and auto 3; the one without an entry is skipped in the listing.
  EXPECT_EQ(list->versions.size(), 2u);
  Advance(11);
  MaybeSnapshot("doc", Full(kDoc), "auto 4");
  index = Index(kDoc);
  // Auto 2 leaves the index because its entry is gone. That brings the unnamed count to 2 with
  // auto 4 included, so auto 3 survives.
  ASSERT_EQ(index.versions.size(), 3u);
  EXPECT_EQ(index.versions[1].hash, service::HashContent("auto 3"));
  EXPECT_EQ(index.versions[2].hash, service::HashContent("auto 4"));
}

// A damaged index whose older-release file climbs out of the item's folder must delete nothing
// outside it, whether the version is purged by hand or pruned by the policy.
TEST_F(VersionsTest, AnIndexFileNamingAPathOutsideTheItemDeletesNothing) {
  const std::string victim = "personal/post/keep.md";
  for (bool by_prune : {false, true}) {
    SCOPED_TRACE(by_prune ? "prune" : "purge");
    ASSERT_TRUE(Configure(dir_.path(), Policy{.max_bytes = 1 << 30, .days = 30, .per_file = 1}));
    WriteFile(Full(victim), "the user's document");
    WriteFile(Full(kDoc), "current");
    // From .versions/personal/post/a.md, four steps up reach the vault root, so the first name
    // would hit the victim document if it were followed. The others are the parent folder and a
    // name with a sub-folder.
    for (const char* file : {"../../../../personal/post/keep.md", "..", "sub/x.gz"}) {
      SCOPED_TRACE(file);
      // Written anew for each name, so one round does not depend on what the previous one left.
      ASSERT_TRUE(internal::WriteIndex(kDoc, VersionIndex{.kind = "doc",
                                                          .versions = {{.id = now_ - kMinute,
                                                                        .hash = "h",
                                                                        .size = 1,
                                                                        .label = "",
                                                                        .named = false,
                                                                        .file = file,
                                                                        .bundle = ""}}}));
      if (by_prune) {
        // The existing version is then twelve minutes old, so the offer is accepted. Two unnamed
        // versions against a limit of one make pruning try to delete the bad file name.
        Advance(11);
        MaybeSnapshot("doc", Full(kDoc), "an edit");
        EXPECT_EQ(Index(kDoc).versions.front().file, file) << "the version is kept";
      } else {
        // The refused deletion returns an error before the index is written, so the version is
        // still there to count.
        EXPECT_FALSE(PurgeOneVersion("doc", kDoc, now_ - kMinute));
        EXPECT_EQ(Index(kDoc).versions.size(), 1u);
      }
      EXPECT_EQ(ReadFile(Full(victim)), "the user's document");
    }
  }
}

// A stored policy may keep entries for longer than the clock's range in nanoseconds: versions
// are then kept by age, not all deleted by an overflowing cut-off.
TEST_F(VersionsTest, AVeryLongStoredAgeLimitKeepsVersions) {
  // 200,000 days is about 1.7e19 ns, beyond the int64_t limit of about 9.2e18. A wrapped product
  // could put the cut-off after both versions.
  WriteFile(Full(".tolv/local-history/policy.json"),
            R"({"max_bytes":1073741824,"days":200000,"per_file":30})");
  WriteFile(Full(kDoc), "now");
  MaybeSnapshot("doc", Full(kDoc), "first");
  Advance(11);
  MaybeSnapshot("doc", Full(kDoc), "second");
  EXPECT_EQ(Hashes(Index(kDoc)), (std::vector<std::string>{service::HashContent("first"),
                                                           service::HashContent("second")}));
  auto listed = List(dir_.path());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->entries.size(), 2u);
}

// An old gzip version that unpacks past the limit is refused, not read into memory whole; one
// within it reads back, concatenated members included.
TEST_F(VersionsTest, GzipVersionsUnpackWithinALimit) {
  const std::string rel = ".versions/personal/post/a.md/";
  // One mebibyte of a single letter packs into a small file, so the limit has to apply to the
  // unpacked size.
  WriteFile(Full(rel + "1.gz"), Gzip(std::string(1 << 20, 'z')));
  // A gzip file may hold several members in a row; a reader that stops after the first would
  // return just "one ".
  WriteFile(Full(rel + "2.gz"), Gzip("one ") + Gzip("two"));
  auto root = platform::ConfinedDir::Open(dir_.path());
  ASSERT_TRUE(root);
  // The limit here is 256 KiB, a quarter of what the file unpacks to.
  auto big = internal::GunzipFile(*root, rel + "1.gz", 256 << 10);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message().find("larger than"), std::string::npos) << big.error().message();
  // A limit equal to the unpacked size is accepted.
  auto ok = internal::GunzipFile(*root, rel + "1.gz", 1 << 20);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->size(), size_t{1} << 20);
  auto two = internal::GunzipFile(*root, rel + "2.gz");
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ(*two, "one two");
}

TEST_F(VersionsTest, OlderGzipVersionsAreListedReadRestoredAndDeleted) {
  WriteFile(Full(kDoc), "current");
  // Ninety minutes back, so the version is older than the snapshot that the restore will take.
  const int64_t old_id = now_ - 90 * kMinute;
  WriteFile(Full(".versions/personal/post/a.md/" + std::to_string(old_id) + ".gz"),
            Gzip("from an older release"));
  ASSERT_TRUE(internal::WriteIndex(
      kDoc, VersionIndex{.kind = "doc",
                         .versions = {{.id = old_id,
                                       .hash = service::HashContent("from an older release"),
                                       .size = 21,
                                       .label = "",
                                       .named = false,
                                       .file = std::to_string(old_id) + ".gz",
                                       .bundle = ""}}}));
  auto list = ListVersions("doc", kDoc);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_TRUE(list->current);
  EXPECT_EQ(list->current->size, 7);
  EXPECT_EQ(list->current->hash, "") << "only a listed conflict copy asks for the hash";
  ASSERT_EQ(list->versions.size(), 1u);
  EXPECT_EQ(list->versions[0].id, std::to_string(old_id));
  // Listing divides the nanosecond id by 1,000,000 to get milliseconds.
  EXPECT_EQ(list->versions[0].ts, old_id / 1000000);
  EXPECT_EQ(*GetVersion("doc", kDoc, old_id), "from an older release");
  // Nothing in the index has id 5, so the read falls through to a 5.gz that is not there and
  // reports a read failure.
  auto missing = GetVersion("doc", kDoc, 5);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("读取版本失败: ")) << missing.error().message();

  ASSERT_TRUE(RestoreVersion("doc", kDoc, old_id));
  EXPECT_EQ(ReadFile(Full(kDoc)), "from an older release");
  VersionIndex index = Index(kDoc);
  // The restore keeps "current" itself; the save then offers the same text, which equals the
  // newest version and is dropped.
  ASSERT_EQ(index.versions.size(), 2u) << "the pre-restore snapshot; the save adds nothing more";
  EXPECT_EQ(index.versions[1].hash, service::HashContent("current"));

  // Deletes the gzip file as well as the index entry, leaving the pre-restore snapshot.
  ASSERT_TRUE(PurgeOneVersion("doc", kDoc, old_id));
  EXPECT_FALSE(std::filesystem::exists(
      Full(".versions/personal/post/a.md/" + std::to_string(old_id) + ".gz")));
  EXPECT_EQ(Index(kDoc).versions.size(), 1u);
  // The index no longer lists the id, so this gives the version error and not a file error.
  auto again = PurgeOneVersion("doc", kDoc, old_id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "版本不存在");
}

TEST_F(VersionsTest, RestoringADeletedDocumentCreatesItWithoutASnapshot) {
  ASSERT_TRUE(Save(kDoc, "v1"));
  ASSERT_TRUE(Save(kDoc, "v2"));
  int64_t id = Index(kDoc).versions.at(0).id;
  // With the file gone, reading the current content fails, and the restore goes on without a
  // snapshot.
  std::filesystem::remove(Full(kDoc));
  ASSERT_TRUE(RestoreVersion("doc", kDoc, id));
  EXPECT_EQ(ReadFile(Full(kDoc)), "v1");
  // Still just v1: neither the restore nor the save that creates the file had older content to
  // keep.
  EXPECT_EQ(Index(kDoc).versions.size(), 1u);
  auto listed = List(dir_.path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->entries.size(), 1u);
  // The restore pins the entry while it works; a pin left behind would show here.
  EXPECT_FALSE(listed->entries[0].pinned) << "unpinned again after the restore";
}

TEST_F(VersionsTest, ListShowsTheNewestConflictCopyWithTheCurrentHash) {
  WriteFile(Full(kDoc), "current");
  // Makes an index version and a store entry with the edit reason. The count of two below shows
  // that this entry is not listed a second time.
  MaybeSnapshot("doc", Full(kDoc), "edit one");
  ASSERT_TRUE(Capture(dir_.path(), kDoc, "conflict local", "sync-conflict-copy", {}));
  // A conflict copy of another item, which must be filtered out by its name.
  ASSERT_TRUE(Capture(dir_.path(), "personal/post/other.md", "x", "sync-conflict-copy", {}));
  auto list = ListVersions("doc", kDoc);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->versions.size(), 2u);
  EXPECT_TRUE(list->versions[0].conflict_copy);
  EXPECT_EQ(list->versions[0].label, "最近一次冲突前的本机副本");
  EXPECT_EQ(list->versions[0].id.size(), 32u);
  EXPECT_FALSE(list->versions[1].conflict_copy);
  // Filled in because a conflict copy is listed, so the two can be compared.
  EXPECT_EQ(list->current->hash, service::HashContent("current"));
}

TEST_F(VersionsTest, UnknownKindsAndBadPathsAreRefused) {
  // Chat is excluded by name in the resolver, and the other two match no kind; the three get the
  // same message.
  for (const char* kind : {"chat", "pdf", ""}) {
    auto r = ListVersions(kind, "x");
    ASSERT_FALSE(r) << kind;
    EXPECT_EQ(r.error().message(), "未知类型") << kind;
  }
  EXPECT_FALSE(ListVersions("doc", "../outside.md"));
  EXPECT_FALSE(SaveNamedVersion("sheet", "a/../../b", "x"));
  // The path is valid but the file is missing, so the failure comes from reading the current
  // content.
  auto missing = SaveNamedVersion("doc", "personal/post/none.md", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("读取当前内容失败: "));

  vault::ClearVault();
  // The two kinds fail at different steps, the sheet while its path is resolved and the document
  // when the vault root is opened, but must report the same error.
  for (const char* kind : {"doc", "sheet"}) {
    auto closed = ListVersions(kind, "x");
    ASSERT_FALSE(closed) << kind;
    EXPECT_TRUE(Is(closed.error(), models::kErrVaultNotOpen)) << closed.error().message();
  }
  MaybeSnapshot("doc", Full(kDoc), "x");  // nothing to keep it in, and no failure
}

TEST_F(VersionsTest, LibraryItemsKeepTheirHistoryBesideTheirFile) {
  WriteFile(Full("personal/sheet/plans/q1.sheet.json"), R"({"cells":[]})");
  // The spaces around a library name are trimmed before it is resolved.
  ASSERT_TRUE(SaveNamedVersion("sheet", " plans/q1 ", "start"));
  // The history is keyed by the item's vault path with folder and suffix, not by the short library
  // name.
  VersionIndex index = Index("personal/sheet/plans/q1.sheet.json");
  ASSERT_EQ(index.versions.size(), 1u);
  EXPECT_EQ(index.kind, "sheet");
  WriteFile(Full("personal/sheet/plans/q1.sheet.json"), R"({"cells":[1]})");
  ASSERT_TRUE(RestoreVersion("sheet", "plans/q1", index.versions[0].id));
  // Written back through the sheet library's save, in its layout.
  EXPECT_EQ(ReadFile(Full("personal/sheet/plans/q1.sheet.json")), "{\n  \"cells\": []\n}\n");
}

TEST_F(VersionsTest, MovesCarryHistoriesAndNeverMerge) {
  WriteFile(Full(kDoc), "now");
  MaybeSnapshot("doc", Full(kDoc), "a old");
  MaybeSnapshot("doc", Full("personal/post/dir/c.md"), "c old");
  // The outer slashes are stripped, so this names the same item as kDoc.
  MoveVersions("/personal/post/a.md/", "personal/post/b.md");
  EXPECT_FALSE(std::filesystem::exists(Full(".versions/personal/post/a.md")));
  EXPECT_EQ(Index("personal/post/b.md").versions.size(), 1u);
  auto listed = List(dir_.path());
  ASSERT_TRUE(listed);
  // Entries carry the item's path as their name, so they must be renamed for the store's list to
  // match the moved item.
  for (const auto& e : listed->entries) EXPECT_NE(e.name, kDoc) << "entries follow the move";

  // A folder move carries everything below it.
  MoveVersionsAbs(Full("personal/post/dir"), Full("personal/archive/dir"));
  // The item's history lies below the moved folder, and the target's parent, personal/archive, had
  // to be created first.
  EXPECT_EQ(Index("personal/archive/dir/c.md").versions.size(), 1u);

  // An existing target keeps both histories where they are; ".." anywhere does nothing.
  MaybeSnapshot("doc", Full("personal/post/d.md"), "d old");
  logging::Capture cap;
  // Both documents have a history by now, so this move must leave the source's index where it is.
  MoveVersions("personal/post/b.md", "personal/post/d.md");
  EXPECT_TRUE(cap.Contains("[version] move target exists, leaving history at " +
                           base::PathKey("personal/post/b.md")));
  EXPECT_EQ(Index("personal/post/b.md").versions.size(), 1u);
  // Two dots inside a plain file name are enough for the path to be refused.
  MoveVersions("personal/post/b..md", "personal/post/e.md");
  MoveVersions("personal/post/b.md", "personal/../e.md");
  EXPECT_EQ(Index("personal/post/b.md").versions.size(), 1u);

  // Removes the remaining histories of b.md and d.md together, since both lie below this folder.
  PurgeVersions("personal/post");
  EXPECT_FALSE(std::filesystem::exists(Full(".versions/personal/post")));
  EXPECT_TRUE(std::filesystem::exists(Full(".versions/personal/archive")));
  // Neither path names an item; if followed, they would reach the whole history tree or the folder
  // above it.
  PurgeVersions(".");
  PurgeVersions("..");
  EXPECT_TRUE(std::filesystem::exists(Full(".versions/personal/archive")));
}

}  // namespace
}  // namespace tolv::history
