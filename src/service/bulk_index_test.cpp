// Indexing many files at once (first open, reconciliation) leaves the database exactly as
// indexing the same files one document at a time does: rows, full-text rows, links, the
// metadata queue and search answers, also when writes fail midway.
#include "service/bulk_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "models/test_util.h"
#include "segment/keyword_seg.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/links.h"
#include "service/reconcile.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::service {
namespace {

using tolv::testing::TempDir;
using tolv::testing::WriteFile;

// A small mixed vault: folders with shared file names, titles in two scripts, wiki and
// Markdown links forward and backward, self links, repeats and targets that never exist.
// `outside` files are indexed before the run and link to names only the run brings.
struct VaultFiles {
  std::vector<std::pair<std::string, std::string>> outside, run;
};

VaultFiles MakeVault() {
  const std::vector<std::string> folders = {"personal/post/notes", "personal/post/日记",
                                            "personal/post/proj/sub", "personal/post", "system"};
  const std::vector<std::string> words = {"alpha", "知识",  "river", "笔记",  "graph",
                                          "链接",  "stone", "搜索",  "delta", "索引"};
  std::mt19937 rng(7);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  struct Doc {
    std::string rel, name, title;
  };
  std::vector<Doc> docs;
  for (int i = 0; i < 90; ++i) {
    std::string folder = folders[pick(folders.size())];
    // Every ninth name repeats in several folders, so file-name links are ambiguous.
    std::string name = i % 9 == 0 ? "readme" : words[pick(words.size())] + " " + std::to_string(i);
    std::string title = i % 4 == 0 ? "" : words[pick(words.size())] + " " + words[pick(10)];
    if (i % 13 == 0) title = "Shared Title";
    docs.push_back({folder + "/" + name + ".md", name, title});
  }
  // One file per path: a repeated readme in the same folder keeps its first content.
  std::map<std::string, bool> seen;
  VaultFiles out;
  for (size_t i = 0; i < docs.size(); ++i) {
    const Doc& d = docs[i];
    if (seen[d.rel]) continue;
    seen[d.rel] = true;
    std::string body;
    if (!d.title.empty()) body += "# " + d.title + "\n\n";
    body += words[i % words.size()] + " " + words[(i * 7) % words.size()] + " text\n";
    int n = static_cast<int>(pick(5));
    for (int k = 0; k < n; ++k) {
      const Doc& t = docs[pick(docs.size())];
      switch (pick(6)) {
        case 0:
          body += "see [[" + t.name + "]]\n";
          break;
        case 1:
          body += "by title [[" + (t.title.empty() ? t.name : t.title) + "]]\n";
          break;
        case 2:
          body += "[md](" + t.rel.substr(t.rel.find('/') + 1) + ")\n";
          break;
        case 3:
          body += "[[missing " + std::to_string(pick(5)) + "]]\n";
          break;
        case 4:
          body += "[[" + d.name + "]] self\n";
          break;
        default:
          body += "[[" + t.rel + "|alias]] and again [[" + t.rel + "]]\n";
          break;
      }
    }
    body += "```\n[[inside code]]\n```\n";
    (i % 6 == 0 ? out.outside : out.run).emplace_back(d.rel, body);
  }
  out.outside.emplace_back("personal/post/hub.md",
                           "# Hub\n[[readme]] [[Shared Title]] [[alpha 1]] [[notes/river 2]] "
                           "[[proj/sub/graph 3]] [[知识 4]] [[gone]]\n");
  return out;
}

// What the comparison looks at, without timestamps and row ids of links.
struct Snapshot {
  std::vector<std::string> docs, fts, outside_links, links, search;
  std::vector<int64_t> dirty;
  bool operator==(const Snapshot&) const = default;
};

std::vector<std::string> Lines(const std::string& sql) { return models::RowLines(sql); }

constexpr const char* kLinkSql =
    "SELECT s.rel_path AS src, l.target_raw AS raw, t.rel_path AS target FROM doc_links l "
    "JOIN documents s ON s.id = l.src_doc_id LEFT JOIN documents t ON t.id = l.target_doc_id ";

void TakeRows(Snapshot& snap, const std::set<std::string>& outside) {
  snap.docs = Lines(
      "SELECT id, title, rel_path, category, file_size, tags, manual_tags, summary, content_hash, "
      "meta_hash, vec_hash FROM documents ORDER BY id");
  snap.fts = Lines("SELECT rowid, title, content, tags FROM documents_fts ORDER BY rowid");
  {
    auto s = models::CurrentDB().Acquire();
    ASSERT_TRUE(s);
    auto check = s->Exec("INSERT INTO documents_fts(documents_fts) VALUES('integrity-check')");
    EXPECT_TRUE(check) << check.error().message();
  }
  snap.outside_links.clear();
  for (auto& l : Lines(std::string(kLinkSql) + "ORDER BY s.id, l.id"))
    for (const auto& o : outside)
      if (l.starts_with("src=" + o + "|")) snap.outside_links.push_back(l);
}

void TakeLinksAndSearch(Snapshot& snap) {
  snap.links = Lines(std::string(kLinkSql) + "ORDER BY s.id, l.id");
  for (std::vector<std::string> terms : std::vector<std::vector<std::string>>{
           {"alpha"}, {"river", "stone"}, {"知识"}, {"Shared Title"}, {"text"}}) {
    auto hits = models::SearchFTS(models::CurrentDB(), terms[0], terms, 10);
    ASSERT_TRUE(hits) << hits.error().message();
    std::string line = terms[0] + ":";
    for (const auto& h : *hits) line += " " + h.Text("rel_path") + "/" + h.Text("snippet");
    snap.search.push_back(line);
  }
}

class BulkIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    meta_.Set(&DocMetaHooks::mark_dirty, [this](int64_t id) {
      std::lock_guard l(mu_);
      dirty_.push_back(id);
    });
  }
  void TearDown() override {
    meta_.Restore();
    models::CloseDB();
    vault::ClearVault();
  }

  // Lays the vault down in `dir`, indexes the outside files one at a time, writes the run's
  // files and indexes them with `index`; then runs the boot link sweep.
  Snapshot Build(const TempDir& dir, const std::function<void(const VaultScope&)>& index) {
    VaultFiles files = MakeVault();
    vault::SetupVault(dir.path());
    EXPECT_TRUE(models::InitDB(vault::DatabaseDir()));
    ResetDocLookup();
    std::set<std::string> outside;
    for (const auto& [rel, body] : files.outside) {
      WriteFile(dir.Join(rel), body);
      outside.insert(rel);
      auto path = vault::RelPath::Parse(rel);
      EXPECT_TRUE(path && EnsureDocIndexed(VaultScope::Current(), *path)) << rel;
    }
    for (const auto& [rel, body] : files.run) WriteFile(dir.Join(rel), body);
    {
      std::lock_guard l(mu_);
      dirty_.clear();
    }
    Snapshot snap;
    index(VaultScope::Current());
    TakeRows(snap, outside);
    SweepDocLinks(VaultScope::Current());
    TakeLinksAndSearch(snap);
    {
      std::lock_guard l(mu_);
      snap.dirty = dirty_;
    }
    std::sort(snap.dirty.begin(), snap.dirty.end());
    EXPECT_EQ(snap.docs.size(), files.outside.size() + files.run.size());
    models::CloseDB();
    vault::ClearVault();
    return snap;
  }

  // Indexing one document at a time, in walk order, through the normal path.
  Snapshot Reference() {
    TempDir dir;
    return Build(dir, [](const VaultScope& scope) {
      auto scan = ScanUnindexedContext(Context::Background(), scope, {});
      EXPECT_TRUE(scan.error.empty());
      for (const auto& f : scan.files) {
        if (models::FindDocByPath(scope.db, f.rel.Str())) continue;
        EXPECT_TRUE(EnsureDocIndexed(scope, f.rel)) << f.rel.Str();
      }
    });
  }

  std::mutex mu_;
  std::vector<int64_t> dirty_;
  base::SeamOverride<DocMetaHooks> meta_{DocMetaSeam()};
};

