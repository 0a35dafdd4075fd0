// The boot pipeline: the maintenance steps that every vault open runs, in order, on one
// background task, and the bounded wait that a close makes for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/seam.h"
#include "service/lifecycle_ports.h"
#include "vault/vault_paths.h"

namespace tolv::service {

// What a boot step works on: everything captured when the vault was opened. A step writes
// only through `db` and `paths`, never through the current-vault globals, so work that
// outlives its vault fails (the closed handle refuses queries) instead of landing in the
// next vault.
struct BootEnv {
  Context ctx;      // cancelled when the vault closes
  int64_t gen = 0;  // the vault generation of the open
  vault::VaultPaths paths;
  models::VaultDB db;
  // True while the vault of this open is still the current one; check before each write.
  bool StillCurrent() const;
  // The handle, folders and generation above, for the work the steps call.
  VaultScope Scope() const { return {db, paths, gen}; }
};

using BootFn = std::function<void(const BootEnv&)>;

// The work of each step and of the side starts. Defaults do nothing until the owning
// subsystems install theirs, except the reconciliations, the link, metadata, conversation-topic,
// topic-vector and synonym sweeps, the repair and the graph warm-up, which call their
// implementations.
struct BootSteps {
  BootFn reconcile_index;
  BootFn reconcile_conversations;
  BootFn reconcile_doc_tags;
  BootFn sweep_doc_links;
  BootFn sweep_stale_doc_meta;
  // Returns the number of corrected conversations.
  std::function<Result<int64_t>(const BootEnv&)> repair_inflated_conv_updated_at;
  BootFn sweep_stale_conv_topics;
  BootFn sweep_topic_vectors;
  BootFn sweep_synonym_map;  // extends an existing synonym map, no full clustering
  BootFn warm_graph_cache;

  // Started between steps 5 and 6 by the first open of the process only.
  std::function<void()> start_doc_meta_hourly;
  std::function<void()> start_monthly_report;
  // Run by the one-shot timer armed after step 7, when the vault is still the same.
  BootFn sweep_missing_topic_tokens;
  std::chrono::milliseconds topic_token_delay{std::chrono::minutes(2)};
  // How long a close waits for a running step.
  std::chrono::milliseconds stop_wait{std::chrono::seconds(5)};
};

// The process-wide step table (replace entries only while no vault is open). Each pipeline
// runs on the snapshot taken when it started.
base::Seam<BootSteps>& BootHooks();
// For tests: lets the next open start the metadata loops again, as the first of the process.
void ForgetMetaLoopsStarted();

// Runs one step, or skips it when `env.ctx` is cancelled or the generation moved on; logs
// its "[boot] pipeline" lines.
void BootStep(const BootEnv& env, const std::string& name, const BootFn& fn);

// Builds the pipeline's step table and timer task. Statics are destroyed in reverse order of
// construction, so these must exist before the background task list does: a pipeline task that
// outlives the close wait at exit still finds them.
void PrepareBootPipeline();

// Starts the pipeline for the vault just opened: replaces the stored cancel and completion
// signal, then runs the steps on a background task. Returns at once. When the database
// reports damage during a step, the remaining steps are dropped, the file is replaced through
// `Ports()->replace_damaged_db` (under the vault switch lock, unless the vault closes first)
// and the steps run once more on the new database.
void StartBootPipeline(int64_t gen, vault::VaultPaths paths, models::VaultDB db);

// Cancels the current pipeline and waits for it at most the stop wait (5 s). Returns at once
// when no pipeline ever ran or it has already ended.
void WaitForBootPipeline();

}  // namespace tolv::service
