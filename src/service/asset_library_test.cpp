// The asset libraries against a real vault folder: listing order and cloud-only items, saves
// (object check, size limit, layout, snapshots, sync refusals), reads, names, and the shape
// library.
#include "service/asset_library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json_util.h"
#include "base/private_file.h"
#include "coordination/cleanup_holds.h"
#include "coordination/editor_errors.h"
#include "coordination/sync_locks.h"
#include "service/asset_test_fixture.h"

namespace tolv::service {
namespace {

using AssetLibraryTest = AssetFixture;

// Tells a rewritten file from an untouched one: an atomic replace puts another file under the
// name, so the number changes, while a skipped write keeps it. A failing stat is recorded as a
// test failure but does not stop the function, which then returns 0 from the zeroed struct.
ino_t Inode(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

TEST_F(AssetLibraryTest, ListsFoldersFirstThenItemsByByteOrder) {
  const std::string lib = "personal/mindmap/";
  Put(lib + "b.smm.json", "{}");
  Put(lib + "A.smm.json", "{}");
  Put(lib + "notes.txt", "x");
  Put(lib + ".hidden.smm.json", "{}");
  Put(lib + "z/deep/c.smm.json", "{}");
  std::filesystem::create_directories(Full(lib + "m"));
  Put(lib + ".git/x.smm.json", "{}");
  Put("outside.smm.json", "{}");
  // The link carries the family suffix and points to an existing file, so nothing but its being a
  // link can keep it out of the listing.
  std::filesystem::create_symlink(Full("outside.smm.json"), Full(lib + "link.smm.json"));
  // Points to the parent of the library folder; a listing that followed it would come back to the
  // mindmap folder again and again.
  std::filesystem::create_directory_symlink(Full("personal"), Full(lib + "looped"));

  auto tree = ListMindmaps(Scope());
  ASSERT_TRUE(tree) << tree.error().message();
  base::Json j = ToJson(*tree);
  // What remains is m, z, A and b. Byte order puts "A" (0x41) before "b" (0x62), yet "z" precedes
  // both because folders go first.
  ASSERT_EQ(j.size(), 4u) << j.dump();
  // The whole text is compared, so an empty folder must come out with no children, updated_at or
  // remote_only member.
  EXPECT_EQ(j[0].dump(), R"({"name":"m","path":"m","type":"dir"})");
  EXPECT_EQ(j[1]["name"], "z");
  EXPECT_EQ(j[1]["children"][0]["children"][0]["path"], "z/deep/c");
  EXPECT_EQ(j[2]["name"], "A");
  EXPECT_EQ(j[3]["name"], "b");
  EXPECT_EQ(j[3]["path"], "b");
  EXPECT_EQ(j[3]["type"], "file");
  // A file's modification time, with its fraction; folders carry none.
  ASSERT_TRUE(j[3].contains("updated_at"));
  EXPECT_FALSE(models::Time::Parse(j[3]["updated_at"].get<std::string>()).IsZero());
  EXPECT_FALSE(j[1].contains("updated_at"));

  // Another family's folder is not looked at.
  auto sheets = ListSheets(Scope());
  ASSERT_TRUE(sheets);
  EXPECT_TRUE(sheets->empty());
}

TEST_F(AssetLibraryTest, CloudOnlyItemsSortInAmongLocalOnes) {
  Put("personal/mindmap/b.smm.json", "{}");
  Put("personal/mindmap/d.smm.json", "{}");
  Put("personal/mindmap/work/x.smm.json", "{}");
  // Of these nine entries three add something: c, work/y and new/deep/z. The entry for b repeats a
  // local file, "gone" is deleted, .hidden is a hidden name, e.txt and f lack the suffix, and s
  // belongs to the sheet folder.
  sync_.Set(&SyncSide::cached_entries, [](const std::string&) {
    return std::vector<CloudEntry>{
        {.path = "personal/mindmap/c.smm.json", .deleted = false, .kind = "mindmap"},
        {.path = "personal/mindmap/b.smm.json", .deleted = false, .kind = "mindmap"},
        {.path = "personal/mindmap/gone.smm.json", .deleted = true, .kind = "mindmap"},
        {.path = "personal/mindmap/work/y.smm.json", .deleted = false, .kind = "mindmap"},
        {.path = "personal/mindmap/new/deep/z.smm.json", .deleted = false, .kind = "mindmap"},
        {.path = "personal/mindmap/.hidden.smm.json", .deleted = false, .kind = "mindmap"},
        {.path = "personal/mindmap/e.txt", .deleted = false, .kind = "file"},
        {.path = "personal/mindmap/f", .deleted = false, .kind = "directory"},
        {.path = "personal/sheet/s.sheet.json", .deleted = false, .kind = "sheet"},
    };
  });
  auto tree = ListMindmaps(Scope());
  ASSERT_TRUE(tree) << tree.error().message();
  std::vector<std::string> top;
  for (const auto& n : *tree) top.push_back(n.path + (n.remote_only ? " (cloud)" : ""));
  // The folder "new" has no catalog entry of its own; it is made up from the path of z and so
  // counts as cloud-only. c lands between the local b and d, which shows that the merged nodes are
  // sorted again.
  EXPECT_EQ(top, (std::vector<std::string>{"new (cloud)", "work", "b", "c (cloud)", "d"}));
  // A cloud-only item has a zero time, so updated_at is left out.
  EXPECT_EQ(ToJson((*tree)[3]).dump(),
            R"({"name":"c","path":"c","type":"file","remote_only":true})");
  EXPECT_EQ((*tree)[0].children[0].children[0].path, "new/deep/z");
  // "work" holds the local x and the cloud's y. The folder exists on disk, so only y is marked,
  // not its parent.
  ASSERT_EQ((*tree)[1].children.size(), 2u);
  EXPECT_EQ((*tree)[1].children[1].path, "work/y");
  EXPECT_TRUE((*tree)[1].children[1].remote_only);
  EXPECT_FALSE((*tree)[1].remote_only);

  // A vault without the library folder lists only what the cloud holds.
  std::filesystem::remove_all(Full("personal/mindmap"));
  auto cloud_only = ListMindmaps(Scope());
  ASSERT_TRUE(cloud_only);
  // The four are the folders new and work and the items b and c. With the disk copy gone, b now
  // comes from its catalog entry, while d, which had none, disappears.
  EXPECT_EQ(cloud_only->size(), 4u);
}

TEST_F(AssetLibraryTest, AnUnreadableFolderFailsTheListing) {
  Put("personal/mindmap/a.smm.json", "{}");
  // A library folder that is a link is not followed.
  std::filesystem::rename(Full("personal/mindmap"), Full("elsewhere"));
  // The target lies inside the vault and holds a valid item, so following the link would give a
  // listing of one. A link in place of the library folder must fail the call, unlike a missing
  // folder, which lists as empty, or a link within the library, which is skipped.
  std::filesystem::create_directory_symlink(Full("elsewhere"), Full("personal/mindmap"));
  auto tree = ListMindmaps(Scope());
  ASSERT_FALSE(tree);
  EXPECT_TRUE(tree.error().message().starts_with("read mindmap dir: ")) << tree.error().message();
}

TEST_F(AssetLibraryTest, SavesTheObjectReindentedWithAFinalNewline) {
  ASSERT_TRUE(SaveMindmap(Scope(), "work/Plan", R"({"a":1})"));
  EXPECT_EQ(Text("personal/mindmap/work/Plan.smm.json"), "{\n  \"a\": 1\n}\n");

  // Numbers beyond any machine type, their spelling, key order and escapes survive the round
  // trip.
  const std::string body =
      R"({"z":123456789012345678901234567890,"a":[1.50,-0e-7,1E400],"m":"\u00e9\/","k":{}})";
  ASSERT_TRUE(SaveSheet(Scope(), "Budget", body));
  auto read = GetSheet(Scope(), "Budget");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read,
            "{\n  \"z\": 123456789012345678901234567890,\n  \"a\": [\n    1.50,\n    -0e-7,\n"
            "    1E400\n  ],\n  \"m\": \"\\u00e9\\/\",\n  \"k\": {}\n}\n");
  // Saving what was read stores the same bytes again.
  ASSERT_TRUE(SaveSheet(Scope(), "Budget", *read));
  EXPECT_EQ(Text("personal/sheet/Budget.sheet.json"), *read);
}

TEST_F(AssetLibraryTest, RefusesBodiesThatAreNotObjects) {
  // The one-line layout differs from what a save writes, so even a rewrite of the same data would
  // show in the final comparison.
  Put("personal/whiteboard/Board.excalidraw.json", "{\"keep\": true}\n");
  // The last case is a valid array two bytes over the size limit. It must still give the
  // not-object error, which fixes the order of the two checks: object first, size second.
  const std::string cases[] = {"[1,2]",
                               "null",
                               "\"text\"",
                               "3",
                               "",
                               "{",
                               "{\"a\":1}x",
                               "{\"a\":\"\xff\"}",
                               "[" + std::string(kMaxAssetBytes, ' ') + "]"};
  for (const auto& body : cases) {
    auto st = SaveWhiteboard(Scope(), "Board", body);
    // Cuts the body short so that a failure does not print 20 MB of blanks.
    ASSERT_FALSE(st) << body.substr(0, 20);
    EXPECT_EQ(st.error().message(), "白板数据必须是 JSON 对象");
    // The same body is tried on a name with no file, since a refusal must neither change an item
    // nor create one.
    EXPECT_FALSE(SaveWhiteboard(Scope(), "New", body));
  }
  EXPECT_EQ(Text("personal/whiteboard/Board.excalidraw.json"), "{\"keep\": true}\n");
  EXPECT_FALSE(Exists("personal/whiteboard/New.excalidraw.json"));
}

TEST_F(AssetLibraryTest, SizeLimitIsInclusive) {
  // {"a":"xxx…"} of exactly the limit, and one byte more.
  std::string at_limit = "{\"a\":\"" + std::string(kMaxAssetBytes - 8, 'x') + "\"}";
  // The wrapping takes eight bytes, six in {"a":" and two in "}, so kMaxAssetBytes - 8 letters
  // reach the limit exactly and one letter more exceeds it.
  ASSERT_EQ(at_limit.size(), kMaxAssetBytes);
  std::string over = "{\"a\":\"" + std::string(kMaxAssetBytes - 7, 'x') + "\"}";
  auto st = SaveMindmap(Scope(), "big", over);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "导图数据过大（超过 20MB 上限）");
  EXPECT_FALSE(Exists("personal/mindmap/big.smm.json"));
  auto sheet = SaveSheet(Scope(), "big", over);
  ASSERT_FALSE(sheet);
  EXPECT_EQ(sheet.error().message(), "电子表格数据过大（超过 20MB 上限）");
  ASSERT_TRUE(SaveMindmap(Scope(), "big", at_limit));
  // The limit applies to the body as passed in, not to the re-indented file, which may therefore
  // end up larger than kMaxAssetBytes.
  EXPECT_EQ(std::filesystem::file_size(Full("personal/mindmap/big.smm.json")),
            kMaxAssetBytes + 6);  // "\n  " after "{", a blank after ":", two newlines
}

TEST_F(AssetLibraryTest, EachOverwriteOffersThePreviousContentToTheHistory) {
  std::string file = Full("personal/mindmap/Plan.smm.json");
  ASSERT_TRUE(SaveMindmap(Scope(), "Plan", R"({"v":1})"));
  EXPECT_TRUE(Calls().empty());  // nothing was there before
  ASSERT_TRUE(SaveMindmap(Scope(), "Plan", R"({"v":2})"));
  // The offered text is the indented form from disk, not the body first passed to the save, and it
  // is still version 1 although version 2 is already stored by now.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"offer mindmap " + file + " {\n  \"v\": 1\n}\n"}));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file-type bits. Items are readable by their owner alone, while the shape
  // library is stored as 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AssetLibraryTest, EditorSaveWithSyncNowLeavesIdenticalBytesAlone) {
  std::string file = Full("personal/mindmap/Plan.smm.json");
  ASSERT_TRUE(SaveMindmap(Scope(), "Plan", R"({"v":1})"));
  ino_t before = Inode(file);
  ClearCalls();
  // The blanks differ from the stored text, but the comparison is made after re-indenting, so this
  // body counts as identical.
  ASSERT_TRUE(
      SaveMindmapFromEditor(Context::Background(), Scope(), "Plan", "{ \"v\" : 1 }", true, true));
  EXPECT_EQ(Inode(file), before);
  // The upload is the only call: no snapshot is offered, yet sync still gets the request with the
  // stored bytes.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"upload " + file + " {\n  \"v\": 1\n}\n"}));

  // Changed bytes: snapshot, write, then the upload request.
  ClearCalls();
  ASSERT_TRUE(
      SaveMindmapFromEditor(Context::Background(), Scope(), "Plan", R"({"v":2})", true, false));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].starts_with("offer mindmap ")) << calls[0];
  EXPECT_EQ(calls[1], "upload " + file + " {\n  \"v\": 2\n}\n");
  // An atomic replace needs the new file to exist beside the old one before it takes over the
  // name, so the two cannot share an inode number.
  EXPECT_NE(Inode(file), before);
}