TEST_F(BulkIndexTest, ReconcileGivesTheRowsLinksAndSearchOfThePerDocumentPath) {
  Snapshot want = Reference();
  ASSERT_FALSE(want.links.empty());
  ASSERT_FALSE(want.dirty.empty());
  struct Case {
    const char* name;
    size_t batch;
    int workers;
    int failing_batch;  // -1: none
  };
  for (const Case& c : {Case{"one batch", 1000, 3, -1}, Case{"many batches", 7, 4, -1},
                        Case{"one worker, one chunk ahead", 5, 1, -1},
                        Case{"a failed batch redone one by one", 7, 3, 2}}) {
    SCOPED_TRACE(c.name);
    base::SeamOverride bulk(BulkIndexSeam());
    bulk.Set(&BulkIndexHooks::batch_docs, c.batch);
    bulk.Set(&BulkIndexHooks::workers, c.workers);
    if (c.workers == 1) bulk.Set(&BulkIndexHooks::batches_ahead, size_t{1});
    bulk.Set(&BulkIndexHooks::before_commit, [&c](size_t b) -> Status {
      if (static_cast<int>(b) == c.failing_batch) return Fail(Error("injected commit failure"));
      return Ok();
    });
    logging::Capture cap;
    TempDir dir;
    Snapshot got = Build(dir, [](const VaultScope& scope) {
      auto n = ReconcileIndex(Context::Background(), scope);
      EXPECT_TRUE(n.error.empty()) << n.error.message();
    });
    EXPECT_EQ(got.docs, want.docs);
    EXPECT_EQ(got.fts, want.fts);
    EXPECT_EQ(got.outside_links, want.outside_links);
    EXPECT_EQ(got.links, want.links);
    EXPECT_EQ(got.search, want.search);
    EXPECT_EQ(got.dirty, want.dirty);
    EXPECT_EQ(
        cap.Contains("indexing them one at a time") && cap.Contains("injected commit failure"),
        c.failing_batch >= 0);
  }
}

