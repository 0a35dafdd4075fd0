// Entry names, the document tree with order files and cloud-only entries, and
// the state and order files underneath.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/json_util.h"
#include "base/text_format.h"
#include "logging/log.h"
#include "service/dir_order.h"
#include "service/doc_tree.h"
#include "service/safe_path.h"
#include "service/state_files.h"
#include "service/vault_scope.h"
#include "tests/support/temp_dir.h"
#include "vault/rel_path.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using tolv::testing::ReadFile;
using tolv::testing::TempDir;
using tolv::testing::WriteFile;

// Checks how folders are listed and how the small JSON files beside them are kept, working on real
// files in a temporary vault. The scan tests plant files, links and order lists and compare the
// resulting names, paths and JSON; cloud entries come from a replaced sync hook. The remaining
// vault tests call the folder, state file and order edits directly and look at bytes, modes and
// error numbers on disk. No database is opened. Many cases check that a refused operation left the
// disk as it was.
vault::RelPath R(const char* rel) { return *vault::RelPath::Parse(rel); }

TEST(ValidateEntryName, FirstFailingRuleWins) {
  struct Case {
    const char* name;
    const char* want;  // "" for accepted
  } cases[] = {
      {"", "名称不能为空"},
      {"a/*", "名称不能包含路径分隔符"},
      {"a\\b", "名称不能包含路径分隔符"},
      {".x*", "名称不能以 . 开头"},
      {"a<b", "名称不能包含 < > : \" | ? * 字符"},
      {"a:b", "名称不能包含 < > : \" | ? * 字符"},
      {"what?", "名称不能包含 < > : \" | ? * 字符"},
      {"say \"hi\"", "名称不能包含 < > : \" | ? * 字符"},
      {"p|q", "名称不能包含 < > : \" | ? * 字符"},
      {"Notes 2024", ""},
      {" padded ", ""},
  };
  for (const auto& c : cases) {
    auto st = ValidateEntryName(c.name);
    if (*c.want == 0) {
      EXPECT_TRUE(st) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message(), c.want) << c.name;
    }
  }
}

// A bare ".json" is no kind at all, and the match is case-sensitive: "A.MD" has no kind, and only
// HasMdSuffixFold accepts it.
TEST(ItemKinds, SuffixesPickTheLongestMatch) {
  EXPECT_EQ(KindOfName("a.md")->name, "doc");
  EXPECT_EQ(KindOfName("q.sheet.json")->name, "sheet");
  EXPECT_EQ(KindOfName("m.smm.json")->name, "mindmap");
  EXPECT_EQ(KindOfName("w.excalidraw.json")->name, "whiteboard");
  EXPECT_EQ(KindOfName("c.chat.json")->name, "chat");
  EXPECT_FALSE(KindOfName("x.json"));
  EXPECT_FALSE(KindOfName("A.MD"));
  EXPECT_TRUE(HasMdSuffixFold("A.MD"));
}

// Each test gets its own vault folder. post_ is the absolute path of personal/post, while the
// functions that take a RelPath need the path below the vault.
class VaultFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    vault::SetupVault(dir_.path());
    post_ = JoinPath(dir_.path(), "personal/post");
  }
  void TearDown() override { vault::ClearVault(); }
  std::string JoinPath(const std::string& a, const std::string& b) { return a + "/" + b; }
  TempDir dir_;
  std::string post_;
};

std::vector<std::string> Names(const std::vector<TreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  return out;
}

