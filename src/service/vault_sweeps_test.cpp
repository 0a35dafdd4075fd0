// Sweeps and reconciliation of a vault that is no longer current: they never write into the
// next vault's database nor keep writing into their own once it was switched away from.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/path_util.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "service/bulk_index.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/lifecycle_test_fixture.h"
#include "service/links.h"
#include "service/reconcile.h"
#include "service/vault_scope.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using namespace std::chrono_literals;
using tolv::testing::TempDir;
using tolv::testing::WriteFile;

int64_t Count(const models::VaultDB& db, const std::string& table) {
  auto s = db.Acquire();
  EXPECT_TRUE(s) << (s ? "" : s.error().message());
  if (!s) return -1;
  auto rows = s->QueryRows("SELECT COUNT(*) AS n FROM " + table);
  EXPECT_TRUE(rows);
  return rows ? (*rows)[0].Int("n") : -1;
}

// "<src path> -> <target raw>" for every link row, in id order.
std::vector<std::string> LinkRows(const models::VaultDB& db) {
  std::vector<std::string> out;
  auto s = db.Acquire();
  if (!s) return out;
  auto rows = s->QueryRows(
      "SELECT d.rel_path AS p, l.target_raw AS t FROM doc_links l "
      "JOIN documents d ON d.id = l.src_doc_id ORDER BY l.id");
  if (rows)
    for (const auto& r : *rows) out.push_back(r.Text("p") + " -> " + r.Text("t"));
  return out;
}

std::vector<std::string> DocPaths(const models::VaultDB& db) {
  std::vector<std::string> out;
  auto s = db.Acquire();
  if (!s) return out;
  auto rows = s->QueryRows("SELECT rel_path AS p FROM documents ORDER BY id");
  if (rows)
    for (const auto& r : *rows) out.push_back(r.Text("p"));
  return out;
}

// Blocks the thread that inserts the links of one document until opened: a pause point
// inside the link sweep's write, with the sweep's connection held meanwhile.
struct LinkWritePause {
  int64_t src_id = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false;
  bool open = false;

  static void Fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* p = static_cast<LinkWritePause*>(sqlite3_user_data(ctx));
    if (sqlite3_value_int64(argv[0]) == p->src_id) {
      std::unique_lock l(p->mu);
      p->reached = true;
      p->cv.notify_all();
      p->cv.wait(l, [&] { return p->open; });
    }
    sqlite3_result_int(ctx, 0);
  }
  void Install(const models::VaultDB& db) {
    auto s = db.Acquire();
    ASSERT_TRUE(s);
    ASSERT_EQ(sqlite3_create_function(s->native(), "pause_link_write", 1, SQLITE_UTF8, this, Fn,
                                      nullptr, nullptr),
              SQLITE_OK);
  }
  bool WaitReached() {
    std::unique_lock l(mu);
    return cv.wait_for(l, 20s, [&] { return reached; });
  }
  void Open() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
};

using SweepSwitchTest = LifecycleTest;

TEST_F(SweepSwitchTest, LinkSweepCutOffBySwitchWritesNothingIntoTheNextVault) {
  const std::string a = VaultDir("a"), b = VaultDir("b");
  constexpr int kDocs = 200;
  // Vault A: indexed documents whose links were never stored, so the sweep has to write all
  // of them; a trigger pauses it inside the write of the middle document.
  vault::SetupVault(a);
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  for (int i = 1; i <= kDocs; ++i) {
    std::string rel = "personal/post/d" + std::to_string(i) + ".md";
    std::string body = "# D" + std::to_string(i) + "\n[[d" + std::to_string(i % kDocs + 1) +
                       "]] [[nowhere " + std::to_string(i) + "]]\n";
    WriteFile(base::JoinPath(a, rel), body);
    models::Document doc;
    doc.title = "D" + std::to_string(i);
    doc.rel_path = rel;
    doc.category = "personal";
    doc.content_hash = HashContent(body);
    ASSERT_TRUE(models::UpsertDoc(models::CurrentDB(), doc));
    // With its full-text row, so that reconciliation finds nothing to index again and the
    // links are first written by the sweep.
    ASSERT_TRUE(models::SyncFTS(models::CurrentDB(), doc.id, doc.title, body, ""));
  }
  {
    auto s = models::CurrentDB().Acquire();
    ASSERT_TRUE(s);
    ASSERT_TRUE(
        s->ExecScript("CREATE TRIGGER pause_sweep BEFORE INSERT ON doc_links "
                      "BEGIN SELECT pause_link_write(NEW.src_doc_id); END"));
  }
  models::CloseDB();
  vault::ClearVault();

  LinkWritePause pause;
  pause.src_id = kDocs / 2;
  ports_.Set(&LifecyclePorts::init_db, [&pause](const std::string& dir) -> Result<models::VaultDB> {
    TOLV_CHECK(models::InitDB(dir));
    pause.Install(models::CurrentDB());  // only A's database has the trigger that calls it
    return models::CurrentDB();
  });
  boot_.Set(&BootSteps::stop_wait, 300ms);  // the paused sweep outlasts the close's wait

  ASSERT_TRUE(OpenVaultAt(a));
  ASSERT_TRUE(pause.WaitReached()) << "the sweep never reached the middle document";
  Status switched;
  std::thread switcher([&] { switched = SwitchVault(b); });
  ASSERT_TRUE(Eventually(
      [&] { return LineIndex("[boot] pipeline: still inside a step after 300ms") >= 0; }));
  pause.Open();
  switcher.join();
  ASSERT_TRUE(switched) << switched.error().message();
  ASSERT_EQ(vault::VaultRoot(), b);
  ASSERT_TRUE(Eventually([&] { return PipelineDone(2); }));

  EXPECT_EQ(Count(models::CurrentDB(), "doc_links"), 0) << "links of the old vault landed here";
  EXPECT_EQ(Count(models::CurrentDB(), "documents"), 0);
  EXPECT_GE(LineIndex("doc-links sweep: vault switched, stopped after"), 0);
  EXPECT_LT(LineIndex("doc-links sweep: indexed links for " + std::to_string(kDocs)), 0);
  std::vector<std::string> rest(kBootStepNames.begin() + 4, kBootStepNames.end());
  auto skipped = LoggedSteps("skipped (vault switched)");
  ASSERT_GE(skipped.size(), rest.size());
  EXPECT_EQ(std::vector<std::string>(skipped.begin(), skipped.begin() + rest.size()), rest);
}

