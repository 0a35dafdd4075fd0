// Start-up of every command: the start-up state, the root pre-run with the start-up vault
// resolution, the backend factory shared by `server` and the desktop shell, and the orderly
// stop.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/embedded_fs.h"
#include "base/error.h"
#include "router/engine.h"
#include "router/server.h"

namespace tolv::cmd {

// What the entry hands to the command line.
struct Options {
  const base::EmbeddedTree* web_assets = nullptr;
  bool web_assets_on_disk = false;
  const base::EmbeddedTree* sample_vault = nullptr;
  const base::EmbeddedTree* sample_vault_en = nullptr;
};

// Process-wide start-up state, written before any command body runs.
struct StartupState {
  Options options;
  std::string vault_flag;
  std::string lang_flag;
  std::string port_flag = "8092";
  // Why the start-up vault was not made current, when one was named or remembered.
  std::optional<Error> vault_unresolved;
};
StartupState& Startup();

// The locale for start-up decisions: saved preference, else --lang, else the system locale.
std::string StartupLocale();

// The root pre-run of `command` ("tolv", "desktop", "server", "ai"): starts logging and
// makes the start-up vault current. Fails only for `ai`.
Status RootPreRun(const std::string& command, const std::vector<std::string>& flag_names);

// Resolves the start-up vault; `allow_sample` lets `server` and `ai` fall back to the sample.
Result<std::string> ResolveStartupVaultWithSample(bool allow_sample);

// Opens the current vault, if any; on failure closes it again and returns the error.
Status OpenResolvedVault();

// Opens the start-up vault and builds the HTTP engine. The engine is built even when the vault
// failed to open (the front end then shows its setup screen); that error comes back beside it.
struct Backend {
  std::shared_ptr<router::Engine> engine;
  std::optional<Error> vault_error;
};
Result<Backend> PrepareBackend(const std::string& access_token, const std::string& os_name);

// Stops the HTTP server within 5 seconds and closes the vault. False when a request was still
// running at the deadline (its thread is left behind: the caller must not wait for it).
[[nodiscard]] bool ShutdownBackend(router::Server& server);

// The body of `server`: serves on 127.0.0.1:<--port> until SIGINT or SIGTERM.
Status RunServer();

// The body of `ai`: one completion of the joined words on the chat slot, printed on standard
// output. Returns the exit status; failures are printed on standard error.
int RunAI(const std::vector<std::string>& words);

// The resolution error when no vault was named and the sample could not be laid down either.
extern const ErrorKind kErrNoSampleToOpen;

}  // namespace tolv::cmd
