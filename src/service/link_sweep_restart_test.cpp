// A restart after edits made while the program was stopped: the boot steps that touch links
// (reconciliation, then the link sweep, which skips documents whose mark is current) leave
// exactly the links a sweep reading every file gives, and a restart with nothing changed
// writes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "models/db.h"
#include "models/test_util.h"
#include "service/links.h"
#include "service/reconcile.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using tolv::testing::TempDir;
using tolv::testing::WriteFile;

// Titles, paths, shared file names, wiki and Markdown links, and targets that do not exist yet.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"personal/post/a.md", "# Alpha\n[[Beta]] [[notes/c]] [[gone]] [x](d.md)\n"},
    {"personal/post/b.md", "# Beta\n[[Alpha]] [[readme]] [[missing one]]\n"},
    {"personal/post/notes/c.md", "# Gamma\n[[a]] [[Beta|the b]]\n```\n[[inside code]]\n```\n"},
    {"personal/post/d.md", "# Delta\n[[readme]] [[Gamma]] [[gone]]\n"},
    {"personal/post/notes/readme.md", "# Notes\n[[a]]\n"},
    {"system/e.md", "# Epsilon\n[[missing one]] [[Delta]]\n"},
};

// Writes in place, so that the file keeps its inode.
void Overwrite(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class LinkSweepRestartTest : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // Opens the vault and runs what the boot pipeline runs for links; returns the number of
  // commits of its link sweep.
  uint64_t Boot() {
    vault::SetupVault(dir_->path());
    auto st = models::InitDB(vault::DatabaseDir());
    EXPECT_TRUE(st) << st.error().message();
    ResetDocLookup();
    auto n = ReconcileIndex(Context::Background(), VaultScope::Current());
    EXPECT_TRUE(n.error.empty()) << n.error.message();
    return Sweep();
  }
  // The link sweep; returns the number of commits it made.
  uint64_t Sweep() {
    auto db = models::CurrentDB();
    uint64_t before = db.CommitCount();
    SweepDocLinks(VaultScope::Current());
    return db.CommitCount() - before;
  }
  void Stop() {
    models::CloseDB();
    vault::ClearVault();
    ResetDocLookup();
  }
  std::vector<std::string> Rows(const std::string& sql) { return models::RowLines(sql); }
  // The rows and links; link ids too, since a sweep keeps the rows of unchanged links.
  std::vector<std::string> State() {
    auto docs = Rows("SELECT id, title, rel_path, content_hash FROM documents ORDER BY id");
    auto links = Rows(
        "SELECT l.id, s.rel_path AS src, l.target_raw AS raw, t.rel_path AS target "
        "FROM doc_links l JOIN documents s ON s.id = l.src_doc_id "
        "LEFT JOIN documents t ON t.id = l.target_doc_id ORDER BY s.id, l.id");
    docs.insert(docs.end(), links.begin(), links.end());
    return docs;
  }
  std::string Path(const std::string& rel) const { return dir_->Join(rel); }

  std::unique_ptr<TempDir> dir_;
};

using PathFn = std::function<std::string(const std::string&)>;

TEST_F(LinkSweepRestartTest, EditsWhileStoppedGiveTheLinksOfAFullSweep) {
  struct Case {
    const char* name;
    std::function<void(const PathFn& path)> edit;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](const PathFn&) {}},
      {"a document edited",
       [](const PathFn& path) {
         WriteFile(path("personal/post/d.md"), "# Delta\n[[Epsilon]] [[Alpha]] [[other gone]]\n");
       }},
      {"an edit in place that keeps the size and the modification time",
       [](const PathFn& path) {
         std::string p = path("personal/post/b.md");
         struct stat st{};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         Overwrite(p, "# Beta\n[[Gamma]] [[readme]] [[missing one]]\n");
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"a new document that dangling links name",
       [](const PathFn& path) { WriteFile(path("personal/post/gone.md"), "# Gone\n[[Alpha]]\n"); }},
      // No link of the others is dangling for it, yet their title links to Beta no longer
      // resolve.
      {"a new document that makes a title ambiguous",
       [](const PathFn& path) { WriteFile(path("system/other beta.md"), "# Beta\n"); }},
      {"a new document that makes a file name ambiguous",
       [](const PathFn& path) { WriteFile(path("system/readme.md"), "# Second readme\n"); }},
      {"a document deleted",
       [](const PathFn& path) { ASSERT_EQ(std::remove(path("personal/post/b.md").c_str()), 0); }},
      {"a document moved",
       [](const PathFn& path) {
         ASSERT_EQ(std::rename(path("personal/post/notes/c.md").c_str(),
                               path("personal/post/c.md").c_str()),
                   0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stop();
    dir_ = std::make_unique<TempDir>();
    for (const auto& [rel, text] : kFiles) WriteFile(Path(rel), text);
    Boot();  // the first index
    Stop();
    // Nothing changed since the first index: every mark is current.
    EXPECT_EQ(Boot(), 0u);
    Stop();
    c.edit([this](const std::string& rel) { return Path(rel); });
    Boot();
    std::vector<std::string> got = State();
    // What a sweep that trusts no mark makes of the same files and rows.
    {
      auto s = models::CurrentDB().Acquire();
      ASSERT_TRUE(s);
      ASSERT_TRUE(s->ExecScript("DELETE FROM doc_link_marks"));
    }
    ResetDocLookup();
    Sweep();
    EXPECT_EQ(got, State());
    // The full sweep marked every document again.
    EXPECT_EQ(Sweep(), 0u);
    Stop();
    // And the restart after that trusts the marks written.
    EXPECT_EQ(Boot(), 0u);
    EXPECT_EQ(got, State());
  }
}

}  // namespace
}  // namespace tolv::service
