#include "cmd/log_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/json_util.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/user_dirs.h"
#include "cmd/startup_vault.h"
#include "logging/log.h"

namespace tolv::cmd {
namespace {

constexpr int kRotateMB = 50, kBackups = 10, kKeepDays = 30;

std::string ReadLink(const char* path) {
  char buf[4096];
  ssize_t n = readlink(path, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string LogDir() {
  const char* home = std::getenv("TOLV_CONFIG_HOME");
  if (home && home[0] == '/') return JoinPath(JoinPath(home, "tolv"), "logs");
  if (auto cache = UserCacheDir()) return JoinPath(*cache, "tolv/logs");
  return JoinPath(ProjectRoot(), "logs");
}

std::string FormatBootArgs(const BootInfo& boot) {
  std::string out = "[";
  auto add = [&](const std::string& w) {
    if (w.empty()) return;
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
    log::SetOutput(s.console ? log::ConsoleSink() : nullptr, false);
    LOG_ERROR("[log] cannot create log dir {}: {}", dir, st.error());
    return nullptr;
  }
  std::string path = JoinPath(dir, "tolv.log");
  auto file = std::make_shared<log::RotatingFile>(path, opts);
  std::shared_ptr<log::Sink> out = file;
  if (s.console) out = log::TeeSink(file, log::ConsoleSink());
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
  std::call_once(once, [&] {
    file = internal::SetUpLogger(boot, {.max_bytes = int64_t{kRotateMB} * 1024 * 1024,
                                        .max_backups = kBackups,
                                        .max_age_days = kKeepDays});
  });
  return file;
}

}  // namespace tolv::cmd
