// A log file that rotates at a size limit into gzip-compressed, time-stamped backups.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "logging/log.h"
#include "platform/unique_fd.h"

namespace tolv::logging {

struct RotateOptions {
  int64_t max_bytes = 50LL * 1024 * 1024;  // rotate when a write would pass this size
  int max_backups = 10;                    // backups kept, newest first
  int max_age_days = 30;                   // older backups are deleted
};

// Appends lines to `path`. When a line would take the file past `max_bytes`, the file is
// renamed to "<stem>-<local time>.log" beside it and a fresh file is started; a background
// worker then compresses the backup to "<name>.gz" (through a ".gz.tmp" file and a rename, so a
// crash leaves either the plain backup or a complete archive) and deletes backups beyond the
// count or age limits. The file is opened lazily (mode 0600 when new).
class RotatingFile final : public Sink {
 public:
  RotatingFile(std::string path, RotateOptions opts);
  // Waits for the background worker to finish what it was given.
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Writes one line; errors are dropped (a log must never fail its caller).
  void Write(std::string_view line) override;
  // Writes `data`, rotating first when needed; returns "" or the reason it failed.
  std::string WriteData(std::string_view data);
  // Blocks until no compression or clean-up is pending (for tests and orderly shut-down).
  void WaitIdle();
  const std::string& path() const { return path_; }

 private:
  std::string OpenLocked();
  std::string RotateLocked();
  void Mill();
  void Worker();

  const std::string path_;
  const RotateOptions opts_;
  std::mutex mu_;  // guards fd_ and size_
  platform::UniqueFd fd_;
  int64_t size_ = 0;

  std::mutex mill_mu_;  // guards the worker's flags
  std::condition_variable mill_cv_;
  bool mill_pending_ = false;
  bool mill_busy_ = false;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace tolv::logging
