#include "models/wal_checkpointer.h"

#include <sqlite3.h>
#include <unistd.h>

#include "base/text_format.h"
#include "logging/log.h"

namespace tolv::models {

using Clock = std::chrono::steady_clock;

Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::Start(const std::string& path,
                                                                const CheckpointPolicy& policy,
                                                                std::mutex& requests) {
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
  // The checkpoint syncs as the request connection would (NORMAL: log before copying, file
  // after). The read opens the log, so the first checkpoint has one to work on.
  rc = sqlite3_exec(conn,
                    "PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=100;"
                    "SELECT count(*) FROM sqlite_master",
                    nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail("settings");
  std::unique_ptr<WalCheckpointer> c(new WalCheckpointer(conn, policy, requests));
  c->thread_ = std::jthread([p = c.get()](const std::stop_token& stop) { p->Run(stop); });
  return c;
}

WalCheckpointer::WalCheckpointer(sqlite3* conn, const CheckpointPolicy& policy,
                                 std::mutex& requests)
    : policy_(policy),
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
    wake = !pending_ || frames >= policy_.wal_frames;
    pending_ = true;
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
    if (!pending_) {
      wake_.wait(lk, stop, [&] { return pending_ || frames_ >= policy_.wal_frames; });
      continue;
    }
    auto due = last_commit_ + policy_.idle;
    if (Clock::now() < due) {
      wake_.wait_until(lk, stop, due, [&] { return frames_ >= policy_.wal_frames; });
      continue;
    }
    pending_ = false;
    frames_ = 0;
    lk.unlock();
    // Idle: the PASSIVE pass does the copying beside any writer; the TRUNCATE one then only
    // resets and empties the log, so a request that arrives meanwhile waits only briefly.
    if (Checkpoint(SQLITE_CHECKPOINT_PASSIVE)) Checkpoint(SQLITE_CHECKPOINT_TRUNCATE);
    lk.lock();
  }
}

}  // namespace tolv::models
