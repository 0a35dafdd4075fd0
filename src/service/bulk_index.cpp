#include "service/bulk_index.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/confined.h"
#include "base/text_format.h"
#include "localize/catalog.h"
#include "logging/log.h"
#include "models/db.h"
#include "models/documents.h"
#include "models/mapper.h"
#include "platform/heap.h"
#include "segment/keyword_seg.h"
#include "service/documents.h"
#include "service/hooks.h"
#include "service/link_text.h"
#include "service/links.h"
#include "service/safe_path.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

using Clock = std::chrono::steady_clock;

// One file read and parsed for the writer.
struct Prepared {
  const vault::RelPath* rel = nullptr;
  std::string content;  // the indexed part of the file
  int64_t size = 0;     // of the whole file
  std::string hash, title;
  std::vector<std::string> targets;
  std::string file_sig;  // RunLinks::file_sig
  Error error;           // the read failed
};
using Chunk = std::vector<Prepared>;

Prepared Prepare(const Result<platform::ConfinedDir>& root, const vault::RelPath& rel) {
  Prepared p;
  p.rel = &rel;
  if (!root) {
    p.error = root.error();
    return p;
  }
  // Looked at before the read, so that a change in between makes the signature older than
  // the content and the next link sweep reads the file again.
  auto st = root->Lstat(rel.Str());
  auto prefix = base::ReadConfinedFilePrefix(*root, rel.Str(), kMaxIndexedBytes);
  if (!prefix) {
    p.error = prefix.error();
    return p;
  }
  p.content = std::move(prefix->data);
  p.content.resize(IndexedPart(p.content).size());
  // The reader's buffer grows in 64 KiB steps: a batch of small files waiting for the writer
  // would hold many times its size.
  p.content.shrink_to_fit();
  p.size = prefix->size;
  p.hash = HashContent(p.content);
  p.title = ExtractTitle(p.content, rel.Base());
  p.targets = ExtractLinkTargets(p.content);
  // The link sweep reads whole files: only links of a whole file can stand for its.
  if (st && static_cast<int64_t>(p.content.size()) == p.size) p.file_sig = LinkFileSignature(*st);
  return p;
}

