// Running a piece of a test in a forked child process (a real second process).
#pragma once

#include <functional>

namespace tolv::testing {

// A forked child running `fn`; its return value becomes the exit status.
class Child {
 public:
  explicit Child(std::function<int()> fn);
  ~Child();  // waits (after Release) when still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Lets a child blocked in WaitForRelease() go on.
  void Release();
  // Waits for the exit and returns the status (-1 when killed by a signal).
  int Wait();
  // In the child: blocks until the parent calls Release (or exits).
  static void WaitForRelease();
  // In the parent: blocks until the child calls SignalReady.
  void WaitReady();
  // In the child: tells the parent it has reached a point.
  static void SignalReady();

 private:
  int pid_ = -1;
  int release_w_ = -1;
  int ready_r_ = -1;
  int status_ = -2;
};

// Runs `fn` in a child and returns its exit status.
int RunInChild(std::function<int()> fn);

}  // namespace tolv::testing
