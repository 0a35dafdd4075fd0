/*
 * Forks and executes a program with its output sent to two temporary files, then watches it by
 * polling. Wait and PollUntil both collect the exit status with a non-blocking waitpid and share
 * it through reaped_ and status_, since a child can be reaped only once. The output waits reread
 * the files from the start on each round. Files, unlike pipes, can't fill up and block a child
 * whose output nobody is reading.
 */
#include "tests/support/program_under_test.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <string_view>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace tolv::testing {

ProgramUnderTest::ProgramUnderTest(const std::string& exe, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env,
                                   const std::string& work_dir) {
  char tmpl[] = "/tmp/tolv-child-XXXXXX";
  int fd = mkstemp(tmpl);
  out_path_ = tmpl;
  close(fd);
  char tmpl2[] = "/tmp/tolv-child-XXXXXX";
  fd = mkstemp(tmpl2);
  err_path_ = tmpl2;
  close(fd);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    std::string name = s.substr(0, s.find('='));
    // Inherited variables that `env` also names are left out here, so each of those appears once,
    // with the caller's value.
    if (!env.count(name)) env_strings.push_back(s);
  }
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);

  pid_ = fork();
  if (pid_ == 0) {
    int out = open(out_path_.c_str(), O_WRONLY | O_TRUNC);
    int err = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
    dup2(out, 1);
    dup2(err, 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // Exit status 126 means the working directory could not be entered, 127 that the program could
    // not be executed. _exit skips the exit handlers and stdio buffers copied from the parent.
    if (!work_dir.empty() && chdir(work_dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // There is no PATH search, and a relative `exe` is resolved after the chdir, thus against
    // work_dir.
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
}

ProgramUnderTest::~ProgramUnderTest() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGTERM);
    if (Wait(std::chrono::seconds(5)) < 0) {
      kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(5));
    }
  }
  unlink(out_path_.c_str());
  unlink(err_path_.c_str());
}

void ProgramUnderTest::Signal(int sig) {
  // Once the child is reaped the system may give its pid to another process, which must not get
  // the signal.
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

int ProgramUnderTest::Wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // A child ended by SIGKILL (9) gives 137; one that exits with 3 gives 3.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    // Tested after waitpid, so a timeout of zero still checks the child once.
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ProgramUnderTest::Stdout() const { return ReadFile(out_path_); }
std::string ProgramUnderTest::Stderr() const { return ReadFile(err_path_); }

bool ProgramUnderTest::PollUntil(const std::function<bool()>& found,
                                 std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (found()) return true;
    if (reaped_ || std::chrono::steady_clock::now() >= until) return false;
    int st = 0;
    // After an exit is seen here, the loop calls `found` once more before reaped_ ends it, so
    // output written just before the exit still counts.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ProgramUnderTest::WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
  return PollUntil([&] { return (Stdout() + Stderr()).find(needle) != std::string::npos; },
                   timeout);
}

int ProgramUnderTest::WaitForServingPort(std::chrono::milliseconds timeout) {
  static constexpr std::string_view kLead = "serving at http://127.0.0.1:";
  int port = 0;
  PollUntil(
      [&] {
        std::string out = Stdout();
        size_t at = out.find(kLead);
        // Only a whole line counts: a read can catch it half written.
        size_t slash = at == std::string::npos ? at : out.find('/', at + kLead.size());
        if (slash == std::string::npos) return false;
        const char* digits = out.data() + at + kLead.size();
        auto [stop, ec] = std::from_chars(digits, out.data() + slash, port);
        if (ec != std::errc() || stop != out.data() + slash) port = 0;
        return true;
      },
      timeout);
  return port;
}

}  // namespace tolv::testing
