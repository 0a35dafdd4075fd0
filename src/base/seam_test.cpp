/*
 * Exercises a swappable table of entries through scoped overrides that nest and undo themselves,
 * through a snapshot held across a reinstall, and under concurrent writers. Each test builds its
 * own seam from a plain table type, so no test depends on what another left behind. Expected
 * values are that type's defaults or values the test has just set.
 */
#include "base/seam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tolv::base {
namespace {

struct Table {
  std::function<std::string()> name = [] { return std::string("default"); };
  std::function<int(int)> twice = [](int x) { return 2 * x; };
  int limit = 10;
};

TEST(Seam, OverridesNestAndPutBackWhatTheyFound) {
  Seam<Table> seam{Table{}};
  {
    SeamOverride outer(seam);
    outer.Set(&Table::name, [] { return std::string("outer"); }).Set(&Table::limit, 3);
    {
      SeamOverride inner(seam);
      inner.Set(&Table::name, [] { return std::string("inner"); });
      EXPECT_EQ(seam->name(), "inner");
      EXPECT_EQ(seam->limit, 3) << "entries the inner override left alone are the outer's";
    }
    EXPECT_EQ(seam->name(), "outer");
    EXPECT_EQ(seam->limit, 3);
  }
  EXPECT_EQ(seam->name(), "default");
  EXPECT_EQ(seam->limit, 10);
  // Neither override touched this entry, so the default still answers: 2 * 4 = 8.
  EXPECT_EQ(seam->twice(4), 8);
}

TEST(Seam, EarlyRestoreHappensOnceAndALaterSetSavesAgain) {
  Seam<Table> seam{Table{}};
  SeamOverride o(seam);
  o.Set(&Table::limit, 1);
  o.Restore();
  EXPECT_EQ(seam->limit, 10);
  seam.Set(&Table::limit, 20);  // installed by an owner after the restore
  o.Restore();
  EXPECT_EQ(seam->limit, 20) << "a second restore must not put back a stale table";
  // This Set has to save the 20 it finds now. Reusing the table saved by the first Set would make
  // the last check read 10.
  o.Set(&Table::limit, 2);
  EXPECT_EQ(seam->limit, 2);
  o.Restore();
  EXPECT_EQ(seam->limit, 20);
}

TEST(Seam, SnapshotKeepsTheTableItLoaded) {
  Seam<Table> seam{Table{}};
  auto counter = std::make_shared<int>(0);
  // The count lives in the captured state, so two calls on one snapshot differ: 5 + 1 = 6, then 5
  // + 2 = 7.
  seam.Set(&Table::twice, [counter](int x) { return x + ++*counter; });
  auto snapshot = seam.Get();
  seam.Install(Table{});
  counter.reset();  // the snapshot's entry alone keeps its state alive now
  EXPECT_EQ(snapshot->twice(5), 6);
  EXPECT_EQ(snapshot->twice(5), 7);
  EXPECT_EQ(seam->twice(5), 10);
}

// Writers racing on different entries lose none of them, and readers calling meanwhile always
// find a whole table.
TEST(Seam, ConcurrentSetsKeepEveryEntryWhileReadersCall) {
  struct Wide {
    int a = 0, b = 0, c = 0, d = 0;
    std::function<int()> read = [] { return 1; };
  };
  Seam<Wide> seam{Wide{}};
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) ASSERT_EQ(seam->read(), 1);
    });
  }
  std::vector<std::thread> writers;
  // One writer per entry: a Set that wrote back an outdated copy of the other entries could leave
  // one of them below kRounds at the end.
  for (int Wide::* entry : {&Wide::a, &Wide::b, &Wide::c, &Wide::d}) {
    writers.emplace_back([&seam, entry] {
      for (int i = 1; i <= kRounds; ++i) seam.Set(entry, i);
    });
  }
  for (auto& w : writers) w.join();
  // Stopped only after the writers are joined, so the readers can overlap the writes to their end.
  stop = true;
  for (auto& r : readers) r.join();
  auto t = seam.Get();
  EXPECT_EQ(t->a, kRounds);
  EXPECT_EQ(t->b, kRounds);
  EXPECT_EQ(t->c, kRounds);
  EXPECT_EQ(t->d, kRounds);
}

}  // namespace
}  // namespace tolv::base
