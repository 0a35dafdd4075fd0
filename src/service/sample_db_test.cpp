/*
 * Checks the index database packed into each sample vault against the Markdown files packed beside
 * it. For each locale the test lays the sample out, opens its database and compares document rows,
 * full-text rows and links with the embedded tree. It then runs reconciliation and the link sweep
 * and expects them to change nothing. The current vault and database are process-wide state, so
 * each round closes both before the next sample is opened.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/embedded_fs.h"
#include "base/path_util.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "models/links.h"
#include "models/mapper.h"
#include "service/documents.h"
#include "service/links.h"
#include "service/reconcile.h"
#include "tests/support/sample_trees.h"
#include "tests/support/temp_dir.h"
#include "vault/sample_vault.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

// A stat failure of any sort counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Reads the resolved links as (source, target) pairs; the set drops repeats and makes two readings
// comparable. A failed read is recorded as a test failure and gives an empty set.
std::set<std::pair<std::string, std::string>> LinkPairs() {
  auto links = models::ListResolvedLinks(models::CurrentDB());
  EXPECT_TRUE(links) << links.error().message();
  std::set<std::pair<std::string, std::string>> out;
  if (!links) return out;
  for (const auto& l : *links) out.emplace(l.src_rel, l.target_rel);
  return out;
}

// The database shipped in each sample is the one the vault store itself would build: every
// Markdown document it indexes has a current row, a full-text row and its links, so opening
// the sample finds nothing to catch up on.
TEST(SampleDatabaseTest, ShippedIndexMatchesTheSampleDocuments) {
  struct Case {
    const char* locale;
    const base::EmbeddedTree& tree;
    const char* linked;  // a document other documents link to
  };
  const Case cases[] = {
      {"zh-CN", base::EmbeddedTreeSampleVault(), "personal/post/项目/菜园计划.md"},
      {"en-US", base::EmbeddedTreeSampleVaultEn(), "personal/post/Projects/Garden Planner.md"}};
  testing::TempDir config;
  // Set before any sample is laid out, so that the config home is the temporary folder for the
  // whole test.
  testing::ScopedEnv config_env("TOLV_CONFIG_HOME", config.path().c_str());
  const char* build_dir = std::getenv("TOLV_BINARY_DIR");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    auto packed = c.tree.Read(".tolv/tolv.db");
    ASSERT_TRUE(packed);
    // The length is given because the header's 16th byte is a NUL, at which a string_view built
    // from the bare literal would stop.
    ASSERT_TRUE(packed->starts_with(std::string_view("SQLite format 3\0", 16)));
    // Built in a scratch copy under the build folder: none of its paths may be recorded.
    if (build_dir != nullptr && *build_dir != '\0') {
      EXPECT_EQ(packed->find(build_dir), std::string_view::npos);
    }

    auto laid = vault::EnsureSampleVaultForLocale(c.locale, &c.tree);
    ASSERT_TRUE(laid.ok()) << laid.err.message();
    vault::SetupVault(laid.root);
    const std::string db_file = base::JoinPath(vault::DatabaseDir(), "tolv.db");
    ASSERT_TRUE(Exists(db_file));
    // Checked before InitDB, since opening a database in WAL mode can create this file.
    EXPECT_FALSE(Exists(db_file + "-wal"));

    {
      // The inner block limits the capture to the open itself; a line at warning level or above
      // fails the test.
      logging::Capture opened;
      ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
      for (const auto& line : opened.Lines())
        EXPECT_LT(line.level, logging::Level::kWarn) << line.message;
    }

    std::map<std::string, std::string> expected;  // rel -> content
    for (const char* top : {"personal/post", "system"}) {
      for (auto f : c.tree.FilesUnder(top)) {
        std::string rel(f);
        // Only the base name is tested for a leading dot, so hidden files are left out of the
        // expected set.
        if (rel.ends_with(".md") && !base::BaseName(rel).starts_with("."))
          expected.emplace(rel, std::string(*c.tree.Read(rel)));
      }
    }
    ASSERT_FALSE(expected.empty());

    auto session = models::CurrentDB().Acquire();
    ASSERT_TRUE(session);
    auto docs = models::SelectRows<models::Document>(*session, "ORDER BY id");
    ASSERT_TRUE(docs) << docs.error().message();
    std::set<std::string> indexed;
    for (const auto& d : *docs) {
      SCOPED_TRACE(d.rel_path);
      indexed.insert(d.rel_path);
      auto it = expected.find(d.rel_path);
      // Must be fatal: the iterator is dereferenced just below.
      ASSERT_NE(it, expected.end());
      EXPECT_EQ(d.content_hash, HashContent(it->second));
      EXPECT_EQ(d.file_size, static_cast<int64_t>(it->second.size()));
      // The title is searched as a quoted phrase in the title column, for example title:"Garden
      // Planner". The rowid condition ties the hit to this document, as another one may match the
      // same words.
      auto hits = session->QueryRows(
          "SELECT rowid FROM documents_fts WHERE documents_fts MATCH ? AND rowid = ?",
          {"title:\"" + d.title + "\"", d.id});
      ASSERT_TRUE(hits) << hits.error().message();
      EXPECT_EQ(hits->size(), 1u) << d.title;
    }
    std::set<std::string> wanted;
    for (const auto& [rel, content] : expected) wanted.insert(rel);
    // The loop showed that every row has a file; equality also catches a file that has no row.
    EXPECT_EQ(indexed, wanted);
    auto fts = session->QueryRows("SELECT count(*) AS n FROM documents_fts");
    ASSERT_TRUE(fts);
    // Each document was found once by its own rowid, so an equal total rules out full-text rows
    // left over from other documents.
    EXPECT_EQ((*fts)[0].Int("n"), static_cast<int64_t>(docs->size()));
    session = Fail(models::ErrVaultNotOpen());  // hand the connection back

    // Every stored link shows up as a backlink of its target.
    auto links = LinkPairs();
    std::set<std::string> linkers;
    for (const auto& [src, target] : links) {
      if (target == c.linked) linkers.insert(src);
    }
    EXPECT_GE(linkers.size(), 2u);
    // Regroups the pairs by target, the shape in which Backlinks answers. A document that nothing
    // links to has no entry and is not queried.
    std::map<std::string, std::set<std::string>> by_target;
    for (const auto& [src, target] : links) by_target[target].insert(src);
    for (const auto& [target, srcs] : by_target) {
      auto back = Backlinks(VaultScope::Current(), *vault::RelPath::Parse(target), 0);
      ASSERT_TRUE(back) << target << ": " << back.error().message();
      std::set<std::string> got;
      for (const auto& b : *back) got.insert(b.rel_path);
      EXPECT_EQ(got, srcs) << target;
    }

    // Nothing left for the open to do: no new or moved file, and the links are complete.
    const auto scope = VaultScope::Current();
    auto counts = ReconcileIndex(Context::Background(), scope);
    // A shipped index that lags behind its files would show up here as work done or left
    // unresolved.
    EXPECT_EQ(counts.newly_indexed + counts.repaired + counts.unresolved, 0);
    EXPECT_TRUE(counts.error.empty()) << counts.error.message();
    // Run after reconciliation; the link set read before both must come out unchanged.
    SweepDocLinks(scope);
    EXPECT_EQ(LinkPairs(), links);

    // Drops the lookup, the database and the vault in turn, so the next locale does not start with
    // this sample's state.
    ResetDocLookup();
    models::CloseDB();
    vault::ClearVault();
  }
}

}  // namespace
}  // namespace tolv::service