// Of everything planted, the image, the dot entries and the symbolic link must not show up. An
// empty folder must.
TEST_F(VaultFixture, TreeOrderFoldersFirstThenListedThenByteOrder) {
  WriteFile(post_ + "/b.md", "b");
  WriteFile(post_ + "/A.md", "a");
  WriteFile(post_ + "/c.md", "c");
  WriteFile(post_ + "/img.png", "png");
  WriteFile(post_ + "/.hidden.md", "h");
  WriteFile(post_ + "/sub/x.md", "x");
  std::filesystem::create_directories(post_ + "/empty");
  std::filesystem::create_directories(post_ + "/.trash");
  WriteFile(post_ + "/.trash/gone.md", "g");
  // Lists one name only. b.md therefore leads the files, and the rest follow in byte order, where
  // "A" comes before "c". Folders stay in front although the list does not name them.
  WriteFile(post_ + "/.tolvorder.json", "[\"b.md\"]\n");
  symlink((post_ + "/b.md").c_str(), (post_ + "/link.md").c_str());

  // Both arguments end in "/" here and in other tests do not. The node paths must come out the
  // same, without a doubled or missing slash.
  auto tree = ScanDir(Context::Background(), post_ + "/", dir_.path() + "/");
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(Names(*tree), (std::vector<std::string>{"empty", "sub", "b.md", "A.md", "c.md"}));
  EXPECT_EQ((*tree)[1].path, "personal/post/sub");
  EXPECT_EQ((*tree)[1].children[0].path, "personal/post/sub/x.md");
  // A local file carries neither a "children" nor a "remote_only" key, and the empty folder below
  // has no "children" key either.
  EXPECT_EQ(base::DumpJsonCompact(ToJson((*tree)[2])),
            R"({"name":"b.md","path":"personal/post/b.md","type":"file"})");
  EXPECT_EQ(base::DumpJsonCompact(ToJson((*tree)[0])),
            R"({"name":"empty","path":"personal/post/empty","type":"dir"})");
}

TEST_F(VaultFixture, TreeOrderListRepeatsCountAtLastPositionAndBadFileWarns) {
  WriteFile(post_ + "/a.md", "");
  WriteFile(post_ + "/b.md", "");
  WriteFile(post_ + "/c.md", "");
  // a.md stands at positions 0 and 2, and the later one counts. c.md at 1 therefore comes first,
  // then a.md, then the unlisted b.md.
  WriteFile(post_ + "/.tolvorder.json", R"(["a.md","c.md","a.md"])");
  auto tree = ScanDir(Context::Background(), post_, dir_.path());
  ASSERT_TRUE(tree);
  EXPECT_EQ(Names(*tree), (std::vector<std::string>{"c.md", "a.md", "b.md"}));

  WriteFile(post_ + "/.tolvorder.json", "{not json");
  logging::Capture cap;
  tree = ScanDir(Context::Background(), post_, dir_.path());
  ASSERT_TRUE(tree);
  EXPECT_EQ(Names(*tree), (std::vector<std::string>{"a.md", "b.md", "c.md"}));
  // The log line names the folder by its path key, not by the path itself.
  EXPECT_TRUE(cap.Contains("dir: read custom order failed (path_key=" + base::PathKey(post_) +
                           "): \"parse state file"));
}

// An order file that is damaged or is not a file: the tree comes in byte order without
// blocking (a FIFO is never opened for reading as one), and an edit neither follows a link nor
// writes over what it could not read.
TEST_F(VaultFixture, DamagedOrderFileGivesByteOrderAndEditsLeaveItAlone) {
  // The order of the values matters: the first three are regular files, and the tests "kind <=
  // Kind::kEmpty" below rely on that.
  enum class Kind { kGarbage, kTruncated, kEmpty, kDirectory, kFifo, kLink };
  const std::string file = post_ + "/.tolvorder.json";
  const std::string outside = dir_.path() + "/outside.json";
  const auto rel = R("personal/post");
  for (Kind kind : {Kind::kGarbage, Kind::kTruncated, Kind::kEmpty, Kind::kDirectory, Kind::kFifo,
                    Kind::kLink}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::filesystem::remove_all(post_);
    WriteFile(post_ + "/a.md", "a");
    WriteFile(post_ + "/b.md", "b");
    // Holds the names in reverse order. If the scan followed the link, b.md would come first and
    // the name check would notice.
    WriteFile(outside, R"(["b.md","a.md"])");
    std::string planted;
    switch (kind) {
      case Kind::kGarbage:
        planted = "\x01\xff{]";
        break;
      case Kind::kTruncated:
        planted = R"(["b.md","a.)";
        break;
      case Kind::kEmpty:
        break;
      case Kind::kDirectory:
        // The inner folder keeps the directory from being empty, so a plain remove cannot take it
        // away.
        std::filesystem::create_directories(file + "/inside");
        break;
      case Kind::kFifo:
        // Opening a FIFO for reading normally waits for a writer. No writer ever comes here, so a
        // blocking open would hang the test.
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        break;
      case Kind::kLink:
        std::filesystem::create_symlink(outside, file);
        break;
    }
    // Only the regular kinds are written. Writing to the FIFO would block, and writing through the
    // link would change the outside file.
    if (kind <= Kind::kEmpty) WriteFile(file, planted);

    logging::Capture cap;
    auto tree = ScanDir(Context::Background(), post_, dir_.path());
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(Names(*tree), (std::vector<std::string>{"a.md", "b.md"}));
    EXPECT_TRUE(cap.Contains("dir: read custom order failed"));
    // The edit has to fail, since it cannot know which names it would lose by writing a new list.
    EXPECT_FALSE(RemoveFromDirOrder(Context::Background(), rel, "a.md"));

    struct stat st;
    // lstat describes the link itself; stat would report the file it leads to and hide a replaced
    // link.
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    const bool same_kind = kind <= Kind::kEmpty       ? S_ISREG(st.st_mode)
                           : kind == Kind::kDirectory ? S_ISDIR(st.st_mode)
                           : kind == Kind::kFifo      ? S_ISFIFO(st.st_mode)
                                                      : S_ISLNK(st.st_mode);
    EXPECT_TRUE(same_kind);
    if (kind <= Kind::kEmpty) {
      EXPECT_EQ(ReadFile(file), planted);
    }
    EXPECT_EQ(ReadFile(outside), R"(["b.md","a.md"])");
    std::filesystem::remove_all(file);
  }
}

