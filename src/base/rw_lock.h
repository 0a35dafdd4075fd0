// A writer-preferring read/write lock whose sides may be released from any thread.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tolv::base {

// Readers share the lock; a writer holds it alone. Once a writer waits, new readers wait
// behind it, so a stream of readers cannot starve the writer. Unlike std::shared_mutex, a
// side may be released by a thread other than the one that took it (request handlers may
// resume elsewhere). Not re-entrant.
class RWLock {
 public:
  void Lock();
  void Unlock();
  void RLock();
  void RUnlock();
  // Takes the write side when it is free and no one is reading; never waits.
  bool TryLock();
  // Takes a read side when no writer holds or waits; never waits.
  bool TryRLock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int readers_ = 0;
  int writers_waiting_ = 0;
  bool writer_ = false;
};

}  // namespace tolv::base
