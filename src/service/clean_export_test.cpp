// The clean export on real vault folders: which paths go in, the archive's entries and their
// attributes, refusals of links and of files that change while they are copied, cancellation,
// and that no temporary archive outlives a failure.
#include "service/clean_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <map>

#include "localize/localize.h"
#include "logging/log.h"
#include "service/vault_reveal_dir.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "vault/recent_vaults.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

// The text of a catalog error as the service returns it.
std::string CatalogText(const char* key) { return localize::NewError(key).message(); }

// Calls the path filter directly, with no folder on disk. Rows that share a path but differ in
// is_dir, such as "personal/post/x.tmp", pin that a name dropped as a file may be kept as a
// folder. Upper-case rows such as "notes.LOG" pin that case does not matter, and the rows under
// personal/attachments show that ".log" and "tolv.db" are kept there while ".git" is still
// dropped.
TEST(CleanExportEntryTest, Rules) {
  struct Case {
    const char* rel;
    bool is_dir;
    bool exported;
  } cases[] = {
      {".", true, true},
      {".tolv", true, true},
      {".tolv", false, false},
      {".tolv/excalidraw-library.json", false, true},
      {".tolv/tolv.db", false, false},
      {".tolv/local-history", true, false},
      {".trash", true, false},
      {".versions", true, false},
      {".sync-recovery", true, false},
      {"README.md", false, false},
      {"personal", true, true},
      {"system", true, true},
      {"personal/post/a.md", false, true},
      {"system/.state", true, true},
      {"system/.state/favorites.json", false, true},
      {"system/.state/order.json", false, false},
      {"personal/post/.hidden.md", false, false},
      {"personal/post/.tolvorder.json", false, true},
      {"personal/post/.a.md.tags.json", false, true},
      {"personal/post/.tags.json", false, false},
      {"personal/post/.a.md.tags.json", true, false},
      {"personal/post/.git", true, false},
      {"personal/post/.sync-conflict", true, false},
      {"personal/post/Thumbs.DB", false, false},
      {"personal/post/.DS_Store", false, false},
      {"personal/attachments/2024/.keep", false, true},
      {"personal/attachments/.hidden", true, true},
      {"personal/attachments/.git/config", false, false},
      {"personal/attachments/.git", true, false},
      {"personal/attachments/.sync-x", false, false},
      {"personal/post/notes.LOG", false, false},
      {"personal/post/x.tmp", false, false},
      {"personal/post/a.lock", false, false},
      {"personal/post/ai_config.yml", false, false},
      {"personal/post/TOLV.DB", false, false},
      {"personal/attachments/x.log", false, true},
      {"personal/attachments/tolv.db", false, true},
      {"personal/post/x.tmp", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(internal::CleanExportEntry(c.rel, c.is_dir), c.exported)
        << c.rel << (c.is_dir ? " (folder)" : "");
}

// One archive entry as read back.
struct Entry {
  std::string data;
  uint16_t method = 0;
  time_t mtime = 0;
  // The Unix st_mode with its file type bits, not the permissions alone.
  uint32_t mode = 0;
};

// The entries by name; `order` (when given) receives the names in archive order.
std::map<std::string, Entry> ReadArchive(int fd, std::vector<std::string>* order = nullptr) {
  // Sorted by name, so it loses the archive's order, and a repeated name would overwrite the
  // earlier entry. The `order` list shows both.
  std::map<std::string, Entry> out;
  int err = 0;
  // libzip takes over the descriptor it is given and closes it with the archive. The duplicate
  // leaves the caller's own descriptor open, which the unzip check needs later.
  zip_t* za = zip_fdopen(::dup(fd), ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr) << "zip error " << err;
  // gtest's ASSERT macros need a function that returns void, so the failure is recorded above and
  // the early return is written by hand.
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    Entry e;
    e.method = st.comp_method;
    e.mtime = st.mtime;
    zip_uint8_t opsys;
    zip_uint32_t attr;
    zip_file_get_external_attributes(za, i, 0, &opsys, &attr);
    // Zip entries made for Unix carry st_mode in the upper 16 bits of the external attributes. A
    // regular file with mode 0640 is octal 100640, or 0x81A0, so its attribute starts with 0x81A0
    // and the shift gives that back.
    e.mode = attr >> 16;
    if (zip_file_t* f = zip_fopen_index(za, i, 0)) {
      e.data.resize(st.size);
      // Folder entries and empty files have size 0, for which the read must also return 0.
      EXPECT_EQ(zip_fread(f, e.data.data(), st.size), static_cast<zip_int64_t>(st.size));
      zip_fclose(f);
    }
    if (order) order->push_back(st.name);
    out[st.name] = std::move(e);
  }
  // Closes the archive without writing anything back, and with it the duplicated descriptor.
  zip_discard(za);
  return out;
}

// Points the configuration and temporary folders at fresh directories, so that recent-vault
// records and temporary archives stay apart from the user's own. The open vault is process-wide
// state, so it is cleared before and after each test.
class CleanExportTest : public ::testing::Test {
 protected:
  void SetUp() override { vault::ClearVault(); }
  void TearDown() override { vault::ClearVault(); }

  // A vault folder named `name`, registered in the recent list.
  std::string Vault(const std::string& name) {
    std::string p = dir_.Join(name);
    fs::create_directories(p);
    // The resolver refuses a folder that is not in the recent list, so without this call the
    // exports below would fail before reading a file.
    vault::RecordVaultUse(p);
    return p;
  }
  // Files in the temporary folder that exports use, other than the test's own folders.
  std::vector<std::string> TempNames() {
    std::vector<std::string> names;
    // Looks only at the folder's direct entries. An empty result therefore means that no file lies
    // directly in it, not that its subfolders are empty.
    for (const auto& e : fs::directory_iterator(tmp_.path()))
      if (!e.is_directory()) names.push_back(e.path().string());
    return names;
  }

  // The order of these members matters. Each folder must exist before the override that reads its
  // path, and destruction in reverse order ends the override before its folder goes.
  TempDir config_;
  testing::ScopedEnv config_env_{"TOLV_CONFIG_HOME", config_.path().c_str()};
  TempDir tmp_;
  testing::ScopedEnv tmp_env_{"TMPDIR", tmp_.path().c_str()};
  TempDir dir_;
  logging::Capture log_;
};

TEST_F(CleanExportTest, ArchiveHoldsTheVaultsOwnContentOnly) {
  const std::string p = Vault("v");
  // Used to create the files and again to check their contents. Its ten entries are the files=10
  // expected in the log line below.
  const std::map<std::string, std::string> kept = {
      {"personal/post/a.md", "# A\n"},
      {"personal/post/sub/b.md", std::string(100000, 'b')},
      {"personal/post/sub.md", "after the folder sub/ in a walk, before it as a string"},
      {"personal/post/.tolvorder.json", "[\"a.md\"]\n"},
      {"personal/post/.a.md.tags.json", "[\"t\"]\n"},
      {"personal/attachments/2024/.keep", ""},
      {"personal/attachments/x.log", "attachment"},
      {"personal/whiteboard/w.excalidraw.json", "{}"},
      {"system/.state/favorites.json", "{}\n"},
      {".tolv/excalidraw-library.json", "{\"library\":[]}"},
  };
  for (const auto& [rel, data] : kept) WriteFile(p + "/" + rel, data);
  // Each path breaks a different rule of the filter or repeats one at another depth, and none may
  // show up in `want`. Some sit beside kept files, so a rule that judged whole folders would not
  // pass.
  for (const char* rel :
       {".tolv/tolv.db", ".tolv/ui_config.yml", ".trash/1_x.md",
        ".versions/personal/post/a.md/index.json", ".sync-recovery/r.md",
        "personal/post/.hidden.md", "personal/post/x.tmp", "personal/attachments/.git/config",
        "system/.state/other.json", "personal/post/notes.LOG", "top.md"}) {
    WriteFile(p + "/" + rel, "left out");
  }
  ASSERT_EQ(::chmod((p + "/personal/post/a.md").c_str(), 0640), 0);
  // Set after the content is written, because writing would renew the modification time. The value
  // is even, so a zip time field that counts in steps of two seconds can hold it exactly.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (p + "/personal/post/a.md").c_str(), times, 0), 0);

  auto out = BuildCleanVaultExport(Context::Background(), p);
  ASSERT_TRUE(out) << out.error().message();
  std::vector<std::string> names;
  auto entries = ReadArchive(out->fd.get(), &names);

  // The order is by path component, not by whole string: "sub/" and its content come before
  // "sub.md", although '.' sorts before '/'. The folder ".tolv/" gets no entry of its own, unlike
  // "system/.state/".
  std::vector<std::string> want = {".tolv/excalidraw-library.json",
                                   "personal/",
                                   "personal/attachments/",
                                   "personal/attachments/2024/",
                                   "personal/attachments/2024/.keep",
                                   "personal/attachments/x.log",
                                   "personal/post/",
                                   "personal/post/.a.md.tags.json",
                                   "personal/post/.tolvorder.json",
                                   "personal/post/a.md",
                                   "personal/post/sub/",
                                   "personal/post/sub/b.md",
                                   "personal/post/sub.md",
                                   "personal/whiteboard/",
                                   "personal/whiteboard/w.excalidraw.json",
                                   "system/",
                                   "system/.state/",
                                   "system/.state/favorites.json"};
  EXPECT_EQ(names, want);
  // Indexing with a missing name would insert a default Entry with empty data and method 0. The
  // method check would then fail even for the empty ".keep".
  for (const auto& [rel, data] : kept) {
    EXPECT_EQ(entries[rel].data, data) << rel;
    EXPECT_EQ(entries[rel].method, ZIP_CM_DEFLATE) << rel;
  }
  EXPECT_EQ(entries["personal/post/a.md"].mode, S_IFREG | 0640);
  EXPECT_EQ(entries["personal/post/a.md"].mtime, 1700000000);
  // Only the type bit is checked, since the folder's permissions depend on the umask of the test
  // run.
  EXPECT_TRUE(S_ISDIR(entries["personal/post/"].mode));
  // The count covers files only. The archive has 18 entries, of which 8 are folders.
  EXPECT_TRUE(log_.Contains("[export] local clean archive completed (files=10, elapsed="));
  // The temporary archive is gone from its folder already; the descriptor holds it.
  EXPECT_TRUE(TempNames().empty());

  // The archive as another zip tool sees it.
  auto test = testing::RunProcess(
      {"unzip", "-t", fmt::format("/proc/{}/fd/{}", ::getpid(), out->fd.get())});
  // The archive has no name any more, so unzip reaches it through this process's entry in /proc.
  // Exit status 0 means that it read every entry and found the checksums right.
  EXPECT_EQ(test.exit_code, 0) << test.output;
}

// Each case puts one object that is neither a plain file nor a real folder among exported paths,
// and the whole export must fail instead of skipping it.
TEST_F(CleanExportTest, LinksAndSpecialFilesRefuseAndLeaveNoArchive) {
  TempDir outside;
  WriteFile(outside.Join("secret.md"), "secret");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"file link",
       [&](const std::string& p) {
         fs::create_symlink(outside.Join("secret.md"), p + "/personal/post/link.md");
       }},
      {"folder link",
       [&](const std::string& p) { fs::create_symlink(outside.path(), p + "/personal/post/d"); }},
      {"fifo", [](const std::string& p) { ::mkfifo((p + "/personal/post/f").c_str(), 0600); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new vault for each case, so that a link left by an earlier case cannot cause the refusal.
    const std::string p = Vault(fmt::format("v{}", n++));
    // Has to come before c.make, because it also creates the personal/post folder in which the
    // cases place their link or fifo.
    WriteFile(p + "/personal/post/a.md", "a");
    c.make(p);
    auto out = BuildCleanVaultExport(Context::Background(), p);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), CatalogText("service.error.clean_export_link"));
    EXPECT_TRUE(TempNames().empty());
  }
  EXPECT_TRUE(log_.Contains("[export] local clean archive failed: "));

  // A link in a folder that is not exported is never looked at.
  const std::string p = Vault("excluded");
  fs::create_directories(p + "/.trash");
  fs::create_symlink(outside.Join("secret.md"), p + "/.trash/l.md");
  // The same kind of link that made the first case fail is harmless here, because the filter
  // rejects .trash as a folder and nothing below it is visited.
  EXPECT_TRUE(BuildCleanVaultExport(Context::Background(), p));
}

