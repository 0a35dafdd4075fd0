/*
 * Exercises the path and subtree locks with real threads, along with the folder-containment rules
 * used around them. The blocking tests share one pattern: take a lock, start tasks that want a
 * conflicting or an unrelated one, check which are stuck and which finish, then release and check
 * that the rest finish. The last test mixes locks, freezes, writes, presence and cache marks at
 * random, keeps its own record of who holds what, and finally checks that no coordination state is
 * left.
 */
#include "coordination/sync_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/path_containment.h"
#include "coordination/cleanup_holds.h"
#include "coordination/editor_registry.h"
#include "coordination/sync_freeze.h"
#include "tests/support/temp_dir.h"
#include "tests/support/threads.h"

namespace tolv::coordination {
namespace {

using testing::DoneWithin;
using testing::Start;
using testing::StillBlocked;

// Only the folder itself tells the two rules apart. The "/v/ab" rows catch a plain prefix
// comparison, which would place them inside "/v/a".
TEST(PathContainment, TwoRulesDifferOnTheFolderItself) {
  struct Case {
    const char* path;
    const char* folder;
    bool strictly_inside;  // lock rule
    bool in_or_below;      // hold and removal rule
  };
  const Case cases[] = {
      {"/v/a/b.md", "/v/a", true, true},   {"/v/a", "/v/a", false, true},
      {"/v/ab.md", "/v/a", false, false},  {"/v/ab/c", "/v/a", false, false},
      {"/v/a/b/c.md", "/v/a", true, true}, {"/v", "/v/a", false, false},
      {"/w/a/b.md", "/v/a", false, false}, {"a/b", "a", true, true},
      {"a/b", "/a", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::PathStrictlyInsideFolder(c.path, c.folder), c.strictly_inside)
        << c.path << " in " << c.folder;
    EXPECT_EQ(base::PathInOrBelowFolder(c.path, c.folder), c.in_or_below)
        << c.path << " in " << c.folder;
  }
  // The hold rule cleans its arguments; the lock rule expects cleaned ones.
  EXPECT_TRUE(base::PathInOrBelowFolder("/v/./a//b.md", "/v/a/"));
  // This cleans to "/v/a/b.md", inside the folder. The next one cleans to "/v/b.md", outside,
  // although its raw text starts with "/v/a/".
  EXPECT_TRUE(base::PathInOrBelowFolder("/v/x/../a/b.md", "/v/a"));
  EXPECT_FALSE(base::PathInOrBelowFolder("/v/a/../b.md", "/v/a"));
}

// From "/v/a" to "/v/b/c" is one step up to "/v", then "b/c". There is no answer between an
// absolute and a relative path, nor from "../a" to "b", which would need the name of the current
// directory.
TEST(PathContainment, LexicalRelPath) {
  EXPECT_EQ(base::LexicalRelPath("/v", "/v/a/b"), "a/b");
  EXPECT_EQ(base::LexicalRelPath("/v/a", "/v/a"), ".");
  EXPECT_EQ(base::LexicalRelPath("/v/a", "/v/b/c"), "../b/c");
  EXPECT_EQ(base::LexicalRelPath("/", "/x"), "x");
  EXPECT_EQ(base::LexicalRelPath("a", "b"), "../b");
  EXPECT_EQ(base::LexicalRelPath("/v", "x"), std::nullopt);
  EXPECT_EQ(base::LexicalRelPath("../a", "b"), std::nullopt);
}

TEST(SyncLocks, SubtreeLockGatesOnlyPathsStrictlyInsideIt) {
  testing::TempDir tmp;
  const std::string v = tmp.path();
  struct Case {
    std::string path;
    bool waits;
  };
  const Case cases[] = {
      {v + "/a/b.md", true},
      {v + "/a/c/d.md", true},
      {v + "/./a//e.md", true},
      {v + "/ab.md", false},
      {v + "/a", false},
      {v + "/b/a/x.md", false},
      {v, false},
  };
  base::ScopedRelease subtree = LockSyncSubtree(v + "/a");
  std::vector<std::future<void>> tasks;
  std::vector<std::atomic<bool>> locked(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    tasks.push_back(Start([&, i] {
      base::ScopedRelease unlock = LockSyncPath(cases[i].path);
      locked[i] = true;
    }));
  }
  // The free cases are awaited first, which gives the others time to reach the gate before they
  // are tested for being stuck.
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].waits) {
      EXPECT_TRUE(DoneWithin(tasks[i])) << cases[i].path;
    }
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].waits) {
      EXPECT_TRUE(StillBlocked(tasks[i])) << cases[i].path;
    }
  }
  subtree();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_TRUE(DoneWithin(tasks[i])) << cases[i].path;
    EXPECT_TRUE(locked[i]) << cases[i].path;
  }
}

