/*
 * Merges the `logging` section of the preferences file with two environment variables and connects
 * the process log to a rotating file. InitLogger runs SetUpLogger once, which loads the settings,
 * sets the level, creates the directory and connects the output before it writes its first lines.
 * A faulty settings file does not stop this: defaults fill in, and the reason is carried in
 * `error` until the file output can take a warning.
 */
#include "common/log_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "common/json_util.h"
#include "common/path_util.h"
#include "common/private_file.h"
#include "common/vault_paths.h"
#include "logging/log.h"

namespace tolv {
namespace {

constexpr int kRotateMB = 50, kBackups = 10, kKeepDays = 30;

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

// readlink adds no terminating NUL, so the string is built from the returned length. Failure gives
// "".
std::string ReadLink(const char* path) {
  char buf[4096];
  ssize_t n = readlink(path, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

LogConfig DecodeLogConfig(const YAML::Node& node) {
  LogConfig c;
  if (!node || node.IsNull()) return c;
  if (!node.IsMap()) {
    c.invalid = "logging must be a mapping";
    return c;
  }
  for (auto it = node.begin(); it != node.end(); ++it) {
    YAML::Node k = it->first, v = it->second;  // copies: the iterator yields a temporary pair
    std::string key = k.IsScalar() ? k.Scalar() : std::string();
    if (key == "level") {
      // A key with no value, such as "level:", keeps the default and is not an error.
      if (v.IsNull()) continue;
      if (v.IsScalar())
        c.Level = v.Scalar();
      else
        c.invalid = "level must be a string";
    } else if (key == "console") {
      if (v.IsNull()) continue;
      bool b = false;
      // Unquoted yes and on decode as true, but a quoted "yes" is refused by PlainScalar. If
      // several keys are wrong, `invalid` keeps the reason for the last one.
      if (PlainScalar(v) && YAML::convert<bool>::decode(v, b))
        c.Console = b;
      else
        c.invalid = "console must be a boolean";
    }
  }
  return c;
}

YAML::Node EncodeLogConfig(const LogConfig& config) {
  YAML::Node n;
  // The node turns into a map only when a first key is assigned, so with nothing set it stays
  // null.
  if (!config.Level.empty()) n["level"] = config.Level;
  if (config.Console) n["console"] = true;
  return n;
}

LogSettings LoadLogConfig() {
  LogSettings s;
  std::string path = UIConfigPath();
  auto data = ReadPrivateFile(path);
  if (!data) {
    // A missing file is the normal case of no preferences and leaves the defaults without an
    // error.
    if (!Is(data.error(), kErrNotExist)) s.error = data.error();
  } else if (auto doc = ParseYaml(*data); !doc) {
    s.error = Wrap(fmt::format("parse {}", path), doc.error());
  } else if (doc->IsDefined() && !doc->IsNull() && !doc->IsMap()) {
    s.error = FormatError("parse {}: the file is not a mapping", path);
  } else {
    // A null document gets here as well; without a section the decoder returns its defaults.
    LogConfig c = DecodeLogConfig((*doc)["logging"]);
    s.level = c.Level;
    s.console = c.Console;
    if (!c.invalid.empty())
      s.error = FormatError("invalid logging configuration in {}: {}", path, c.invalid);
  }
  // Trimmed and lower-cased before the check, so " WARN " passes as "warn".
  std::string name = Lower(Trim(s.level));
  if (name.empty()) name = "info";
  if (name != "debug" && name != "info" && name != "warn" && name != "warning" && name != "error") {
    // An earlier error is kept: with both a bad console value and a bad level, the console one is
    // reported. The level still falls back to "info".
    if (s.error.empty()) s.error = FormatError("invalid log level \"{}\" in {}", name, path);
    name = "info";
  }
  s.level = name;
  // This value replaces the checked name and goes to log::ParseLevel as it stands, neither trimmed
  // nor lower-cased.
  if (const char* env = std::getenv("TOLV_LOG_LEVEL")) s.level = env;
  if (const char* env = std::getenv("TOLV_LOG_CONSOLE")) s.console = Lower(Trim(env)) == "true";
  return s;
}

std::string LogDir() {
  const char* home = std::getenv("TOLV_CONFIG_HOME");
  // A relative value is passed over, so the log directory does not depend on the working directory
  // through it.
  if (home && home[0] == '/') return JoinPath(JoinPath(home, "tolv"), "logs");
  if (auto cache = UserCacheDir()) return JoinPath(*cache, "tolv/logs");
  return JoinPath(ProjectRoot(), "logs");
}

std::string FormatBootArgs(const BootInfo& boot) {
  std::string out = "[";
  auto add = [&](const std::string& w) {
    if (w.empty()) return;
    // A size above 1 means that a word already follows the "[", so a blank is due. With no words
    // at all the result is "[]".
    if (out.size() > 1) out += ' ';
    out += w;
  };
  add(boot.command);
  for (auto& f : boot.flags) add(f);
  return out + "]";
}

namespace internal {

std::shared_ptr<log::RotatingFile> SetUpLogger(const BootInfo& boot, log::RotateOptions opts) {
  LogSettings s = LoadLogConfig();
  log::SetLevel(log::ParseLevel(s.level));
  std::string dir = LogDir();
  if (auto st = EnsureDir(dir); !st) {
    // Without a directory there is no file sink; the output must be set before the error line
    // below so that the console, if on, receives it.
    log::SetOutput(s.console ? log::ConsoleSink() : nullptr, false);
    LOG_ERROR("[log] cannot create log dir {}: {}", dir, st.error());
    return nullptr;
  }
  std::string path = JoinPath(dir, "tolv.log");
  auto file = std::make_shared<log::RotatingFile>(path, opts);
  std::shared_ptr<log::Sink> out = file;
  if (s.console) out = log::TeeSink(file, log::ConsoleSink());
  // Must come before the lines below, or they would miss the file.
  log::SetOutput(out, true);
  if (!s.error.empty())
    LOG_WARN("[log] configuration unavailable; defaults or environment applied: {}", s.error);
  LOG_INFO("[log] file logging enabled: {} (rotate {}MB x{}, keep {}d, gzip)", path, kRotateMB,
           kBackups, kKeepDays);
  char cwd[4096];
  LOG_INFO("[boot] pid={} exe={} cwd={} args={}", getpid(), ReadLink("/proc/self/exe"),
           getcwd(cwd, sizeof cwd) ? cwd : "", FormatBootArgs(boot));
  return file;
}

}  // namespace internal

std::shared_ptr<log::RotatingFile> InitLogger(const BootInfo& boot) {
  // Never destroyed: the log stays usable until the process is gone.
  static std::once_flag once;
  static auto& file = *new std::shared_ptr<log::RotatingFile>();
  // Callers that arrive during the first set-up wait for it to finish, so `file` is settled when
  // they read it. The `boot` of later calls is ignored.
  std::call_once(once, [&] {
    file = internal::SetUpLogger(boot, {.max_bytes = int64_t{kRotateMB} * 1024 * 1024,
                                        .max_backups = kBackups,
                                        .max_age_days = kKeepDays});
  });
  return file;
}

}  // namespace tolv