// Worker threads that prepare the chunks of `rels` in order, at most `ahead` chunks beyond the
// one the writer took last. The writer takes them with Next, in order.
class Preparer {
 public:
  Preparer(const VaultScope& scope, const std::vector<vault::RelPath>& rels, size_t chunk,
           int workers, size_t ahead)
      : scope_(scope),
        rels_(rels),
        chunk_(std::max<size_t>(chunk, 1)),
        chunks_((rels.size() + chunk_ - 1) / chunk_),
        ahead_(std::max<size_t>(ahead, 1)) {
    int n = std::clamp(workers, 1, 16);
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Preparer() { Stop(); }
  Preparer(const Preparer&) = delete;
  Preparer& operator=(const Preparer&) = delete;

  // The next chunk in order; nullopt once all were taken or the preparation was stopped.
  std::optional<Chunk> Next() {
    std::unique_lock l(mu_);
    if (taken_ >= chunks_) return std::nullopt;
    cv_.wait(l, [&] { return stopped_ || ready_.contains(taken_); });
    if (stopped_) return std::nullopt;
    auto node = ready_.extract(taken_);
    ++taken_;
    cv_.notify_all();
    return std::move(node.mapped());
  }
  // Ends the preparation and joins the threads.
  void Stop() {
    {
      std::lock_guard l(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    threads_.clear();
  }

 private:
  void Work() {
    // A handle of its own per thread: no descriptor is shared between readers.
    auto root = scope_.OpenRoot();
    for (;;) {
      size_t i;
      {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return stopped_ || next_ >= chunks_ || next_ < taken_ + ahead_; });
        if (stopped_ || next_ >= chunks_) return;
        i = next_++;
      }
      Chunk chunk;
      size_t end = std::min(rels_.size(), (i + 1) * chunk_);
      chunk.reserve(end - i * chunk_);
      for (size_t k = i * chunk_; k < end; ++k) {
        if (Stopped()) return;
        chunk.push_back(Prepare(root, rels_[k]));
      }
      std::lock_guard l(mu_);
      ready_.emplace(i, std::move(chunk));
      cv_.notify_all();
    }
  }
  bool Stopped() {
    std::lock_guard l(mu_);
    return stopped_;
  }

  const VaultScope& scope_;
  const std::vector<vault::RelPath>& rels_;
  const size_t chunk_, chunks_, ahead_;
  std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  size_t next_ = 0;   // the next chunk a worker prepares
  size_t taken_ = 0;  // chunks the writer took
  bool stopped_ = false;
  std::map<size_t, Chunk> ready_;
  std::vector<std::jthread> threads_;  // last: joined before the fields they use go
};

// Turns the connection's automatic WAL checkpoints off for its lifetime, then restores the
// setting it found, checkpoints once and returns the page cache's memory. A setting of 0 found
// (checkpoints made elsewhere) is left as it is.
class WalCheckpointsDeferred {
 public:
  explicit WalCheckpointsDeferred(const models::VaultDB& db) : db_(db) {
    auto s = db_.Acquire();
    if (!s) return;
    auto rows = s->QueryRows("PRAGMA wal_autocheckpoint");
    if (!rows || rows->empty() || rows->front().values().empty()) return;
    pages_ = rows->front().values().front().AsInt();
    // Setting it would also drop the commit hook that a background checkpointer is told by.
    if (pages_ <= 0) return;
    if (!s->ExecScript("PRAGMA wal_autocheckpoint=0")) pages_ = -1;
  }
  ~WalCheckpointsDeferred() {
    if (pages_ <= 0) return;
    auto s = db_.Acquire();
    if (!s) return;
    (void)s->ExecScript(fmt::format("PRAGMA wal_autocheckpoint={}", pages_));
    if (auto st = s->ExecScript("PRAGMA wal_checkpoint(PASSIVE)"); !st)
      LOG_WARN("[reconcile] checkpoint after bulk indexing failed: {}",
               base::QuoteText(st.error().message()));
    // The pages the run cached are cold now.
    (void)s->ExecScript("PRAGMA shrink_memory");
  }
  WalCheckpointsDeferred(const WalCheckpointsDeferred&) = delete;
  WalCheckpointsDeferred& operator=(const WalCheckpointsDeferred&) = delete;

 private:
  const models::VaultDB& db_;
  int64_t pages_ = -1;  // the setting found; -1 when it was left alone
};

bool Absent(const Error& e) {
  int n = ErrnoOf(e);
  return n == ENOENT || n == ENOTDIR;
}

}  // namespace

base::Seam<BulkIndexHooks>& BulkIndexSeam() {
  static auto* seam = new base::Seam<BulkIndexHooks>(BulkIndexHooks{});
  return *seam;
}

