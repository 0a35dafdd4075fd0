#include "cmd/startup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/path_util.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "cmd/log_setup.h"
#include "cmd/startup_vault.h"
#include "history/versions.h"
#include "llm/chat.h"
#include "localize/locale.h"
#include "logging/log.h"
#include "models/ui_config.h"
#include "platform/fd_limits.h"
#include "router/router.h"
#include "service/doc_meta_queue.h"
#include "service/vault_lifecycle.h"
#include "service/vault_switch.h"
#include "vault/recent_vaults.h"
#include "vault/sample_vault.h"
#include "vault/vault_location.h"
#include "vault/vault_lock.h"
#include "vault/vault_names.h"
#include "vault/vault_paths.h"

namespace tolv::cmd {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

const base::EmbeddedTree* SampleTreeFor(const std::string& locale) {
  return locale == std::string(localize::kLocaleEn) ? Startup().options.sample_vault_en
                                                    : Startup().options.sample_vault;
}

// Records a vault as used only when the user named it (flag or environment); one found
// through the recent list or the sample fallback is already where it belongs.
void RememberExplicitStartupVault(const std::string& path) {
  if (!Startup().vault_flag.empty() || !Env("TOLV_VAULT").empty()) vault::RecordVaultUse(path);
}

// A start that cannot serve ends with one line on the terminal as well as in the log.
[[noreturn]] void FailStart(const std::string& reason) {
  std::fprintf(stderr, "tolv: server failed to start: %s\n", reason.c_str());
  LOG_FATAL("server failed to start: {}", base::QuoteText(reason));
}

}  // namespace

const ErrorKind kErrNoSampleToOpen{"no sample vault to open instead"};

StartupState& Startup() {
  static StartupState state;
  return state;
}

std::string StartupLocale() {
  models::UIConfig ui = models::LoadUIConfig(base::UIConfigPath());
  if (!ui.locale.empty()) return localize::NormalizeLocale(ui.locale);
  if (!Startup().lang_flag.empty()) return localize::NormalizeLocale(Startup().lang_flag);
  return localize::SystemLocale();
}

Result<std::string> ResolveStartupVaultWithSample(bool allow_sample) {
  ResolvedVault resolved = ResolveVaultRoot(Startup().vault_flag);
  if (!resolved.err.empty()) {
    if (allow_sample && Is(resolved.err, kErrNoVaultSpecified)) {
      std::string locale = StartupLocale();
      auto sample = vault::FirstRunSampleVaultForLocale(locale, SampleTreeFor(locale));
      if (!sample) {
        return Fail(Error::WrapAs(kErrNoSampleToOpen,
                                  fmt::format("{}; no sample vault to open instead: {}",
                                              resolved.err.message(), sample.error().message()),
                                  sample.error()));
      }
      LOG_INFO("[sample-vault] first run: opening the sample vault at {}",
               base::QuoteText(*sample));
      return *sample;
    }
    return Fail(resolved.err);
  }
  std::string locale = vault::SampleVaultLocale(resolved.root);
  if (!locale.empty()) {
    vault::SampleVaultResult r = vault::EnsureSampleVaultForLocale(locale, SampleTreeFor(locale));
    if (!r.ok()) {
      if (Is(r.err, vault::kErrNoSampleVault)) {
        LOG_INFO(
            "[sample-vault] {} is gone and this build carries no sample to lay down again; "
            "opening it empty",
            base::QuoteText(resolved.root));
      } else {
        LOG_WARN("[sample-vault] failed to lay {} down again: {}", base::QuoteText(resolved.root),
                 base::QuoteText(r.err.message()));
      }
    } else if (r.created) {
      LOG_WARN("[sample-vault] {} was missing; laid it down again", base::QuoteText(resolved.root));
    }
  }
  return resolved.root;
}

Status RootPreRun(const std::string& command, const std::vector<std::string>& flag_names) {
  InitLogger(BootInfo{command, flag_names});
  // Temporaries that a killed earlier run left in the global folder. A temporary lives for one
  // write only; one older than this process whose writer still runs would be a write stalled
  // for over a second, whose rename then fails and reports it, the old file kept.
  (void)base::RemoveStaleTemporaries(base::GlobalConfigDir(), base::kPrivateTempPrefix);
  Startup().vault_unresolved.reset();
  bool allow_sample = command != "desktop" && command != "tolv";
  auto root = ResolveStartupVaultWithSample(allow_sample);
  if (!root) {
    vault::RememberStartupNesting(root.error());
    // `ai` stops on a vault it was told to use; with none named and no sample to fall back on
    // its body says how to configure one.
    if (command == "ai" && !Is(root.error(), kErrNoVaultSpecified) &&
        !Is(root.error(), kErrNoSampleToOpen))
      return Fail(root.error());
    LOG_WARN("vault: not yet configured ({})", base::QuoteText(root.error().message()));
    if (!Is(root.error(), kErrNoVaultSpecified)) Startup().vault_unresolved = root.error();
    return Ok();
  }
  vault::SetupVault(*root);
  LOG_INFO("vault: {}", base::QuoteText(*root));
  return Ok();
}

Status OpenResolvedVault() {
  std::string root = vault::VaultRoot();
  if (root.empty()) {
    LOG_INFO("vault not configured yet; open the app to finish setup");
    return Ok();
  }
  Status st = service::InitVault();
  if (!st) {
    vault::RememberStartupNesting(st.error());
    LOG_WARN("vault initialization failed: {}", base::QuoteText(st.error().message()));
    if (Is(st.error(), vault::kErrVaultAlreadyOpen)) {
      LOG_WARN("vault {} is open in another process; falling back to the setup screen",
               base::QuoteText(root));
      vault::SetBlockedVault(root);
    } else {
      LOG_WARN("vault {} could not be opened; falling back to the setup screen",
               base::QuoteText(root));
    }
    service::CloseVault();
    return st;
  }
  RememberExplicitStartupVault(root);
  return Ok();
}

