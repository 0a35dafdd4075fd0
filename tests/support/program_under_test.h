// The built program (or any executable) run as a child, for whole-program tests.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolv::testing {

// A child process with its standard output and error captured in files. The destructor
// ends the child (SIGTERM, then SIGKILL after 5 s) if it still runs.
class ProgramUnderTest {
 public:
  ProgramUnderTest(const std::string& exe, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& work_dir);
  ~ProgramUnderTest();
  ProgramUnderTest(const ProgramUnderTest&) = delete;
  ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

  int pid() const { return pid_; }
  // Sends `sig` to the child.
  void Signal(int sig);
  // Waits up to `timeout` for exit; the exit status (128+signal for a signal), or -1 on time-out.
  int Wait(std::chrono::milliseconds timeout);
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until Stdout()+Stderr() contain `needle` or the child exits; true when found.
  bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout);
  // Waits for the "serving at http://127.0.0.1:<port>/" line a server prints on standard output
  // once it listens; the port, or 0 when the child exits or `timeout` passes first. Start the
  // server with port 0 and read its port here: a port probed beforehand can be taken meanwhile.
  int WaitForServingPort(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  // Polls `found` until it holds, the child exits or `timeout` passes; its last value.
  bool PollUntil(const std::function<bool()>& found, std::chrono::milliseconds timeout);
  int pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string out_path_, err_path_;
};

}  // namespace tolv::testing
