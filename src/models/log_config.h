// The `logging` section of the global ui_config.yml and the log settings it yields with the
// environment.
#pragma once

#include <string>

#include "base/error.h"
#include "base/yaml_util.h"

namespace tolv::models {
// The `logging` section of the global ui_config.yml.
struct LogConfig {
  std::string level;     // level name; omitted from YAML when empty
  bool console = false;  // mirror to standard error; omitted when false
  std::string invalid;   // why the section could not be read; "" when it was (never written)
  bool operator==(const LogConfig&) const = default;
};

// Reads a `logging` node over `LogConfig{}`. Never fails: a section that is not a mapping, or a
// key of the wrong kind, is noted in `invalid` and the keys that did decode still count.
LogConfig DecodeLogConfig(const YAML::Node& node);
// The section as YAML, with the omission rules above; a null node when nothing is set.
YAML::Node EncodeLogConfig(const LogConfig& config);

struct LogSettings {
  std::string level;  // a level name for logging::ParseLevel
  bool console = false;
  Error error;  // why the settings file could not be fully used; empty when it could
};
// The level and console mirror from ui_config.yml, overridden by TOLV_LOG_LEVEL (whenever set,
// even empty) and TOLV_LOG_CONSOLE (on only for a trimmed, any-case "true").
LogSettings LoadLogConfig();

}  // namespace tolv::models