// Covers both waits: the subtree lock claims its folder at once and then waits out the held path
// lock, while a newcomer stays behind until the subtree lock itself is released.
TEST(SyncLocks, SubtreeLockWaitsOutHeldPathLocksAndBlocksNewOnes) {
  testing::TempDir tmp;
  const std::string a = tmp.Join("a");
  base::ScopedRelease held = LockSyncPath(a + "/x.md");
  std::atomic<bool> subtree_granted = false;
  std::atomic<bool> y_locked = false;
  base::ScopedRelease subtree;
  std::mutex subtree_mu;
  auto sub = Start([&] {
    base::ScopedRelease s = LockSyncSubtree(a);
    subtree_granted = true;
    std::lock_guard lk(subtree_mu);
    // Moved out so that the lock outlives the task; left in `s`, it would be released when the
    // lambda ends and the newcomer would get through too early.
    subtree = std::move(s);
  });
  // Also gives the task time to claim the folder; if the newcomer below came first, it could take
  // its lock at once.
  EXPECT_TRUE(StillBlocked(sub));
  // The folder is already claimed: a newcomer inside it waits behind the subtree lock.
  auto y = Start([&] {
    base::ScopedRelease u = LockSyncPath(a + "/y.md");
    y_locked = true;
  });
  EXPECT_TRUE(StillBlocked(y));
  held();
  EXPECT_TRUE(DoneWithin(sub));
  EXPECT_TRUE(subtree_granted);
  EXPECT_TRUE(StillBlocked(y));
  EXPECT_FALSE(y_locked);
  {
    std::lock_guard lk(subtree_mu);
    subtree();
  }
  EXPECT_TRUE(DoneWithin(y));
}

TEST(SyncLocks, FoldersOwnPathLockDoesNotBlockItsSubtreeLock) {
  testing::TempDir tmp;
  const std::string a = tmp.Join("a");
  base::ScopedRelease own = LockSyncPath(a);
  // Because 'b' sorts after '/', the search for holders from a + "/" on lands on this entry. Only
  // the containment test rejects it and keeps the subtree lock from waiting.
  base::ScopedRelease sibling = LockSyncPath(tmp.Join("ab.md"));
  auto subtree = Start([&] { base::ScopedRelease s = LockSyncSubtree(a); });
  EXPECT_TRUE(DoneWithin(subtree));
}

TEST(SyncLocks, NestedSubtreesExcludeEachOtherSiblingsDoNot) {
  testing::TempDir tmp;
  const std::string a = tmp.Join("a");
  base::ScopedRelease outer = LockSyncSubtree(a);
  auto sibling = Start([&] { base::ScopedRelease s = LockSyncSubtree(tmp.Join("ab")); });
  EXPECT_TRUE(DoneWithin(sibling));
  auto inner = Start([&] { base::ScopedRelease s = LockSyncSubtree(a + "/b"); });
  auto same = Start([&] { base::ScopedRelease s = LockSyncSubtree(a + "/."); });
  auto parent = Start([&] { base::ScopedRelease s = LockSyncSubtree(tmp.path()); });
  EXPECT_TRUE(StillBlocked(inner));
  EXPECT_TRUE(StillBlocked(same));
  EXPECT_TRUE(StillBlocked(parent));
  // The three waiters exclude one another as well: `same` covers `inner`, and `parent` covers
  // both. They finish in turn because each lets go when its lambda ends.
  outer();
  EXPECT_TRUE(DoneWithin(inner));
  EXPECT_TRUE(DoneWithin(same));
  EXPECT_TRUE(DoneWithin(parent));
}

