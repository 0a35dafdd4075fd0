#include "models/wal_checkpointer.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include "base/text_format.h"
#include "logging/log.h"
#include "platform/heap.h"
#include "segment/fts_tokenizer.h"

namespace tolv::models {

using Clock = std::chrono::steady_clock;

namespace {

std::string MergeSql(const IdleMerge& merge) {
  if (merge.fts_table.empty()) return {};
  std::string table;
  for (char c : merge.fts_table) table += c == '"' ? std::string("\"\"") : std::string(1, c);
  return fmt::format("INSERT INTO \"{0}\"(\"{0}\", rank) VALUES('merge', {1})", table, merge.pages);
}

}  // namespace

Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::Start(const std::string& path,
                                                                const CheckpointPolicy& policy,
                                                                std::mutex& requests,
                                                                const IdleMerge& merge) {
  sqlite3* conn = nullptr;
  // No CREATE: the request connection made the file; a missing one is an error here.
  int rc =
      sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto fail = [&](std::string_view step) {
    Error e(fmt::format("checkpoint connection: {}: {}", step,
                        conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc)));
    sqlite3_close_v2(conn);
    return Fail(e);
  };
  if (rc != SQLITE_OK) return fail("open");
  // The full-text table names this tokenizer: without it the idle merges cannot open it.
  if (auto st = segment::RegisterSegmentedTokenizer(conn); !st) {
    sqlite3_close_v2(conn);
    return Fail(st.error());
  }
  // The checkpoint syncs as the request connection would (NORMAL: log before copying, file
  // after). The read opens the log, so the first checkpoint has one to work on.
  rc = sqlite3_exec(conn,
                    "PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=100;"
                    "SELECT count(*) FROM sqlite_master",
                    nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail("settings");
  std::unique_ptr<WalCheckpointer> c(new WalCheckpointer(conn, policy, requests, merge));
  // Only the merges commit on this connection; the hook also keeps SQLite's own automatic
  // checkpoint out of them.
  sqlite3_wal_hook(
      conn,
      [](void* self, sqlite3*, const char*, int frames) {
        static_cast<WalCheckpointer*>(self)->own_frames_ = frames;
        return SQLITE_OK;
      },
      c.get());
  c->thread_ = std::jthread([p = c.get()](const std::stop_token& stop) { p->Run(stop); });
  return c;
}

WalCheckpointer::WalCheckpointer(sqlite3* conn, const CheckpointPolicy& policy,
                                 std::mutex& requests, const IdleMerge& merge)
    : policy_(policy),
      merge_(merge),
      merge_sql_(MergeSql(merge)),
      owner_(getpid()),
      conn_(conn),
      requests_(requests),
      last_commit_(Clock::now()) {}

WalCheckpointer::~WalCheckpointer() {
  if (getpid() != owner_) {
    // A forked child (a test's helper process) has neither the thread nor a right to the
    // parent's connection: a join could wait for a thread of its own that reuses the handle.
    new std::jthread(std::move(thread_));
    return;
  }
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  // Not the last connection (the request one is still open), so this close leaves the log
  // alone; the request connection's own close checkpoints it and removes it.
  sqlite3_close_v2(conn_);
}

void WalCheckpointer::Committed(int64_t frames) {
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    frames_ = frames;
    last_commit_ = Clock::now();
    // The thread sleeps without a deadline until the first commit after an idle checkpoint.
    wake = !pending_ || (!merge_pending_ && !merge_sql_.empty()) || frames >= policy_.wal_frames;
    pending_ = true;
    merge_pending_ = true;
  }
  if (wake) wake_.notify_one();
}

CheckpointStats WalCheckpointer::stats() const {
  std::lock_guard lk(mu_);
  return stats_;
}

bool WalCheckpointer::Checkpoint(int mode) {
  int log = 0;
  int copied = 0;
  int rc = sqlite3_wal_checkpoint_v2(conn_, "main", mode, &log, &copied);
  // BUSY: a reader or writer held what this mode waits for; the next occasion tries again.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
    // Once per run of failures: a lasting fault would otherwise warn on every commit.
    if (!failing_)
      LOG_WARN("[database] background checkpoint failed: {}",
               base::QuoteText(sqlite3_errmsg(conn_)));
    failing_ = true;
    return false;
  }
  failing_ = false;
  {
    std::lock_guard lk(mu_);
    if (rc == SQLITE_OK) {
      ++(mode == SQLITE_CHECKPOINT_TRUNCATE ? stats_.truncate : stats_.passive);
    }
  }
  return rc == SQLITE_OK && log == copied;
}