TEST_F(AssetLibraryTest, MustExistRefusesAMissingItemAndMakesNoFolder) {
  // The parent folder is missing as well, so the existence check has to come before any folder is
  // made.
  auto st = SaveMindmapFromEditor(Context::Background(), Scope(), "gone/Plan", "{}", false, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "导图不存在");
  EXPECT_FALSE(Exists("personal/mindmap/gone"));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(AssetLibraryTest, AFrozenPathIsNeitherWrittenNorSnapshotted) {
  Put("personal/sheet/Budget.sheet.json", "{\"old\": 1}\n");
  // The hold is on the folder, yet it must refuse a save to a file beneath it. It stays in the
  // local variable for the rest of the test.
  auto hold = coordination::HoldVaultCleanup(Full("personal/sheet"));
  ASSERT_TRUE(hold);
  auto st = SaveSheet(Scope(), "Budget", R"({"new":2})");
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), coordination::kErrSyncEditorCheckpointRequired));
  EXPECT_EQ(Text("personal/sheet/Budget.sheet.json"), "{\"old\": 1}\n");
  // No offer was recorded, so the refusal comes before the snapshot and not just before the write.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(AssetLibraryTest, NamesAreCleanedOrRefused) {
  // Trimming gives "work/../Plan" and cleaning gives "Plan"; the folder "work" need not exist.
  ASSERT_TRUE(SaveMindmap(Scope(), " work/../Plan ", "{}"));
  EXPECT_TRUE(Exists("personal/mindmap/Plan.smm.json"));
  // The suffix is added to every name, even one that already ends with it, so this is a second
  // item beside Plan.
  ASSERT_TRUE(SaveMindmap(Scope(), "Plan.smm.json", "{}"));
  EXPECT_TRUE(Exists("personal/mindmap/Plan.smm.json.smm.json"));
  ASSERT_TRUE(SaveMindmap(Scope(), "a\\b", "{}"));  // a backslash separates too
  EXPECT_TRUE(Exists("personal/mindmap/a/b.smm.json"));

  // Covers hidden and empty names, an absolute path, paths that climb out of the library and
  // characters that entry names may not hold. One bad element spoils the whole path, as in "a/.b".
  for (const char* bad : {"a/.b", "a/b?", "", "  ", "/abs", "../../escape", "..", "a/<b>", "x:y",
                          "p|q", "\"q\"", "star*"}) {
    EXPECT_FALSE(SaveMindmap(Scope(), bad, "{}")) << bad;
    EXPECT_FALSE(GetMindmap(Scope(), bad)) << bad;
  }
  // From personal/mindmap, "../../escape" would land in the vault folder itself; the next check
  // looks one level below that.
  EXPECT_FALSE(Exists("escape.smm.json"));
  EXPECT_FALSE(Exists("personal/escape.smm.json"));
}