// A save between a batch's commit and the run's link pass wrote the document's links from its
// new content; the run must not put back those of the content it read.
TEST_F(BulkIndexTest, SaveBetweenTheRowsAndTheLinksKeepsItsLinks) {
  TempDir dir;
  vault::SetupVault(dir.path());
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  ResetDocLookup();
  WriteFile(dir.Join("personal/post/a.md"), "[[b]]\n");
  WriteFile(dir.Join("personal/post/b.md"), "b\n");
  WriteFile(dir.Join("personal/post/c.md"), "c\n");
  bool saved = false;  // the save marks the document too, on this thread
  meta_.Set(&DocMetaHooks::mark_dirty, [&](int64_t) {
    if (std::exchange(saved, true)) return;
    auto rel = vault::RelPath::Parse("personal/post/a.md");
    ASSERT_TRUE(rel);
    ASSERT_TRUE(SaveDoc(VaultScope::Current(), *rel, "[[c]]\n"));
  });
  auto n = ReconcileIndex(Context::Background(), VaultScope::Current());
  EXPECT_EQ(n.newly_indexed, 3);
  EXPECT_EQ(Lines(std::string(kLinkSql) + "ORDER BY s.id, l.id"),
            std::vector<std::string>{"src=personal/post/a.md|raw=c|target=personal/post/c.md|"});
}

// Bulk indexing does not keep the segmenter it loaded; the save that follows loads it again
// and its text and the indexed files are both found.
TEST_F(BulkIndexTest, SaveAfterBulkWorkLoadsTheSegmenterAgain) {
  static std::atomic<int64_t> minutes{1000000};
  base::SeamOverride<segment::SegmentClock> clock(segment::SegmentClockSeam());
  clock.Set(&segment::SegmentClock::now, [] {
    return std::chrono::steady_clock::time_point() + std::chrono::minutes(minutes.load());
  });
  segment::UnloadIdleKeywordSeg();  // what an earlier use left loaded
  ASSERT_FALSE(segment::SegmenterLoaded());
  TempDir dir;
  vault::SetupVault(dir.path());
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  ResetDocLookup();
  for (int i = 0; i < 30; ++i)
    WriteFile(dir.Join("personal/post/n" + std::to_string(i) + ".md"),
              "# 笔记 " + std::to_string(i) + "\n\n知识管理与搜索索引\n");
  const uint64_t loads = segment::SegmenterLoadCount();
  logging::Capture cap;
  auto n = ReconcileIndex(Context::Background(), VaultScope::Current());
  EXPECT_EQ(n.newly_indexed, 30);
  EXPECT_EQ(segment::SegmenterLoadCount(), loads + 1);
  EXPECT_FALSE(segment::SegmenterLoaded());
  EXPECT_TRUE(cap.Contains("dictionary unloaded at the end of bulk work"));

  auto rel = vault::RelPath::Parse("personal/post/saved.md");
  ASSERT_TRUE(rel);
  ASSERT_TRUE(SaveDoc(VaultScope::Current(), *rel, "# 保存\n\n周报里的复盘要点\n"));
  EXPECT_EQ(segment::SegmenterLoadCount(), loads + 2);
  EXPECT_TRUE(segment::SegmenterLoaded());  // a save keeps it for the idle delay
  for (auto [term, want] : std::vector<std::pair<std::string, size_t>>{{"复盘", 1}, {"知识", 10}}) {
    auto hits = models::SearchFTS(models::CurrentDB(), term, {term}, 10);
    ASSERT_TRUE(hits) << hits.error().message();
    EXPECT_EQ(hits->size(), want) << term;
  }
}

// The run's own checkpoint setting must not cut the commits off from the background
// checkpointer: saves after it are still counted, and their log is copied back.
TEST_F(BulkIndexTest, CommitsAfterBulkWorkStillReachTheCheckpointer) {
  TempDir dir;
  vault::SetupVault(dir.path());
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  ResetDocLookup();
  for (int i = 0; i < 20; ++i)
    WriteFile(dir.Join("personal/post/n" + std::to_string(i) + ".md"), "note text\n");
  auto n = ReconcileIndex(Context::Background(), VaultScope::Current());
  ASSERT_EQ(n.newly_indexed, 20);
  const uint64_t before = models::CurrentDB().CommitCount();
  auto rel = vault::RelPath::Parse("personal/post/n3.md");
  ASSERT_TRUE(rel);
  ASSERT_TRUE(SaveDoc(VaultScope::Current(), *rel, "changed text\n"));
  EXPECT_EQ(models::CurrentDB().CommitCount(), before + 1);
}

}  // namespace
}  // namespace tolv::service
