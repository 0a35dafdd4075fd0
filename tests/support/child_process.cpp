#include "tests/support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tolv::testing {
namespace {
// The child's ends of the two pipes (valid only in a child).
int g_release_r = -1;
int g_ready_w = -1;
// Parent-side pipe ends of live children: a later child must not keep them open, or an
// earlier child would never see its release.
std::vector<int> g_parent_ends;

void Forget(int fd) { std::erase(g_parent_ends, fd); }
}  // namespace

Child::Child(std::function<int()> fn) {
  int release[2], ready[2];
  if (pipe(release) != 0 || pipe(ready) != 0) std::abort();
  pid_ = fork();
  if (pid_ < 0) std::abort();
  if (pid_ == 0) {
    close(release[1]);
    close(ready[0]);
    for (int fd : g_parent_ends) close(fd);
    g_parent_ends.clear();
    g_release_r = release[0];
    g_ready_w = ready[1];
    int rc = fn();
    _exit(rc);
  }
  close(release[0]);
  close(ready[1]);
  release_w_ = release[1];
  ready_r_ = ready[0];
  g_parent_ends.push_back(release_w_);
  g_parent_ends.push_back(ready_r_);
}

Child::~Child() {
  Release();
  Wait();
  if (ready_r_ >= 0) {
    Forget(ready_r_);
    close(ready_r_);
  }
}

void Child::Release() {
  if (release_w_ >= 0) {
    Forget(release_w_);
    close(release_w_);
  }
  release_w_ = -1;
}

int Child::Wait() {
  if (status_ != -2) return status_;
  int st = 0;
  pid_t r;
  // Only an interrupted wait is retried: any other failure would repeat forever.
  while ((r = waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
  }
  status_ = r == pid_ && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return status_;
}

void Child::WaitReady() {
  char c;
  while (read(ready_r_, &c, 1) < 0 && errno == EINTR) {
  }
}

void Child::WaitForRelease() {
  char c;
  while (read(g_release_r, &c, 1) > 0) {
  }
}

void Child::SignalReady() {
  char c = 1;
  (void)!write(g_ready_w, &c, 1);
}

int RunInChild(std::function<int()> fn) {
  Child c(std::move(fn));
  c.Release();
  return c.Wait();
}

}  // namespace tolv::testing