TEST(SyncLocks, PathLockIsPerCleanedPath) {
  testing::TempDir tmp;
  base::ScopedRelease held = LockSyncPath(tmp.Join("a/b.md"));
  auto same = Start([&] { base::ScopedRelease u = LockSyncPath(tmp.path() + "/./a//b.md"); });
  auto other = Start([&] { base::ScopedRelease u = LockSyncPath(tmp.Join("a/c.md")); });
  EXPECT_TRUE(DoneWithin(other));
  EXPECT_TRUE(StillBlocked(same));
  held();
  EXPECT_TRUE(DoneWithin(same));
}

TEST(SyncLocks, PathLockReleasableFromAnotherThread) {
  testing::TempDir tmp;
  base::ScopedRelease held = LockSyncPath(tmp.Join("f.md"));
  auto releaser = Start([&] { held(); });
  EXPECT_TRUE(DoneWithin(releaser));
  auto again = Start([&] { base::ScopedRelease u = LockSyncPath(tmp.Join("f.md")); });
  EXPECT_TRUE(DoneWithin(again));
}

TEST(SyncLocks, GenerationRisesTwicePerPathLockAndNotForSubtrees) {
  testing::TempDir tmp;
  uint64_t g0 = ImageCleanupGeneration();
  // The second pair of parentheses calls the release at once: one rise for taking the lock, one
  // for giving it back.
  LockSyncPath(tmp.Join("a.md"))();
  EXPECT_EQ(ImageCleanupGeneration(), g0 + 2);
  LockSyncSubtree(tmp.Join("d"))();
  EXPECT_EQ(ImageCleanupGeneration(), g0 + 2);
}

TEST(SyncLocks, HasSyncEditorSeesViewsCacheMarksAndWrites) {
  testing::TempDir tmp;
  const std::string read = tmp.Join("read.md"), cached = tmp.Join("cached.md"),
                    writing = tmp.Join("writing.md"), untouched = tmp.Join("untouched.md");
  MarkSyncEditor(read);
  MarkSyncCache(cached);
  Result<base::ScopedRelease> write = BeginSyncActivity(writing);
  ASSERT_TRUE(write);
  EXPECT_TRUE(HasSyncEditor(read));
  EXPECT_TRUE(HasSyncEditorView(read));
  EXPECT_TRUE(HasSyncEditor(cached));
  EXPECT_FALSE(HasSyncEditorView(cached));
  EXPECT_TRUE(HasSyncEditor(writing));
  EXPECT_FALSE(HasSyncEditor(untouched));
  (*write)();
  EXPECT_FALSE(HasSyncEditor(writing));
  UnmarkSyncCache(cached);
  EXPECT_FALSE(HasSyncEditor(cached));
}