TEST_F(AssetLibraryTest, ReadsMarkEditorOrCacheAndMissingItemsAreNotFound) {
  ASSERT_TRUE(SaveWhiteboard(Scope(), "Board", "{}"));
  std::string file = Full("personal/whiteboard/Board.excalidraw.json");
  // The save alone registers nothing, so the marks seen further down come from the reads.
  EXPECT_FALSE(coordination::HasSyncEditor(file));
  ASSERT_TRUE(GetWhiteboard(Scope(), "Board"));
  EXPECT_TRUE(coordination::HasSyncEditor(file));
  EXPECT_FALSE(coordination::HasSyncEditorView(file));
  // Empty strings still count as an editor: it is the presence of the argument that registers a
  // view, not its content.
  auto read = GetWhiteboardForEditor(Scope(), "Board", {"", ""});
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "{}\n");
  EXPECT_TRUE(coordination::HasSyncEditorView(file));

  const std::pair<const AssetLibrary*, const char*> missing[] = {
      {&MindmapLibrary(), "导图不存在"},
      {&SheetLibrary(), "电子表格不存在"},
      {&WhiteboardLibrary(), "白板不存在"},
  };
  for (const auto& [lib, text] : missing) {
    // The folder is missing too, and the answer must still be the family's not-found error.
    auto r = lib->Get(Scope(), "nothing/here", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), text);
  }

  // A cloud fetch that fails stops the read.
  sync_.Set(&SyncSide::ensure_document_context, [](const Context&, const std::string&) {
    return Result<bool>(Fail(Error("offline")));
  });
  // Board is on disk and was read above, so this failure shows that the fetch step runs for local
  // items too and that its error is passed on unchanged.
  auto offline = GetWhiteboard(Scope(), "Board");
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message(), "offline");
}

