#include "service/background_tasks.h"

#include <unistd.h>

#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace tolv::service {
namespace {

struct Task {
  Context done;
  std::jthread thread;
};

std::mutex tasks_mu;
pid_t tasks_pid = getpid();  // the process whose threads the list holds

std::list<Task>& Tasks() {
  static std::list<Task> tasks;
  return tasks;
}

}  // namespace

Context StartBackgroundTask(std::function<void()> fn) {
  // Declared before the lock, so finished threads are joined after it is released; they
  // have only their return left to run.
  std::list<Task> finished;
  Context done = Context::WithCancel(Context::Background());
  std::lock_guard lock(tasks_mu);
  auto& tasks = Tasks();
  if (tasks_pid != getpid()) {
    // A forked child (a test's helper process) inherits the list but none of its threads. A
    // join there could wait for a thread of its own that reuses a handle, so they are dropped
    // unjoined.
    new std::list<Task>(std::move(tasks));
    tasks_pid = getpid();
  }
  for (auto it = tasks.begin(); it != tasks.end();) {
    auto next = std::next(it);
    if (it->done.Done()) finished.splice(finished.end(), tasks, it);
    it = next;
  }
  tasks.push_back(Task{done, std::jthread([fn = std::move(fn), done] {
                         fn();
                         done.Cancel();
                       })});
  return done;
}

}  // namespace tolv::service
