// Background checkpoints of one database's write-ahead log, so that no request's commit ever
// copies the log back into the database file itself.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"

struct sqlite3;

namespace tolv::models {

// When the log is copied back.
struct CheckpointPolicy {
  // A PASSIVE checkpoint once a commit leaves at least this many frames (pages) in the log.
  // Small passes (1 MB) flush little at a time, so a request's own fsync rarely queues behind
  // much of theirs.
  int64_t wal_frames = 256;
  // The log starts over from its beginning only when a write begins with every frame copied,
  // which commits racing the PASSIVE checkpoints can keep from happening. Past this many
  // frames, the PASSIVE checkpoint is followed by one that holds the requests off while it
  // copies the last frames, so that the next commit starts the log over.
  int64_t wal_limit = 1024;
  // After this long without a commit: a PASSIVE checkpoint and, when it copied every frame, a
  // TRUNCATE one that empties the log file.
  std::chrono::milliseconds idle{1000};
};

// A full-text table whose segments the checkpointer merges once no commit came for `quiet`,
// a step of `pages` leaf pages per transaction until none is left or a commit comes. The
// table's own commits then need not merge (its automerge set to 0), so that a save writes only
// its own segment. The quiet time is shorter than the checkpoints' idle time so that saves a
// second or so apart still leave room for the merges. An empty name: no merging.
struct IdleMerge {
  std::string fts_table;
  int pages = 32;
  std::chrono::milliseconds quiet{250};
};

// What the checkpointer has done so far.
struct CheckpointStats {
  uint64_t passive = 0;   // PASSIVE checkpoints run
  uint64_t held = 0;      // checkpoints run at the log's limit with the requests held off
  uint64_t truncate = 0;  // TRUNCATE checkpoints that emptied the log
  uint64_t merges = 0;    // full-text merge steps that merged something
};

// A thread with a connection of its own to the database file, running the checkpoints the
// policy asks for. The request connection reports its commits through Committed and does not
// wait for a checkpoint: PASSIVE ones run beside its writes, and the TRUNCATE one, which holds
// writers off while it empties the file, runs only after the idle time, once every frame is
// already copied. Only a log past its limit makes requests wait, for the pass that bounds it.
// With an IdleMerge it also merges a full-text table's segments in quiet times; a request that
// writes meanwhile waits for at most one merge step. A
// checkpoint that fails is tried again on the next occasion (the first failure of a run is
// logged); the log then only grows until one succeeds, and no data is lost either way.
class WalCheckpointer {
 public:
  // Opens the second connection to the existing database at `path` and starts the thread.
  // `requests` is the mutex the request connection's statements run under; the checkpointer
  // locks it only for the pass at the log's limit, so it must not be held while this object
  // is destroyed.
  static Result<std::unique_ptr<WalCheckpointer>> Start(const std::string& path,
                                                        const CheckpointPolicy& policy,
                                                        std::mutex& requests,
                                                        const IdleMerge& merge = {});
  // Stops and joins the thread and closes its connection. A checkpoint in progress finishes
  // first; none is started for commits reported afterwards.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Told after each commit of the request connection: the log now holds `frames` frames.
  // Cheap and never blocked by a running checkpoint.
  void Committed(int64_t frames);
  CheckpointStats stats() const;

  // True in a forked child (a test's helper process): the thread and the state it waited on
  // belong to the parent, so the child must leave the object alone rather than destroy it.
  bool Inherited() const { return getpid() != owner_; }

 private:
  WalCheckpointer(sqlite3* conn, const CheckpointPolicy& policy, std::mutex& requests,
                  const IdleMerge& merge);
  void Run(const std::stop_token& stop);
  // Runs one checkpoint of `mode`; true when every frame of the log is in the database file.
  bool Checkpoint(int mode);
  // Merges the full-text segments step by step while no commit of the request connection
  // comes; `lk` (on mu_) is held on entry and on return.
  void MergeWhileQuiet(std::unique_lock<std::mutex>& lk, const std::stop_token& stop);
  // One merge step; true when it merged something.
  bool MergeStep();

  const CheckpointPolicy policy_;
  const IdleMerge merge_;
  const std::string merge_sql_;  // the merge step's statement; empty without a table
  const pid_t owner_;            // the process running the thread
  sqlite3* conn_;                // used by the thread only, between Start and the join
  bool failing_ = false;         // the last checkpoint failed (thread only)
  bool merge_failing_ = false;   // the last merge step failed (thread only)
  int64_t own_frames_ = 0;       // frames in the log after this connection's last commit
  std::mutex& requests_;

  mutable std::mutex mu_;  // guards the fields below
  std::condition_variable_any wake_;
  int64_t frames_ = 0;  // frames at the last commit not yet handled by a checkpoint
  // Commits since the last idle pass. True at the start, so the first idle time after the
  // open also runs one for what an earlier session left (its log, its unmerged segments).
  bool pending_ = true;
  bool merge_pending_ = true;  // likewise for the merges: commits since the last merge pass
  std::chrono::steady_clock::time_point last_commit_;
  CheckpointStats stats_;

  std::jthread thread_;  // last: started after, and joined before, everything above goes
};

}  // namespace tolv::models
