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
bool tasks_closed = false;   // guarded by tasks_mu; set once the list is gone at exit

// Joins the tasks at process exit. Threads that are never joined (the leaked timer queues)
// may still start a task then; they must find the list closed, not destroyed.
struct TaskList {
  std::list<Task> tasks;
  ~TaskList() {
    std::list<Task> last;
    {
      std::lock_guard lock(tasks_mu);
      tasks_closed = true;
      last.swap(tasks);
      // A forked child holds none of these threads: they are not its to join.
      if (tasks_pid != getpid()) new std::list<Task>(std::move(last));
    }
    last.clear();  // joins outside the lock: a task may itself start one
  }
};

std::list<Task>& Tasks() {
  static TaskList list;
  return list.tasks;
}

}  // namespace

Context StartBackgroundTask(std::function<void()> fn) {
  // Declared before the lock, so finished threads are joined after it is released; they
  // have only their return left to run.
  std::list<Task> finished;
  Context done = Context::WithCancel(Context::Background());
  auto& tasks = Tasks();
  std::lock_guard lock(tasks_mu);
  // The process is ending: the task would not outlive it anyway.
  if (tasks_closed) {
    done.Cancel();
    return done;
  }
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