// A missing start folder is an error that callers can recognise, not an empty tree.
TEST_F(VaultFixture, TreeOfMissingFolderFails) {
  auto tree = ScanDir(Context::Background(), post_ + "/nope", dir_.path());
  ASSERT_FALSE(tree);
  EXPECT_TRUE(Is(tree.error(), base::kErrNotExist));
}

// Cloud entries only fill gaps: they never replace a local file or turn a local folder into a
// remote one.
TEST_F(VaultFixture, CloudOnlyEntriesMergeAfterLocalOnes) {
  WriteFile(post_ + "/b.md", "b");
  WriteFile(post_ + "/dir/have.md", "h");
  // Five entries must leave no trace besides the two that meet local files: gone.md with its flag
  // set, the bare directory entry, the hidden folder, and the two paths outside personal/post.
  const std::vector<CloudEntry> entries = {
      {"personal/post/b.md/y.md", false, "markdown"},    // a local file is in the way
      {"personal/post/dir/y.md", false, "markdown"},     // into the local folder
      {"personal/post/dir/have.md", false, "markdown"},  // local wins
      {"personal/post/new/deep.md", false, "markdown"},  // folder made to hold it
      {"personal/post/a.md", false, "markdown"},
      {"personal/post/gone.md", true, "markdown"},
      {"personal/post/folder", false, "directory"},
      {"personal/post/.hidden/h.md", false, "markdown"},
      {"personal/sheet/s.sheet.json", false, "sheet"},
      {"system/s.md", false, "markdown"},
  };
  base::SeamOverride sync(Sync());
  sync.Set(&SyncSide::cached_entries, [entries](const std::string&) { return entries; });
  auto tree = ScanDir(Context::Background(), post_, dir_.path());
  ASSERT_TRUE(tree);
  // Local nodes keep their places and the cloud-only ones follow as a group, so a.md comes last
  // although byte order would put it before b.md.
  EXPECT_EQ(Names(*tree), (std::vector<std::string>{"dir", "b.md", "new", "a.md"}));
  const auto& dir = (*tree)[0];
  ASSERT_EQ(Names(dir.children), (std::vector<std::string>{"have.md", "y.md"}));
  // Gaining a cloud-only child does not make the local folder remote.
  EXPECT_FALSE(dir.remote_only);
  EXPECT_FALSE(dir.children[0].remote_only);
  EXPECT_TRUE(dir.children[1].remote_only);
  EXPECT_EQ(dir.children[1].path, "personal/post/dir/y.md");
  // The folder "new" exists only to hold deep.md, so it is marked remote as well. The
  // "remote_only" key is written first and only when true.
  EXPECT_EQ(
      base::DumpJsonCompact(ToJson((*tree)[2])),
      R"({"remote_only":true,"name":"new","path":"personal/post/new","type":"dir",)"
      R"("children":[{"remote_only":true,"name":"deep.md","path":"personal/post/new/deep.md","type":"file"}]})");
  EXPECT_TRUE((*tree)[3].remote_only);
}