// Uses the seam to alter a file at a fixed moment, after it is opened and checked but before its
// first byte is read. This makes a race that depends on timing repeatable.
TEST_F(CleanExportTest, FileChangingDuringTheCopyRefuses) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"grows", [](const std::string& f) { WriteFile(f, "a much longer text than before"); }},
      {"replaced",
       [](const std::string& f) {
         // The rename gives the path a new inode, while the open descriptor keeps the old one with
         // its size and modification time unchanged. Comparing just those two values through the
         // descriptor would miss this case.
         WriteFile(f + ".new", "other");
         fs::rename(f + ".new", f);
       }},
      {"touched",
       [](const std::string& f) {
         // Content and size stay the same and only the times move, to one second after the epoch,
         // so a check of the size alone would not notice.
         struct timespec t[2] = {{1, 0}, {1, 0}};
         ::utimensat(AT_FDCWD, f.c_str(), t, 0);
       }},
      {"removed", [](const std::string& f) { fs::remove(f); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = Vault(fmt::format("v{}", n++));
    WriteFile(p + "/personal/post/a.md", "text");
    // Lives for one pass of the loop. The hook refers to this pass's `c` and `p`, so the override
    // must not outlast them.
    base::SeamOverride<CleanExportHooks> hooks(CleanExportSeam());
    hooks.Set(&CleanExportHooks::opened, [&](const std::string& rel) {
      if (rel == "personal/post/a.md") c.change(p + "/" + rel);
    });
    auto out = BuildCleanVaultExport(Context::Background(), p);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), CatalogText("service.error.clean_export_changed"));
    EXPECT_TRUE(TempNames().empty());
  }
}

