/*
 * Starts programs through posix_spawnp with a changed copy of this process's environment and
 * standard input from /dev/null. RunProcess captures the output through a pipe and waits for the
 * end; StartProcess discards the output and returns the pid, which the caller then passes to
 * WaitProcess. RunUnderSecretService wraps a command in its own session bus and keyring before
 * handing it to RunProcess. Failures to create the pipe or spawn are reported as test failures.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace tolv::testing {
namespace {

std::vector<std::string> BuildEnv(const EnvChanges& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Applied after the inherited variables, so a change replaces the old value; the marker value
  // kUnsetEnv removes the name instead of setting it.
  for (const auto& [k, v] : changes) {
    if (v == kUnsetEnv)
      env.erase(k);
    else
      env[k] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into the strings of `v`, which must therefore outlive the result and stay
// unmodified while it is used.
std::vector<char*> Pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

pid_t Spawn(const std::vector<std::string>& argv, const EnvChanges& env, int out_fd) {
  std::vector<std::string> args = argv, envs = BuildEnv(env);
  auto argp = Pointers(args), envp = Pointers(envs);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    // Both streams go to the same pipe, so the output holds them in the order they were written.
    // The copies made by dup2 lose the close-on-exec flag that the original descriptor has.
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  // Returns the error number itself instead of setting errno. argv must have at least one element,
  // the program name.
  int rc = posix_spawnp(&pid, argp[0], &fa, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << argv[0] << ": " << std::strerror(rc);
    return -1;
  }
  return pid;
}

}  // namespace

ProcessResult WaitProcess(pid_t pid) {
  ProcessResult r;
  if (pid < 0) return r;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const EnvChanges& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  pid_t pid = Spawn(argv, env, fds[1]);
  // While this process held its own write end open, the read loop would never see the end of the
  // output.
  close(fds[1]);
  std::string out;
  char buf[4096];
  // Reads to the end before waiting for the exit: a child with more output than the pipe holds
  // would otherwise block forever. Descendants that keep the output open prolong the loop.
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  ProcessResult r = WaitProcess(pid);
  r.output = std::move(out);
  return r;
}

pid_t StartProcess(const std::vector<std::string>& argv, const EnvChanges& env) {
  return Spawn(argv, env, -1);
}

std::string SelfExe() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

bool HaveProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The last entry sets `end` to p.size() and `start` one past it, which ends the loop: for
  // "/usr/bin:/bin" `start` goes 0, 9, 14 against a size of 13.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string cand = p.substr(start, end - start) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

ProcessResult RunUnderSecretService(const std::vector<std::string>& argv,
                                    const std::string& scratch, const EnvChanges& env) {
  std::string runtime = scratch + "/run", home = scratch + "/home";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(home + "/data");
  chmod(runtime.c_str(), 0700);
  // The settings below override the caller's, so home, data and runtime folders are always the
  // ones in `scratch`.
  EnvChanges e = env;
  e["HOME"] = home;
  e["XDG_DATA_HOME"] = home + "/data";
  e["XDG_RUNTIME_DIR"] = runtime;
  e["TOLV_TEST_KEYRING_PASS"] = "test-keyring-password";
  // Drops the inherited bus address; dbus-run-session provides a new one for the command.
  e["DBUS_SESSION_BUS_ADDRESS"] = kUnsetEnv;
  // The final "sh" becomes $0, so argv starts at $1 and "$@" passes its arguments on unsplit. The
  // && chain runs argv only after the keyring is unlocked and the secrets service has appeared
  // within 5 seconds. printf %s adds no newline to the password.
  std::vector<std::string> cmd = {
      "dbus-run-session",
      "--",
      "sh",
      "-c",
      "printf %s \"$TOLV_TEST_KEYRING_PASS\" | gnome-keyring-daemon --unlock "
      "--components=secrets >/dev/null && gdbus wait --session --timeout 5 "
      "org.freedesktop.secrets && exec \"$@\"",
      "sh"};
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  return RunProcess(cmd, e);
}

}  // namespace tolv::testing