TEST_F(VaultFixture, SetDirOrderChecksFolderAndNames) {
  // "personal/postx" begins with the allowed folder's name but is not inside it, which a bare
  // prefix comparison would miss.
  auto st = SetDirOrder(R("personal/postx"), {"a.md"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "只能对 personal/post 下的项目排序");
  // One bad name refuses the whole list, even when the others are fine.
  st = SetDirOrder(R("personal/post"), {"a.md", ""});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "非法子名称: \"\"");
  st = SetDirOrder(R("personal/post/sub"), {"a/b"});
  ASSERT_FALSE(st);
  // The names are checked before the folder is made, so a refused call creates nothing.
  EXPECT_FALSE(std::filesystem::exists(post_ + "/sub"));

  // The path is cleaned before use: "./sub/" and "sub" lead to the same order file. The missing
  // folder is created on the way.
  ASSERT_TRUE(SetDirOrder(R("personal/post/./sub/"), {"z.md", "a.md"}));
  EXPECT_EQ(ReadFile(post_ + "/sub/.tolvorder.json"), "[\n  \"z.md\",\n  \"a.md\"\n]\n");
  // An empty list means no custom order, so the file is deleted instead of being written as an
  // empty array.
  ASSERT_TRUE(SetDirOrder(R("personal/post/sub"), {}));
  EXPECT_FALSE(std::filesystem::exists(post_ + "/sub/.tolvorder.json"));
  EXPECT_TRUE(SetDirOrder(R("personal/post/sub"), {}));  // nothing to delete
}