TEST_F(CleanExportTest, CancelledRequestStopsTheExport) {
  const std::string p = Vault("v");
  WriteFile(p + "/personal/post/a.md", "a");
  WriteFile(p + "/personal/post/b.md", "b");
  Context ctx = Context::WithCancel(Context::Background());
  base::SeamOverride<CleanExportHooks> hooks(CleanExportSeam());
  // Fires at the first file opened, a.md, while b.md is still to come. The export must then notice
  // the ended context by itself, since the hook returns nothing.
  hooks.Set(&CleanExportHooks::opened, [&](const std::string&) { ctx.Cancel(); });
  auto out = BuildCleanVaultExport(ctx, p);
  ASSERT_FALSE(out);
  // Compares the kind of the error, so the caller can tell a cancellation from a failed export.
  EXPECT_TRUE(Is(out.error(), base::kErrCanceled)) << out.error().message();
  EXPECT_TRUE(TempNames().empty());
}

TEST_F(CleanExportTest, EmptyVaultsGiveValidArchives) {
  const std::string bare = Vault("bare");
  auto none = BuildCleanVaultExport(Context::Background(), bare);
  ASSERT_TRUE(none) << none.error().message();
  // ReadArchive also returns an empty map when the archive cannot be opened, but it records a test
  // failure then, so the two cases stay apart.
  EXPECT_TRUE(ReadArchive(none->fd.get()).empty());

  const std::string p = Vault("v");
  fs::create_directories(p + "/personal");
  fs::create_directories(p + "/system");
  auto out = BuildCleanVaultExport(Context::Background(), p);
  ASSERT_TRUE(out) << out.error().message();
  auto entries = ReadArchive(out->fd.get());
  // Empty folders are entries in their own right, so a vault without a single file still keeps its
  // top-level structure.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries.contains("personal/"));
  EXPECT_TRUE(entries.contains("system/"));
  EXPECT_TRUE(log_.Contains("(files=0, elapsed="));
}