// Many threads lock paths and subtrees and freeze paths in random order. Checks mutual
// exclusion on every grant, that nothing deadlocks, and that no map keeps an entry after.
TEST(SyncLocks, StressLeavesNoEntriesAndNeverOverlaps) {
  testing::TempDir tmp;
  const std::string v = tmp.path();
  // Chosen to collide: "/a" is a file path here and a folder below, while "/ab.md" and "/ab/x.md"
  // share its letters without lying inside it.
  const std::vector<std::string> files = {v + "/a.md",     v + "/a/b.md", v + "/a/c/d.md",
                                          v + "/a/c/e.md", v + "/ab.md",  v + "/ab/x.md",
                                          v + "/z/y.md",   v + "/a"};
  const std::vector<std::string> folders = {v + "/a", v + "/a/c", v + "/ab", v + "/z", v};

  std::mutex mu;  // guards the holder bookkeeping below
  std::map<std::string, int> path_holders;
  std::multiset<std::string> subtrees;
  std::atomic<int> violations = 0;
  auto grant_path = [&](const std::string& p) {
    std::lock_guard lk(mu);
    if (++path_holders[p] > 1) ++violations;
    for (const auto& s : subtrees) violations += base::PathStrictlyInsideFolder(p, s);
  };
  // Must run before the lock is released; otherwise the next holder could be counted on top of
  // this one and reported as a false violation.
  auto drop_path = [&](const std::string& p) {
    std::lock_guard lk(mu);
    // grant_subtree looks at the keys and not at the counts, so an entry left at zero would still
    // pass for a holder.
    if (--path_holders[p] == 0) path_holders.erase(p);
  };
  auto grant_subtree = [&](const std::string& f) {
    std::lock_guard lk(mu);
    for (const auto& s : subtrees) {
      violations +=
          s == f || base::PathStrictlyInsideFolder(s, f) || base::PathStrictlyInsideFolder(f, s);
    }
    for (const auto& [p, n] : path_holders) violations += base::PathStrictlyInsideFolder(p, f);
    subtrees.insert(f);
  };
  auto drop_subtree = [&](const std::string& f) {
    std::lock_guard lk(mu);
    // Erases one entry by iterator; erasing by value would also drop an equal one recorded by
    // another thread and hide later overlaps.
    subtrees.erase(subtrees.find(f));
  };

  constexpr int kThreads = 12;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::atomic<long> ops = 0;
  std::vector<std::future<void>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(Start([&, t] {
      std::mt19937 rng(1234 + t);
      const std::string token = "token-" + std::to_string(t);
      // Twelve digits for twelve threads give each a 64-character token of its own: t = 0 ends in
      // '0', t = 11 in 'b'. Raising kThreads needs more digits here.
      const std::string view = std::string(63, 'a') + "0123456789ab"[t];
      auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
      };
      while (std::chrono::steady_clock::now() < until) {
        switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
          case 0: {
            std::string p = pick(files);
            base::ScopedRelease u = LockSyncPath(p);
            grant_path(p);
            std::this_thread::yield();
            drop_path(p);
            break;
          }
          case 1: {
            std::string f = pick(folders);
            // No path lock may be held here: a subtree lock waits for the holders inside it, so a
            // thread holding one itself would wait for ever.
            base::ScopedRelease s = LockSyncSubtree(f);
            grant_subtree(f);
            std::this_thread::yield();
            drop_subtree(f);
            break;
          }
          case 2: {
            std::string p = pick(files);
            // Takes the path lock itself, and that lock is not re-entrant, so this case must not
            // lock the path first.
            if (FreezeSyncEditors(p, token)) {
              std::this_thread::yield();
              // With no view open, marking the freeze applied deletes it at once. With one open it
              // stays, and the release on the next line leaves it alone.
              if (rng() % 2) AppliedSyncFreeze("", p, token);
              ReleaseSyncFreeze(p, token);
            }
            break;
          }
          case 3: {
            std::string p = pick(files);
            base::ScopedRelease u = LockSyncPath(p);
            (void)SyncWriteAllowed(p);  // refused or not by the racing freezes: both fine
            break;
          }
          case 4: {
            if (Result<base::ScopedRelease> w = BeginSyncActivity(pick(files))) (*w)();
            break;
          }
          case 5: {
            MarkSyncEditor(pick(files), {view});
            (void)ReportEditorPresence(view, {});  // only deadlocks and crashes count here
            break;
          }
          case 6: {
            if (Result<base::ScopedRelease> h = HoldVaultCleanup(pick(folders))) (*h)();
            // This pick and the next are independent, so a mark may outlive its round; the loop
            // after the workers clears what is left.
            MarkSyncCache(pick(files));
            UnmarkSyncCache(pick(files));
            break;
          }
        }
        ++ops;
      }
      (void)ReportEditorPresence(view, {});  // leaves no presence behind; outcome not checked
    }));
  }
  for (auto& w : workers) {
    // The workers stop starting new rounds after three seconds, so a wait of thirty points to a
    // lock that never came free.
    if (!DoneWithin(w, std::chrono::milliseconds(30000))) {
      ADD_FAILURE() << "stress workers deadlocked";
      std::abort();  // the stuck threads cannot be joined
    }
  }
  EXPECT_EQ(violations, 0);
  // Keeps the test from passing on a run that hardly did any work.
  EXPECT_GT(ops, 1000);
  for (const auto& f : files) UnmarkSyncCache(f);
  // An applied freeze whose views have all gone is dropped by the next poll of any view.
  ASSERT_TRUE(PollSyncEditors(v, std::string(64, 'f'), {}, {}));
  EXPECT_EQ(SyncCoordinationSizesBelow(v), SyncCoordinationSizes{});
}

}  // namespace
}  // namespace tolv::coordination