BulkIndexResult BulkIndexFiles(const Context& ctx, const VaultScope& scope,
                               const std::vector<vault::RelPath>& rels) {
  BulkIndexResult result;
  if (rels.empty()) return result;
  segment::BulkSegmentation bulk;
  const auto begin = Clock::now();
  const auto hooks = BulkIndexSeam().Get();
  auto stop = [&] { return ctx.Done() || !scope.StillCurrent(); };
  std::vector<RunLinks> run;
  run.reserve(rels.size());
  Clock::duration longest{}, waited{};
  size_t batches = 0;
  bool stopped = false;
  // Checkpoints wait for the end of the run: each batch's commit would otherwise copy the
  // pages it shares with the batches before it (the full-text index above all) into the
  // database file again, and sync it.
  WalCheckpointsDeferred deferred(scope.db);
  {
    Preparer prep(scope, rels, hooks->batch_docs, hooks->workers, hooks->batches_ahead);
    for (size_t b = 0;; ++b) {
      auto wait_start = Clock::now();
      auto chunk = prep.Next();
      waited += Clock::now() - wait_start;
      if (!chunk) break;
      if (stop()) {
        stopped = true;
        break;
      }
      std::vector<Prepared*> files;
      for (auto& p : *chunk) {
        if (p.error.empty()) {
          files.push_back(&p);
        } else if (!Absent(p.error) && result.error.empty()) {
          result.error = p.error;
        }
      }
      // Rows that appeared since the walk (a save meanwhile) keep their metadata: the normal
      // path below indexes them after the batch.
      std::vector<Prepared*> existing;
      std::vector<std::pair<Prepared*, int64_t>> written;
      auto start = Clock::now();
      auto st = scope.db.Transaction([&](models::Session& s) -> Status {
        for (Prepared* p : files) {
          if (stop()) return Fail(Error("indexing stopped"));
          bool found = false;
          TOLV_CHECK(s.Query("SELECT 1 FROM documents WHERE rel_path = ? LIMIT 1", {p->rel->Str()},
                             [&](const models::Cursor&) { found = true; }));
          if (found) {
            existing.push_back(p);
            continue;
          }
          models::Document row;
          row.title = p->title;
          row.rel_path = p->rel->Str();
          row.category = CategoryOf(row.rel_path);
          row.file_size = p->size;
          row.content_hash = p->hash;
          TOLV_CHECK(models::InsertRow(s, row));
          int64_t id = row.id;
          // A new id has no full-text row; should one be left over, the insert fails and the
          // batch is redone through the normal path, which replaces it.
          TOLV_CHECK(models::InsertFTS(s, id, row.title, p->content, JoinTags(MergedTagList(row))));
          written.emplace_back(p, id);
        }
        return hooks->before_commit(b);
      });
      longest = std::max(longest, Clock::now() - start);
      ++batches;
      if (st) {
        for (auto& [p, id] : written) {
          DocRef ref{id, p->title, p->rel->Str()};
          DocLookupPut(scope, ref);
          // A new row has no metadata yet.
          if (scope.StillCurrent()) MarkDocMetaDirty(id);
          run.push_back(
              {std::move(ref), std::move(p->hash), std::move(p->targets), std::move(p->file_sig)});
          ++result.indexed;
        }
      } else if (stop()) {
        stopped = true;
        break;
      } else {
        LOG_WARN("[reconcile] a batch of {} file(s) failed, indexing them one at a time: {}",
                 files.size(), base::QuoteText(st.error().message()));
        existing = files;
      }
      for (Prepared* p : existing) {
        if (stop()) {
          stopped = true;
          break;
        }
        if (auto id = IndexDocContent(scope, *p->rel, p->content, p->size); !id) {
          LOG_WARN("[reconcile] index new file failed (path_key={}): {}",
                   base::PathKey(p->rel->Str()),
                   base::QuoteText(base::KeyPathIn(id.error().message(), p->rel->Str())));
          continue;
        }
        ++result.indexed;
      }
      if (stopped) break;
    }
  }
  auto rows_done = Clock::now();
  if (!stopped && !stop()) {
    if (auto st = StoreRunLinks(scope, run, hooks->batch_docs); !st)
      LOG_WARN("[reconcile] store links of {} new file(s) failed: {}", run.size(),
               base::QuoteText(st.error().message()));
  }
  result.stopped = stopped || stop();
  LOG_INFO(
      "[reconcile] indexed {} file(s) in {} batch(es) in {} (longest batch held the database "
      "{}, waited for files {}), their links in {}",
      result.indexed, batches, base::ShortDurationMs(rows_done - begin),
      base::ShortDurationMs(longest), base::ShortDurationMs(waited),
      base::ShortDurationMs(Clock::now() - rows_done));
  run.clear();
  run.shrink_to_fit();
  // The readers' buffers and the parse results are gone; give their pages back.
  platform::ReturnFreedHeap();
  return result;
}

}  // namespace tolv::service