Result<Backend> PrepareBackend(const std::string& access_token, const std::string& os_name) {
  // Before the first vault opens, so its saves take snapshots and its close forgets the locks.
  history::InstallVersionHistory();
  service::InstallDocMetaPipeline();
  Backend backend;
  Status opened = OpenResolvedVault();
  if (!opened)
    backend.vault_error = opened.error();
  else if (Startup().vault_unresolved)
    backend.vault_error = Startup().vault_unresolved;
  if (!Startup().lang_flag.empty() && opened) {
    models::UIConfig ui = models::LoadUIConfig(base::UIConfigPath());
    // An unreadable file reads as the defaults; writing the locale over it would lose it.
    if (ui.locale.empty() && models::UIConfigReplaceable(base::UIConfigPath())) {
      ui.locale = localize::NormalizeLocale(Startup().lang_flag);
      Status saved = SaveUIConfig(base::UIConfigPath(), ui);
      if (!saved)
        LOG_WARN("[locale] could not persist installer language: {}",
                 base::QuoteText(saved.error().message()));
    }
  }
  router::Options opts;
  opts.sample_vaults = {{std::string(localize::kLocaleZh), Startup().options.sample_vault},
                        {std::string(localize::kLocaleEn), Startup().options.sample_vault_en}};
  opts.assets = Startup().options.web_assets;
  if (Startup().options.web_assets_on_disk)
    opts.assets_on_disk = base::JoinPath(ProjectRoot(), "static");
  opts.access_token = access_token;
  opts.desktop_os = os_name;
  // Empty hooks default to the program's own subsystems.
  backend.engine = TOLV_TRY(router::SetupRouter(std::move(opts)));
  return backend;
}

bool ShutdownBackend(router::Server& server) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  Status st = server.Shutdown(deadline);
  if (!st) LOG_WARN("server shutdown: {}", base::QuoteText(st.error().message()));
  // A setup request cut off by the deadline may still be switching vaults: let it finish
  // (bounded by its own close wait) rather than close under it.
  std::lock_guard lock(service::VaultSwitchMu());
  service::CloseVault();
  return st.has_value();
}

Status RunServer() {
  // Block the two signals before any thread starts, so that every thread inherits the mask and
  // only the main thread takes them, with sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Every connection holds a descriptor; a low soft limit would cap the server for no reason.
  auto limit = platform::RaiseOpenFileLimit();
  if (!limit)
    LOG_WARN("could not raise the open file limit: {}", std::strerror(limit.error()));
  else
    LOG_INFO("open file limit: {}", limit->soft);

  auto backend = TOLV_TRY(PrepareBackend("", ""));
  auto server = std::make_unique<router::Server>(backend.engine);

  const std::string& port_text = Startup().port_flag;
  int port = 0;
  try {
    size_t used = 0;
    port = std::stoi(port_text, &used);
    if (used != port_text.size() || port < 0 || port > 65535) throw std::out_of_range("port");
  } catch (const std::exception&) {
    FailStart(fmt::format("listen tcp: address 127.0.0.1:{}: invalid port", port_text));
  }
  auto bound = server->Listen("127.0.0.1", port);
  if (!bound) FailStart(bound.error().message());
  // The bound port, so that --port 0 logs the port actually chosen.
  LOG_INFO("Quarnel started: http://localhost:{}", *bound);
  // Printed for people and scripts that start the server by hand.
  std::fprintf(stdout, "Quarnel is serving at http://127.0.0.1:%d/\n", *bound);
  // The page then shows the setup screen; say why here too.
  if (backend.vault_error)
    std::fprintf(stdout, "The vault did not open: %s\n", backend.vault_error->message().c_str());
  std::fflush(stdout);

  std::atomic<bool> stopping{false};
  std::jthread serving([&] {
    Status served = server->Serve();
    // A stop that comes before serving began makes Serve fail; that is no start failure.
    if (!served && !stopping.load()) FailStart(served.error().message());
  });

  int sig = 0;
  sigwait(&signals, &sig);
  // A second signal acts as the system default again.
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  LOG_INFO("shutting down");
  stopping.store(true);
  if (!ShutdownBackend(*server)) {
    // A handler that ignores its cancelled context still holds a thread, which the server's
    // destructor would wait for. The vault is closed and the log lines are written: leave.
    LOG_WARN("requests still running at the shutdown deadline; exiting without them");
    std::fflush(stdout);
    ::_exit(0);
  }
  return Ok();
}

int RunAI(const std::vector<std::string>& words) {
  std::string root = vault::VaultRoot();
  if (root.empty()) {
    std::fprintf(
        stderr,
        "尚未配置资料库(vault)：请用 --vault 指定，或先运行一次 server 并通过浏览器完成引导\n");
    return 1;
  }
  std::string prompt;
  for (const std::string& w : words) {
    if (!prompt.empty()) prompt += ' ';
    prompt += w;
  }
  Context ctx = Context::WithTimeout(Context::Background(), std::chrono::seconds(60));
  auto answer = llm::ChatModel(ctx, "cli", "", "你是一个简洁的中文助手。", prompt);
  if (!answer) {
    std::fprintf(stderr, "调用失败: %s\n", answer.error().message().c_str());
    return 1;
  }
  if (vault::ValidateVaultLocation(root)) RememberExplicitStartupVault(root);
  std::fwrite(answer->data(), 1, answer->size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tolv::cmd
