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

// What the checkpointer has done so far.
struct CheckpointStats {
  uint64_t passive = 0;   // PASSIVE checkpoints run
  uint64_t held = 0;      // checkpoints run at the log's limit with the requests held off
  uint64_t truncate = 0;  // TRUNCATE checkpoints that emptied the log
};

// A thread with a connection of its own to the database file, running the checkpoints the
// policy asks for. The request connection reports its commits through Committed and does not
// wait for a checkpoint: PASSIVE ones run beside its writes, and the TRUNCATE one, which holds
// writers off while it empties the file, runs only after the idle time, once every frame is
// already copied. Only a log past its limit makes requests wait, for the pass that bounds it. A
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
                                                        std::mutex& requests);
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
  WalCheckpointer(sqlite3* conn, const CheckpointPolicy& policy, std::mutex& requests);
  void Run(const std::stop_token& stop);
  // Runs one checkpoint of `mode`; true when every frame of the log is in the database file.
  bool Checkpoint(int mode);

  const CheckpointPolicy policy_;
  const pid_t owner_;     // the process running the thread
  sqlite3* conn_;         // used by the thread only, between Start and the join
  bool failing_ = false;  // the last checkpoint failed (thread only)
  std::mutex& requests_;

  mutable std::mutex mu_;  // guards the fields below
  std::condition_variable_any wake_;
  int64_t frames_ = 0;    // frames at the last commit not yet handled by a checkpoint
  bool pending_ = false;  // commits since the last idle checkpoint
  std::chrono::steady_clock::time_point last_commit_;
  CheckpointStats stats_;

  std::jthread thread_;  // last: started after, and joined before, everything above goes
};

}  // namespace tolv::models