TEST_F(SweepSwitchTest, ReconcileCutOffBySwitchIndexesNothingMore) {
  const std::string a = VaultDir("a"), b = VaultDir("b");
  constexpr int kFiles = 40, kPauseAt = 5;
  for (int i = 0; i < kFiles; ++i) {
    std::string rel = "personal/post/f" + std::to_string(100 + i) + ".md";
    WriteFile(base::JoinPath(a, rel), "file " + std::to_string(i));
    WriteFile(base::JoinPath(b, rel), "same path in the next vault " + std::to_string(i));
  }
  // The metadata mark is the last act of indexing one file; the fifth one pauses there.
  std::mutex mu;
  std::condition_variable cv;
  int marks = 0;
  bool open = false;
  base::SeamOverride meta(DocMetaSeam());
  meta.Set(&DocMetaHooks::mark_dirty, [&](int64_t) {
    std::unique_lock l(mu);
    if (++marks == kPauseAt) {
      cv.notify_all();
      cv.wait(l, [&] { return open; });
    }
  });
  boot_.Set(&BootSteps::stop_wait, 300ms);
  // Marks follow each committed batch: with batches of kPauseAt files, the pause comes after
  // the first batch, and the switch must stop the second.
  base::SeamOverride bulk(BulkIndexSeam());
  bulk.Set(&BulkIndexHooks::batch_docs, size_t{kPauseAt});
  int64_t gen_a = vault::VaultGen() + 1;
  // Only the first vault reconciles; the next one's own reconciliation would index its files.
  ports_.Set(&LifecyclePorts::reconcile_index,
             [gen_a](const Context& ctx, const VaultScope& scope) {
               if (scope.gen == gen_a) (void)ReconcileIndex(ctx, scope);
             });

  ASSERT_TRUE(OpenVaultAt(a));
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return marks >= kPauseAt; }));
  }
  // The reconciliation holds no connection while paused, so the switch goes through.
  ASSERT_TRUE(SwitchVault(b));
  {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
  ASSERT_TRUE(Eventually([&] { return PipelineDone(2); }));
  meta.Restore();

  EXPECT_EQ(Count(models::CurrentDB(), "documents"), 0);
  EXPECT_EQ(Count(models::CurrentDB(), "doc_links"), 0);
  {
    std::lock_guard l(mu);
    EXPECT_EQ(marks, kPauseAt) << "indexing went on after the switch";
  }
  EXPECT_LT(LineIndex("[reconcile] done:"), 0);

  // Back in A: exactly the files indexed before the switch are there.
  ASSERT_TRUE(SwitchVault(a));
  WaitForBootPipeline();
  EXPECT_EQ(DocPaths(models::CurrentDB()).size(), static_cast<size_t>(kPauseAt));
}