TEST_F(VaultFixture, CreateDirMakesParentsAndRefusesBadPaths) {
  const VaultScope scope = VaultScope::Current();
  ASSERT_TRUE(CreateDir(scope, R("personal/post/a/b")));
  struct stat st;
  ASSERT_EQ(stat((post_ + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(CreateDir(scope, R("personal/post/a/b")));  // already there
  TempDir outside;
  // The link leads to a folder that exists and could be written to, so only the refusal to follow
  // links stops the call. ELOOP tells this apart from ENOTDIR below, where a regular file stands
  // in the way.
  ASSERT_EQ(symlink(outside.path().c_str(), (post_ + "/ln").c_str()), 0);
  auto linked = CreateDir(scope, R("personal/post/ln/new"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(ErrnoOf(linked.error()), ELOOP);
  EXPECT_FALSE(std::filesystem::exists(outside.path() + "/new"));
  WriteFile(post_ + "/file", "f");
  EXPECT_EQ(ErrnoOf(CreateDir(scope, R("personal/post/file/x")).error()), ENOTDIR);
}

TEST_F(VaultFixture, StateFileFormatModeAndErrors) {
  auto root = *platform::ConfinedDir::Open(dir_.path());
  // Neither parent folder exists yet; the write has to make them. The file ends up 0600 and the
  // folders 0755.
  std::string path = post_ + "/new/dir/state.json";
  const auto rel = R("personal/post/new/dir/state.json");
  ASSERT_TRUE(WriteJsonFileAtomic(root, rel, base::Json::array({"a", "b"})));
  EXPECT_EQ(ReadFile(path), "[\n  \"a\",\n  \"b\"\n]\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((post_ + "/new/dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ASSERT_TRUE(WriteJsonFileAtomic(root, rel, base::Json{{"k", "<&>"}}));
  EXPECT_EQ(ReadFile(path), "{\n  \"k\": \"\\u003c\\u0026\\u003e\"\n}\n");
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(post_ + "/new/dir")) (void)e, ++n;
  EXPECT_EQ(n, 1);  // no temporary left behind

  base::Json got;
  auto keep = [&](const base::Json& j) {
    got = j;
    return Status(Ok());
  };
  auto bg = Context::Background();
  ASSERT_TRUE(ReadJsonFileContext(bg, root, rel, keep));
  EXPECT_EQ(got["k"], "<&>");

  // The not-exist error stays recognisable, so a caller can treat a missing file differently from
  // a damaged one.
  auto missing = ReadJsonFileContext(bg, root, R("personal/post/none.json"), keep);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), base::kErrNotExist));

  WriteFile(post_ + "/bad.json", "[1,");
  auto bad = ReadJsonFileContext(bg, root, R("personal/post/bad.json"), keep);
  ASSERT_FALSE(bad);
  // The message gives the full path on disk, not the path below the vault.
  EXPECT_TRUE(bad.error().message().starts_with("parse state file " + post_ + "/bad.json"));

  auto ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();
  EXPECT_TRUE(Is(ReadJsonFileContext(ctx, root, rel, keep).error(), base::kErrCanceled));
  // Even a cancelled call returns a release function, and calling it must do no harm, so callers
  // can run it without checking the status first.
  auto [unused, cancelled] = BeginCacheMutation(ctx, post_ + "/x.json");
  EXPECT_TRUE(Is(cancelled.error(), base::kErrCanceled));
  unused();

  // Takes the same path as the cancelled try, which therefore must not have left it held.
  auto [release, ok] = BeginCacheMutation(bg, post_ + "/x.json");
  EXPECT_TRUE(ok);
  release();

  // Neither side follows a link on the way out of the vault.
  TempDir outside;
  WriteFile(outside.path() + "/state.json", "[\"outside\"]");
  ASSERT_EQ(symlink(outside.path().c_str(), (post_ + "/ln").c_str()), 0);
  const auto linked = R("personal/post/ln/state.json");
  EXPECT_EQ(ErrnoOf(ReadJsonFileLocal(root, linked, keep).error()), ELOOP);
  EXPECT_EQ(ErrnoOf(WriteJsonFileAtomic(root, linked, base::Json::array()).error()), ELOOP);
  EXPECT_EQ(ReadFile(outside.path() + "/state.json"), "[\"outside\"]");
}

TEST_F(VaultFixture, OrderEdits) {
  const auto rel = R("personal/post");
  auto bg = Context::Background();
  auto root = *platform::ConfinedDir::Open(dir_.path());
  std::string file = post_ + "/.tolvorder.json";
  // Dereferences both results unchecked, so it may be called only while the order file is absent
  // or holds a readable list.
  auto read = [&] {
    return *ReadDirOrderWith(root, *DirOrderFilePath(rel.Str()), ReadJsonFileLocal);
  };

  ASSERT_TRUE(RemoveFromDirOrder(bg, rel, "x"));  // no file: nothing created
  EXPECT_FALSE(std::filesystem::exists(file));

  // "b" is listed twice, and one removal must take out both, leaving a and c.
  ASSERT_TRUE(WriteDirOrderFile(rel, {"a", "b", "c", "b"}));
  ASSERT_TRUE(RemoveFromDirOrder(bg, rel, "b"));
  EXPECT_EQ(read(), (std::vector<std::string>{"a", "c"}));

  // Renaming a name that is not listed succeeds but must not rewrite the file; the unchanged write
  // time shows it.
  auto before = std::filesystem::last_write_time(file);
  ASSERT_TRUE(RenameInDirOrder(bg, rel, "zz", "yy"));
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  ASSERT_TRUE(RenameInDirOrder(bg, rel, "c", "d"));
  EXPECT_EQ(read(), (std::vector<std::string>{"a", "d"}));

  // Removing the last name deletes the file, as setting an empty order does.
  ASSERT_TRUE(RemoveFromDirOrder(bg, rel, "a"));
  ASSERT_TRUE(RemoveFromDirOrder(bg, rel, "d"));
  EXPECT_FALSE(std::filesystem::exists(file));

  // Neither edit may replace a list it could not parse, so both fail and the bytes stay.
  WriteFile(file, "nope");
  EXPECT_FALSE(RemoveFromDirOrder(bg, rel, "a"));
  EXPECT_FALSE(RenameInDirOrder(bg, rel, "a", "b"));
  EXPECT_EQ(ReadFile(file), "nope");

  // "null" is valid JSON and reads as an empty order, unlike the damaged text above.
  WriteFile(file, "null");
  EXPECT_TRUE(read().empty());
}

}  // namespace
}  // namespace tolv::service