TEST_F(AssetLibraryTest, ShapeLibraryReadsAsStoredOrAsEmpty) {
  std::string file = ".tolv/excalidraw-library.json";
  auto none = GetExcalidrawLibrary(Scope());
  ASSERT_TRUE(none);
  // This is the JSON text null, which lets a caller tell a missing library from a damaged one,
  // answered with "[]".
  EXPECT_EQ(*none, "null");
  for (const char* broken : {"", "{not json", "[1,"}) {
    Put(file, broken);
    auto r = GetExcalidrawLibrary(Scope());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "[]") << broken;
  }
  // The odd blanks would not survive parsing and writing out again, so equal text proves that the
  // stored bytes are returned.
  Put(file, " {\"libraryItems\" : [ ] } ");
  EXPECT_EQ(*GetExcalidrawLibrary(Scope()), " {\"libraryItems\" : [ ] } ");
}

TEST_F(AssetLibraryTest, ShapeLibrarySavesByteForByteThroughTheAtomicWriter) {
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {"{\"libraryItems\":[]}", true},
      {"[]", true},
      {" [ {\"id\" : 1} ]\n", true},
      {"{\"libraryItems\":[{\"a\":1}],\"version\":2}", true},
      {"{}", false},
      {"null", false},
      {"{\"libraryItems\":null}", false},
      {"{\"libraryItems\":{}}", false},
      {"\"[]\"", false},
      {"[1,", false},
  };
  std::string file = Full(".tolv/excalidraw-library.json");
  for (const auto& c : cases) {
    // Resets the file for each case, so a refused body can be shown to have left it alone.
    Put(".tolv/excalidraw-library.json", "[\"before\"]");
    std::vector<std::string> phases;
    // Installed after the file is prepared, so only the save is recorded. The override ends with
    // each pass of the loop, before the phases vector that its hook refers to.
    base::SeamOverride<base::PrivateFileHooks> writer(base::PrivateFileSeam());
    writer.Set(&base::PrivateFileHooks::enter_phase,
               [&](std::string_view p) { phases.emplace_back(p); });
    auto st = SaveExcalidrawLibrary(Scope(), c.body);
    ASSERT_EQ(static_cast<bool>(st), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(Text(".tolv/excalidraw-library.json"), c.body);
      // Reaching the "replace" phase shows that the save went through the atomic writer and did
      // not overwrite the file in place.
      EXPECT_NE(std::find(phases.begin(), phases.end(), "replace"), phases.end());
      struct stat info{};
      ASSERT_EQ(::stat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0644u);
    } else {
      EXPECT_EQ(st.error().message(), "素材库数据必须是 JSON 数组或 excalidrawlib 对象");
      EXPECT_EQ(Text(".tolv/excalidraw-library.json"), "[\"before\"]");
      // A refused body never enters the writer, so the check comes before any file work.
      EXPECT_TRUE(phases.empty());
    }
  }
  // Two bytes over the limit, but an array is an accepted shape here, so the size error is the one
  // that must appear.
  auto big = SaveExcalidrawLibrary(Scope(), "[" + std::string(kMaxAssetBytes, ' ') + "]");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "素材库数据过大（超过 20MB 上限）");
}

}  // namespace
}  // namespace tolv::service
