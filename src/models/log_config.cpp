/*
 * Turns the logging section of the UI configuration file into usable log settings. DecodeLogConfig
 * reads the section leniently and EncodeLogConfig writes it back. LoadLogConfig reads the file,
 * normalizes and checks the level, then applies the environment on top. Problems are reported in
 * the result next to working values, so a caller gets settings even from a broken file.
 */
#include "models/log_config.h"

#include <cctype>
#include <cstdlib>

#include "base/private_file.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "base/yaml_util.h"

namespace tolv::models {
namespace {

// The cast matters here and in Lower: the character functions are undefined for negative char
// values, which bytes above 127 can be.
std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A scalar written in quotes is text, never a boolean.
bool PlainScalar(const YAML::Node& n) { return n.IsScalar() && n.Tag() != "!"; }

}  // namespace

LogConfig DecodeLogConfig(const YAML::Node& node) {
  LogConfig c;
  if (!node || node.IsNull()) return c;
  if (!node.IsMap()) {
    c.invalid = "logging must be a mapping";
    return c;
  }
  // A null value keeps the default and unknown keys are ignored. If several keys are wrong,
  // invalid holds the last problem met.
  for (auto it = node.begin(); it != node.end(); ++it) {
    YAML::Node k = it->first, v = it->second;  // copies: the iterator yields a temporary pair
    std::string key = k.IsScalar() ? k.Scalar() : std::string();
    if (key == "level") {
      if (v.IsNull()) continue;
      if (v.IsScalar())
        c.level = v.Scalar();
      else
        c.invalid = "level must be a string";
    } else if (key == "console") {
      if (v.IsNull()) continue;
      bool b = false;
      if (PlainScalar(v) && YAML::convert<bool>::decode(v, b))
        c.console = b;
      else
        c.invalid = "console must be a boolean";
    }
  }
  return c;
}

YAML::Node EncodeLogConfig(const LogConfig& config) {
  YAML::Node n;
  if (!config.level.empty()) n["level"] = config.level;
  if (config.console) n["console"] = true;
  return n;
}

LogSettings LoadLogConfig() {
  LogSettings s;
  std::string path = base::UIConfigPath();
  auto data = base::ReadPrivateFile(path);
  if (!data) {
    // A missing file is normal and leaves the defaults without an error.
    if (!Is(data.error(), base::kErrNotExist)) s.error = data.error();
  } else if (auto doc = base::ParseYaml(*data); !doc) {
    s.error = Wrap(fmt::format("parse {}", path), doc.error());
  } else if (doc->IsDefined() && !doc->IsNull() && !doc->IsMap()) {
    s.error = FormatError("parse {}: the file is not a mapping", path);
  } else {
    LogConfig c = DecodeLogConfig((*doc)["logging"]);
    s.level = c.level;
    s.console = c.console;
    if (!c.invalid.empty())
      s.error = FormatError("invalid logging configuration in {}: {}", path, c.invalid);
  }
  // A level of " WARN " becomes "warn" before the check, and an empty one becomes "info".
  std::string name = Lower(Trim(s.level));
  if (name.empty()) name = "info";
  if (name != "debug" && name != "info" && name != "warn" && name != "warning" && name != "error") {
    // Quoted with escapes: the text comes from a file and ends up on one log line.
    if (s.error.empty())
      s.error = FormatError("invalid log level {} in {}", base::QuoteText(name), path);
    // An unknown level falls back to info even when an earlier error is the one reported.
    name = "info";
  }
  s.level = name;
  // The environment comes last, so a bad level in the file is still reported when it is
  // overridden. The level is taken as written, without the trimming and check above.
  if (const char* env = std::getenv("TOLV_LOG_LEVEL")) s.level = env;
  if (const char* env = std::getenv("TOLV_LOG_CONSOLE")) s.console = Lower(Trim(env)) == "true";
  return s;
}

}  // namespace tolv::models