bool WalCheckpointer::MergeStep() {
  sqlite3_int64 before = sqlite3_total_changes64(conn_);
  char* msg = nullptr;
  int rc = sqlite3_exec(conn_, merge_sql_.c_str(), nullptr, nullptr, &msg);
  std::string why = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  if (rc != SQLITE_OK) {
    // BUSY: a request is writing, and the next idle time goes on with the merge.
    if (rc != SQLITE_BUSY && !merge_failing_)
      LOG_WARN("[database] background full-text merge failed: {}", base::QuoteText(why));
    merge_failing_ = rc != SQLITE_BUSY;
    return false;
  }
  merge_failing_ = false;
  // The statement's own row is one change; more are the segments it wrote and removed.
  if (sqlite3_total_changes64(conn_) - before < 2) return false;
  std::lock_guard lk(mu_);
  ++stats_.merges;
  return true;
}

void WalCheckpointer::MergeWhileQuiet(std::unique_lock<std::mutex>& lk,
                                      const std::stop_token& stop) {
  merge_pending_ = false;
  // A commit sets it again: the merge then waits for the next quiet time.
  while (!merge_pending_ && !stop.stop_requested()) {
    lk.unlock();
    bool merged = MergeStep();
    // A long merge writes many frames: they are copied as it goes, as the requests' are.
    if (own_frames_ >= policy_.wal_frames && Checkpoint(SQLITE_CHECKPOINT_PASSIVE)) own_frames_ = 0;
    lk.lock();
    if (!merged) return;
  }
}

void WalCheckpointer::Run(const std::stop_token& stop) {
  std::unique_lock lk(mu_);
  while (!stop.stop_requested()) {
    if (frames_ >= policy_.wal_frames) {
      // Handled: only a later commit past the threshold asks again, so a checkpoint that
      // cannot finish (an old reader) is not retried in a busy loop.
      int64_t frames = frames_;
      frames_ = 0;
      lk.unlock();
      Checkpoint(SQLITE_CHECKPOINT_PASSIVE);
      if (frames >= policy_.wal_limit) {
        // The log was not started over since it last passed the threshold: every pass that
        // finished still had a write beginning during it. With no statement of the request
        // connection running, nothing holds an older snapshot or adds frames, so this pass
        // copies the rest and the next write starts the log over. The pass before did the
        // bulk of the copying, so the wait is short.
        std::lock_guard held(requests_);
        if (Checkpoint(SQLITE_CHECKPOINT_PASSIVE)) {
          lk.lock();
          ++stats_.held;
          // This pass copied what commits reported meanwhile; another pass now could only
          // hold read locks while the next write tries to start the log over.
          frames_ = 0;
          continue;
        }
      }
      lk.lock();
      continue;
    }
    // Merges are wanted after a commit when a table is named.
    auto merges_wanted = [&] { return merge_pending_ && !merge_sql_.empty(); };
    const bool merges = merges_wanted();
    if (!pending_ && !merges) {
      wake_.wait(lk, stop,
                 [&] { return pending_ || merges_wanted() || frames_ >= policy_.wal_frames; });
      continue;
    }
    const auto now = Clock::now();
    const auto never = Clock::time_point::max();
    const auto merge_due = merges ? last_commit_ + merge_.quiet : never;
    if (now >= merge_due) {
      MergeWhileQuiet(lk, stop);
      continue;
    }
    const auto idle_due = pending_ ? last_commit_ + policy_.idle : never;
    if (now < idle_due) {
      wake_.wait_until(lk, stop, std::min(merge_due, idle_due),
                       [&] { return frames_ >= policy_.wal_frames; });
      continue;
    }
    pending_ = false;
    frames_ = 0;
    lk.unlock();
    // Idle: the PASSIVE pass does the copying beside any writer; the TRUNCATE one then only
    // resets and empties the log, so a request that arrives meanwhile waits only briefly.
    if (Checkpoint(SQLITE_CHECKPOINT_PASSIVE)) Checkpoint(SQLITE_CHECKPOINT_TRUNCATE);
    // What the merges and checkpoints cached is cold until the next idle time; the memory the
    // merges freed on this thread's own heap goes back too (a first index leaves many).
    sqlite3_db_release_memory(conn_);
    platform::ReturnFreedHeap();
    lk.lock();
  }
}

}  // namespace tolv::models
