// Log settings (the `logging` preferences section and environment), the log directory and the
// one-time connection of the process log to its rotating file.
#pragma once

#include <yaml-cpp/yaml.h>

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "logging/rotating_file.h"

namespace tolv {

// The `logging` section of the global ui_config.yml.
struct LogConfig {
  std::string Level;     // level name; omitted from YAML when empty
  bool Console = false;  // mirror to standard error; omitted when false
  std::string invalid;   // why the section could not be read; "" when it was (never written)
  bool operator==(const LogConfig&) const = default;
};

// Reads a `logging` node over `LogConfig{}`. Never fails: a section that is not a mapping, or a
// key of the wrong kind, is noted in `invalid` and the keys that did decode still count.
LogConfig DecodeLogConfig(const YAML::Node& node);
// The section as YAML, with the omission rules above; a null node when nothing is set.
YAML::Node EncodeLogConfig(const LogConfig& config);

struct LogSettings {
  std::string level;  // a level name for log::ParseLevel
  bool console = false;
  Error error;  // why the settings file could not be fully used; empty when it could
};
// The level and console mirror from ui_config.yml, overridden by TOLV_LOG_LEVEL (whenever set,
// even empty) and TOLV_LOG_CONSOLE (on only for a trimmed, any-case "true").
LogSettings LoadLogConfig();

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
std::shared_ptr<log::RotatingFile> InitLogger(const BootInfo& boot);

namespace internal {
// The set-up of InitLogger without the run-once guard, with adjustable rotation (tests).
std::shared_ptr<log::RotatingFile> SetUpLogger(const BootInfo& boot, log::RotateOptions opts);
}  // namespace internal

}  // namespace tolv
