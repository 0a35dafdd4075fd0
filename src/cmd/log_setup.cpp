/*
 * Connects the process-wide log to a rotating file. InitLogger guards SetUpLogger with a once flag
 * and keeps its result. SetUpLogger applies the configured level, creates the directory that
 * LogDir picks, installs the sink and only then writes its first lines, so that they land in the
 * file. A configuration error does not stop it: the error travels in the settings and is logged
 * once the sink is in place.
 */
#include "cmd/log_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/json_util.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "cmd/startup_vault.h"
#include "logging/log.h"

namespace tolv::cmd {
namespace {

constexpr int kRotateMB = 50, kBackups = 10, kKeepDays = 30;

// readlink adds no terminator, so the byte count n sets the string's length. A failure (-1) gives
// an empty string, and a target longer than the buffer is cut at 4096 bytes.
std::string ReadLink(const char* path) {
  char buf[4096];
  ssize_t n = readlink(path, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string LogDir() {
  const char* home = std::getenv("TOLV_CONFIG_HOME");
  if (home && home[0] == '/') return base::JoinPath(base::JoinPath(home, "tolv"), "logs");
  if (auto cache = base::UserCacheDir()) return base::JoinPath(*cache, "tolv/logs");
  return base::JoinPath(ProjectRoot(), "logs");
}

std::string FormatBootArgs(const BootInfo& boot) {
  std::string out = "[";
  auto add = [&](const std::string& w) {
    if (w.empty()) return;
    // The opening bracket alone has size 1, so a longer string already holds a word and needs a
    // blank first.
    if (out.size() > 1) out += ' ';
    out += w;
  };
  add(boot.command);
  for (auto& f : boot.flags) add(f);
  return out + "]";
}

namespace internal {

std::shared_ptr<logging::RotatingFile> SetUpLogger(const BootInfo& boot,
                                                   logging::RotateOptions opts) {
  models::LogSettings s = models::LoadLogConfig();
  logging::SetLevel(logging::ParseLevel(s.level));
  std::string dir = LogDir();
  if (auto st = base::EnsureDir(dir); !st) {
    logging::SetOutput(s.console ? logging::ConsoleSink() : nullptr, false);
    LOG_ERROR("[log] cannot create log dir {}: {}", base::QuoteText(dir),
              base::QuoteText(st.error().message()));
    return nullptr;
  }
  std::string path = base::JoinPath(dir, "tolv.log");
  auto file = std::make_shared<logging::RotatingFile>(path, opts);
  std::shared_ptr<logging::Sink> out = file;
  if (s.console) out = logging::TeeSink(file, logging::ConsoleSink());
  logging::SetOutput(out, true);
  if (!s.error.empty())
    LOG_WARN("[log] configuration unavailable; defaults or environment applied: {}",
             base::QuoteText(s.error.message()));
  LOG_INFO("[log] file logging enabled: {} (rotate {}MB x{}, keep {}d, gzip)",
           base::QuoteText(path), kRotateMB, kBackups, kKeepDays);
  char cwd[4096];
  // A failed readlink or getcwd leaves its field as quoted empty text; the boot line is still
  // written.
  LOG_INFO("[boot] pid={} exe={} cwd={} args={}", getpid(),
           base::QuoteText(ReadLink("/proc/self/exe")),
           base::QuoteText(getcwd(cwd, sizeof cwd) ? cwd : ""), FormatBootArgs(boot));
  return file;
}

}  // namespace internal

std::shared_ptr<logging::RotatingFile> InitLogger(const BootInfo& boot) {
  // Never destroyed: the log stays usable until the process is gone.
  static std::once_flag once;
  static auto& file = *new std::shared_ptr<logging::RotatingFile>();
  std::call_once(once, [&] {
    // Widening before the multiplication keeps larger settings in range: 50 gives 52428800, but
    // 2048 would overflow a 32-bit int.
    file = internal::SetUpLogger(boot, {.max_bytes = int64_t{kRotateMB} * 1024 * 1024,
                                        .max_backups = kBackups,
                                        .max_age_days = kKeepDays});
  });
  return file;
}

}  // namespace tolv::cmd