// The functions called directly with the scope of a vault that was switched away from.
class StaleScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault::SetupVault(a_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    ResetDocLookup();
    meta_.Set(&DocMetaHooks::mark_dirty, [this](int64_t) { marks_++; });
  }
  void TearDown() override {
    meta_.Restore();
    ResetDocLookup();
    models::CloseDB();
    vault::ClearVault();
  }
  std::string A(const std::string& rel) const { return a_.path() + "/" + rel; }
  std::string B(const std::string& rel) const { return b_.path() + "/" + rel; }

  TempDir a_, b_;
  std::atomic<int> marks_{0};
  base::SeamOverride<DocMetaHooks> meta_{DocMetaSeam()};
};

TEST_F(StaleScopeTest, SweepsAndIndexingOfAnOlderVaultWriteNothing) {
  struct Case {
    const char* name;
    bool next_db_opened;  // false: the switch is under way, A's database not yet closed
  };
  for (const Case& c : {Case{"next vault opened", true}, Case{"old database still open", false}}) {
    SCOPED_TRACE(c.name);
    // Fresh A for each case.
    models::CloseDB();
    std::filesystem::remove_all(a_.path());
    std::filesystem::remove_all(b_.path());
    vault::SetupVault(a_.path());
    ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    ResetDocLookup();
    ASSERT_TRUE(
        SaveDoc(VaultScope::Current(), *vault::RelPath::Parse("personal/post/x.md"), "# X\n[[y]]"));
    ASSERT_TRUE(
        SaveDoc(VaultScope::Current(), *vault::RelPath::Parse("personal/post/y.md"), "# Y\n[[x]]"));
    // Changes on disk that a sweep and a reconciliation of A would pick up.
    WriteFile(A("personal/post/x.md"), "# X\n[[z]]");
    std::filesystem::create_directories(A("personal/post/sub"));
    std::filesystem::rename(A("personal/post/y.md"), A("personal/post/sub/y.md"));
    WriteFile(A("personal/post/n.md"), "# N\n[[x]]");
    // The next vault has files at the same paths and no rows.
    for (auto rel : {"personal/post/x.md", "personal/post/sub/y.md", "personal/post/n.md"})
      WriteFile(B(rel), "# B\n[[x]] [[y]]");

    const VaultScope old = VaultScope::Current();
    const auto docs_before = DocPaths(old.db);
    const auto links_before = LinkRows(old.db);
    marks_ = 0;

    vault::SetupVault(b_.path());
    if (c.next_db_opened) {
      ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
    }
    ASSERT_FALSE(old.StillCurrent());

    logging::Capture cap;
    SweepDocLinks(old);
    auto n = ReconcileIndex(Context::Background(), old);
    EXPECT_EQ(n.repaired + n.newly_indexed + n.unresolved, 0);
    EXPECT_EQ(marks_.load(), 0);

    if (c.next_db_opened) {
      // A's handle refuses every write; nothing reaches the database now current.
      EXPECT_TRUE(Is(EnsureDocIndexed(old, *vault::RelPath::Parse("personal/post/n.md")).error(),
                     models::kErrVaultNotOpen));
      EXPECT_FALSE(IndexDocContent(old, *vault::RelPath::Parse("personal/post/n.md"), "# N", 3));
      EXPECT_FALSE(SyncDocLinks(old, 1, "[[x]]"));
      EXPECT_EQ(Count(models::CurrentDB(), "documents"), 0);
      EXPECT_EQ(Count(models::CurrentDB(), "doc_links"), 0);
      EXPECT_EQ(Count(models::CurrentDB(), "documents_fts"), 0);
      EXPECT_EQ(marks_.load(), 0);
    } else {
      // The sweeps drop their work: A's rows are as they were.
      EXPECT_EQ(DocPaths(old.db), docs_before);
      EXPECT_EQ(LinkRows(old.db), links_before);
      EXPECT_TRUE(cap.Contains("doc-links sweep: vault switched, stopped after 0 document(s)"));
    }
    models::CloseDB();
    vault::ClearVault();
  }
}

// The same calls with the scope of the current vault still do their work.
TEST_F(StaleScopeTest, CurrentScopeStillSweepsAndReconciles) {
  ASSERT_TRUE(
      SaveDoc(VaultScope::Current(), *vault::RelPath::Parse("personal/post/x.md"), "# X\n[[y]]"));
  ASSERT_TRUE(SaveDoc(VaultScope::Current(), *vault::RelPath::Parse("personal/post/y.md"), "# Y"));
  WriteFile(A("personal/post/x.md"), "# X\n[[z]]");
  WriteFile(A("personal/post/n.md"), "# N\n[[x]]");
  const VaultScope scope = VaultScope::Current();
  SweepDocLinks(scope);
  auto n = ReconcileIndex(Context::Background(), scope);
  EXPECT_EQ(n.newly_indexed, 1);
  EXPECT_EQ(LinkRows(scope.db),
            (std::vector<std::string>{"personal/post/x.md -> z", "personal/post/n.md -> x"}));
}

}  // namespace
}  // namespace tolv::service
