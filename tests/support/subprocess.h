// Child processes for tests: run to completion with captured output, or start and kill.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tolv::testing {

struct ProcessResult {
  int exit_code = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;      // the signal that ended it, or 0
  std::string output;  // standard output and standard error together
};

// Environment changes for a child: a value sets the variable, nullopt-like "\x01unset" removes.
using EnvChanges = std::map<std::string, std::string>;
inline constexpr const char* kUnsetEnv = "\x01unset";

// Runs argv[0] (searched in PATH) with the parent's environment plus `env`, waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, const EnvChanges& env = {});

// Starts a child with output discarded; returns its pid (aborts the test on failure).
pid_t StartProcess(const std::vector<std::string>& argv, const EnvChanges& env = {});
// Waits for `pid`; same meaning of the fields as RunProcess (no output).
ProcessResult WaitProcess(pid_t pid);

// The running test binary, for tests that re-run themselves as a child.
std::string SelfExe();
// True when `name` is an executable found in PATH.
bool HaveProgram(const std::string& name);

// Runs `argv` inside a private session bus with an unlocked Secret Service
// (gnome-keyring-daemon) whose data lives under `scratch`.
ProcessResult RunUnderSecretService(const std::vector<std::string>& argv,
                                    const std::string& scratch, const EnvChanges& env = {});

}  // namespace tolv::testing