// A colon is an ordinary character in a Linux file name but is refused in an archive name. One
// such file fails the whole export and is neither renamed nor left out.
TEST_F(CleanExportTest, NamesAColonCannotCarryAreRefused) {
  const std::string p = Vault("v");
  WriteFile(p + "/personal/post/10:30.md", "a");
  auto out = BuildCleanVaultExport(Context::Background(), p);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "invalid archive path");
  EXPECT_TRUE(TempNames().empty());
}

TEST_F(CleanExportTest, OnlyRegisteredRealFoldersAreExported) {
  const std::string registered = Vault("reg");
  const std::string stranger = dir_.Join("stranger");
  fs::create_directories(stranger);
  const std::string link = dir_.Join("link");
  fs::create_symlink(registered, link);
  // The link is registered on purpose. Registration can then not be the reason for its refusal,
  // which leaves the fact that it is a link.
  vault::RecordVaultUse(link);
  struct Case {
    std::string path;
    const char* key;  // nullptr: accepted
  } cases[] = {
      {"", "service.error.no_repository_opened_yet_b9a4f8"},
      {"relative/v", "service.error.vault_reveal_absolute"},
      {stranger, "service.error.vault_reveal_registered"},
      {link, "service.error.vault_reveal_directory"},
      {registered + "/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Tests the resolver itself, whose errors the export passes on unchanged.
    auto dir = ResolveVaultRevealDirectory(c.path);
    if (!c.key) {
      ASSERT_TRUE(dir) << dir.error().message();
      // The trailing slash is gone from the result, so both spellings lead to the same registered
      // folder.
      EXPECT_EQ(*dir, registered);
      continue;
    }
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().message(), CatalogText(c.key));
  }
  EXPECT_TRUE(log_.Contains("[reveal] unregistered vault directory rejected"));
  // The open vault needs no registration.
  vault::SetupVault(stranger);
  // Must follow the table, whose first row expects "" to fail while no vault is open. Now the same
  // argument gives the open folder, although it was never recorded as used.
  EXPECT_EQ(ResolveVaultRevealDirectory("").value_or(""), stranger);
}

TEST_F(CleanExportTest, DownloadNameFromTheDisplayName) {
  struct Case {
    const char* folder;
    const char* want;
  } cases[] = {
      {"My Notes: 2024.", "My Notes_ 2024-clean.zip"},
      {" .. .", "vault-clean.zip"},
      {"a|b?c*d", "a_b_c_d-clean.zip"},
      {"笔记", "笔记-clean.zip"},
  };
  // The folders are never created, so the name comes from the path alone. In "My Notes: 2024." the
  // colon becomes '_' and the final dot is trimmed, while " .. ." trims to nothing and falls back
  // to "vault".
  for (const auto& c : cases) EXPECT_EQ(CleanVaultExportName(dir_.Join(c.folder)), c.want);
}

}  // namespace
}  // namespace tolv::service
