// The in-memory search vectors against a scan of the stored rows, through chunk writes, the
// vault's close and the idle drop.
#include "service/chunk_vectors.h"

#include <gtest/gtest.h>

#include <random>

#include "base/seam.h"
#include "models/derived.h"
#include "service/search_test_fixture.h"
#include "service/vectors.h"

namespace tolv::service {
namespace {

// What a plain scan of every stored row gives.
std::vector<BestChunk> Scan(std::span<const float> q, double min_score, size_t limit) {
  // The reference result is worked out the slow way, decoding each row and scoring it with
  // CosineSim, so it shares no state with the cache under test.
  auto rows = models::ListAllChunks(models::CurrentDB());
  std::map<int64_t, BestChunk> best;
  for (const auto& c : *rows) {
    const double sim = CosineSim(q, DecodeVector(c.vector));
    if (sim < min_score) continue;
    auto [it, fresh] = best.try_emplace(c.doc_id, BestChunk{c.doc_id, c.id, sim});
    // Strictly greater, so among equal scores the chunk listed first stays.
    if (!fresh && sim > it->second.score) it->second = {c.doc_id, c.id, sim};
  }
  std::vector<BestChunk> out;
  // The map yields documents by ascending id, and the stable sort below keeps that order among
  // equal scores, which gives the tie rule of BestChunksByDoc.
  for (const auto& [d, b] : best) out.push_back(b);
  std::stable_sort(out.begin(), out.end(),
                   [](const BestChunk& a, const BestChunk& b) { return a.score > b.score; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

void ExpectSame(const std::vector<BestChunk>& got, const std::vector<BestChunk>& want) {
  // A size mismatch leaves this helper before the loop can index past the shorter list; the
  // calling test itself goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].doc_id, want[i].doc_id) << i;
    EXPECT_EQ(got[i].chunk_id, want[i].chunk_id) << i;
    EXPECT_EQ(got[i].score, want[i].score) << i;  // bit for bit
  }
}

// The cache lives for the whole process, so it is emptied both before and after each test;
// otherwise load counts and held rows would depend on the test that ran before.
class ChunkVectorsTest : public SearchVaultTest {
 protected:
  void SetUp() override {
    SearchVaultTest::SetUp();
    ResetChunkVectorCache();
  }
  void TearDown() override {
    ResetChunkVectorCache();
    clock_.Restore();
    SearchVaultTest::TearDown();
  }
  std::vector<float> Random(size_t dim) {
    std::vector<float> v(dim);
    for (float& x : v) x = dist_(rng_);
    return v;
  }
  Result<std::vector<BestChunk>> Best(std::span<const float> q, size_t limit = 20) {
    return BestChunksByDoc(Scope(), q, 0.3, limit);
  }

  // The fixed seed makes each run draw the same vectors. Components average 0.4, so cosines lean
  // positive and the 0.3 threshold leaves hits to compare.
  std::mt19937 rng_{7};
  std::uniform_real_distribution<float> dist_{-0.2f, 1.0f};
  base::SeamOverride<ChunkVectorClock> clock_{ChunkVectorClockSeam()};
};

TEST_F(ChunkVectorsTest, MatchesAScanThroughWritesAndDeletes) {
  std::vector<int64_t> docs;
  for (int d = 0; d < 12; ++d) {
    docs.push_back(Doc("d" + std::to_string(d) + ".md", "# D\n"));
    std::vector<std::vector<float>> vs;
    // Documents get one, two or three chunks in turn: d = 4 gives 1 + 4 % 3 = 2.
    for (int c = 0; c < 1 + d % 3; ++c) vs.push_back(Random(16));
    if (d == 5) vs.push_back(Random(8));   // another length scores 0
    if (d == 6) vs.push_back(vs.front());  // an equal score: the first row wins
    Chunks(docs.back(), vs);
  }
  const auto q = Random(16);
  auto first = Best(q);
  ASSERT_TRUE(first) << first.error().message();
  ExpectSame(*first, Scan(q, 0.3, 20));
  ExpectSame(*Best(q, 3), Scan(q, 0.3, 3));
  const uint64_t loads = ChunkVectorLoadCount();

  // Rewritten and deleted chunks are followed without a new full load.
  Chunks(docs[2], {Random(16), Random(16)});
  ASSERT_TRUE(models::DeleteChunksByDoc(models::CurrentDB(), docs[7]));
  Chunks(docs[9], {});
  // These few writes stay under the reload limit of live rows plus 1024, so Refresh replaces only
  // the rows of the documents named in the write log.
  ExpectSame(*Best(q), Scan(q, 0.3, 20));
  const auto q2 = Random(16);
  ExpectSame(*Best(q2), Scan(q2, 0.3, 20));
  EXPECT_EQ(ChunkVectorLoadCount(), loads);
}

TEST_F(ChunkVectorsTest, LoadsAgainAfterCloseOrIdleAndOnlyThen) {
  using Clock = std::chrono::steady_clock;
  // Shared between the test and the clock function, so stepping *now below moves the time the idle
  // rule reads.
  auto now = std::make_shared<Clock::time_point>(Clock::now());
  clock_.Set(&ChunkVectorClock::now, std::function<Clock::time_point()>([now] { return *now; }));
  Chunks(Doc("a.md", "# A\n"), {{1, 0}});
  const std::vector<float> q = {1, 0};
  const uint64_t loads = ChunkVectorLoadCount();
  ASSERT_TRUE(Best(q));
  ASSERT_TRUE(Best(q));
  EXPECT_EQ(ChunkVectorLoadCount(), loads + 1);
  EXPECT_TRUE(ChunkVectorsLoaded());

  *now += kChunkVectorIdleDrop - std::chrono::seconds(1);
  // At 9 min 59 s the idle time is still below the limit and the vectors stay. One second later it
  // equals the limit, which is no longer below it, so they go.
  DropIdleChunkVectors();
  EXPECT_TRUE(ChunkVectorsLoaded());
  *now += std::chrono::seconds(1);
  DropIdleChunkVectors();
  EXPECT_FALSE(ChunkVectorsLoaded());
  ASSERT_TRUE(Best(q));
  EXPECT_EQ(ChunkVectorLoadCount(), loads + 2);

  ResetChunkVectorCache();
  EXPECT_FALSE(ChunkVectorsLoaded());
  auto got = Best(q);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 1u);
  EXPECT_EQ(ChunkVectorLoadCount(), loads + 3);
}

TEST_F(ChunkVectorsTest, ASearchOfAClosedVaultLeavesTheOpenVaultsVectors) {
  Chunks(Doc("a.md", "# A\n"), {{1, 0}});
  // Taken while the first vault is open, so it is out of date once the second one has been set up.
  const VaultScope old_scope = Scope();
  models::CloseDB();
  vault::ClearVault();
  testing::TempDir other;
  vault::SetupVault(other.path());
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  Chunks(1, {{1, 0}});  // no document row is needed to score
  const std::vector<float> q = {1, 0};
  ASSERT_TRUE(Best(q));
  const uint64_t loads = ChunkVectorLoadCount();
  // The scope is refused before Refresh runs. Otherwise the differing path or generation would
  // replace the vectors held for the open vault, and the load count checked below would rise.
  EXPECT_FALSE(BestChunksByDoc(old_scope, q, 0.3, 20));
  EXPECT_TRUE(ChunkVectorsLoaded());
  ASSERT_TRUE(Best(q));
  EXPECT_EQ(ChunkVectorLoadCount(), loads);
  models::CloseDB();
  vault::ClearVault();
  // Makes the fixture's own folder the open vault again before TearDown runs.
  vault::SetupVault(dir_.path());
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
}

TEST(ChunkWriteLog, NamesTheDocumentsWrittenSinceASequenceNumber) {
  const uint64_t start = models::ChunkWriteSeq();
  // Writes without an open database still end, and are noted.
  std::vector<models::DocChunk> none;
  (void)models::ReplaceDocChunks(models::VaultDB(), 41, none);
  (void)models::DeleteChunksByDoc(models::VaultDB(), 42);
  EXPECT_EQ(models::ChunkWriteSeq(), start + 2);
  // The sequence number passed in is exclusive: from start both writes are listed, from start + 1
  // only the second.
  EXPECT_EQ(*models::ChunkWritesSince(start), (std::vector<int64_t>{41, 42}));
  EXPECT_EQ(*models::ChunkWritesSince(start + 1), (std::vector<int64_t>{42}));
  EXPECT_TRUE(models::ChunkWritesSince(start + 2)->empty());
  for (size_t i = 0; i < models::kChunkWriteLogSize; ++i)
    (void)models::DeleteChunksByDoc(models::VaultDB(), 1);
  // Once the log has been overrun it gives no list at all, unlike the empty list above that means
  // nothing was written. Refresh answers a missing list with a full load.
  EXPECT_FALSE(models::ChunkWritesSince(start));
}

}  // namespace
}  // namespace tolv::service
