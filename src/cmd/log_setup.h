// The log directory and the one-time connection of the process log to its rotating file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "logging/rotating_file.h"
#include "models/log_config.h"

namespace tolv::cmd {

// $TOLV_CONFIG_HOME/tolv/logs (absolute values only), else the user cache dir + /tolv/logs,
// else "logs" under the project root.
std::string LogDir();

// What the start-up line may say about the command line: the command name and the names of
// the flags given (such as "--vault"), never their values.
struct BootInfo {
  std::string command;
  std::vector<std::string> flags;
};
// "[desktop --vault --lang]": the command and flag names in a bracketed, blank-separated list.
std::string FormatBootArgs(const BootInfo& boot);

// Connects the process log to <LogDir()>/tolv.log (50 MiB x 10 gzip backups, 30 days), with the
// console mirror when configured, and writes the set-up and "[boot]" lines. Runs once per
// process; later calls return the first result. Returns the file, or nullptr when the log
// directory cannot be created (then only the console mirror, if on, receives lines).
std::shared_ptr<logging::RotatingFile> InitLogger(const BootInfo& boot);

namespace internal {
// The set-up of InitLogger without the run-once guard, with adjustable rotation (tests).
std::shared_ptr<logging::RotatingFile> SetUpLogger(const BootInfo& boot,
                                                   logging::RotateOptions opts);
}  // namespace internal

}  // namespace tolv::cmd
