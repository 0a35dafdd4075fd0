// The process's one slot of background cloud work: the open vault's image maintenance and
// sync loop, or the vault manager's sync loop while no vault is open; and what the vault
// store does after a sync round changed files.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/seam.h"
#include "vault/vault_paths.h"

namespace tolv::service {

// A recovery step superseded by a later operation (logged at DEBUG only).
extern const ErrorKind kErrSyncLocalRemoved;  // "sync_local_removed"

// The sync client's mirror entry of one vault file, as far as the vault store reads it.
struct LocalFile {
  struct Version {
    std::string path;  // relative to the vault root
    bool deleted = false;
  };
  Version remote;
  // available, dirty, conflict, remote_only, recovering or deleted
  std::string presence;
};

using RecoveryStep = std::function<Status(const Context&)>;
using AfterRound = std::function<void(const std::vector<LocalFile>&)>;

// The parts of the sync client that the cloud work drives.
class SyncClient {
 public:
  virtual ~SyncClient();
  // The step that reopens the vault's local copy for reconciliation with its binding.
  virtual Result<RecoveryStep> PrepareLocalOpen(const std::string& root) = 0;
  // Runs the automatic loop until `ctx` ends; calls `after` (when set) after a round that
  // changed files of the binding at `root` ("" for all bindings).
  virtual void RunAutomatic(const Context& ctx, const std::string& root,
                            const AfterRound& after) = 0;
};

// One image-maintenance driver per cloud work.
class ImageMaintenance {
 public:
  virtual ~ImageMaintenance();
  virtual Status Step(const Context& ctx) = 0;
  virtual std::chrono::milliseconds NextDelay() = 0;
  // Called once when the maintenance task ends.
  virtual void Close() = 0;
};

using ImageMaintenanceFactory = std::function<std::unique_ptr<ImageMaintenance>(
    const std::string& directory, std::shared_ptr<SyncClient> client, std::chrono::hours grace,
    std::chrono::seconds delay)>;

// The sync client's side of the cloud work; defaults serve a build without a sync client.
struct CloudPorts {
  // Builds a sync client; the default fails ("cloud sync disabled").
  std::function<Result<std::shared_ptr<SyncClient>>(const std::string& endpoint,
                                                    const std::string& environment)>
      new_client;
  // The default driver does nothing, hourly.
  ImageMaintenanceFactory new_image_maintenance;
  // Detaches the folder from sync, runs `removal`, queues its web-view cache clean-up and
  // forgets it in the recent vaults; the first error ends it.
  std::function<Status(const Context& ctx, const std::string& folder,
                       const std::function<Status()>& removal)>
      delete_local;
  // Removes the rows of the conversation with this UUID (messages first); false when there
  // is no such conversation.
  std::function<Result<bool>(const std::string& uuid)> delete_conversation_rows;
  // Delay before the first image-maintenance step.
  std::chrono::milliseconds first_maintenance_delay{std::chrono::seconds(60)};
};

// The process-wide table; the sync client installs its entries at start-up.
base::Seam<CloudPorts>& Cloud();

// Replaces any running cloud work by the work of the vault at `paths`: image maintenance
// (even without a client) and, with a client, local recovery and the sync loop. No cloud
// work at all when a client cannot be built for a configured endpoint.
void StartCloudScheduler(const vault::VaultPaths& paths);
// Stops the running cloud work and returns when all its tasks have ended.
void StopCloudScheduler();
// Starts the vault manager's sync loop when no vault is open and no cloud work runs.
void EnsureManagerCloudScheduler(std::shared_ptr<SyncClient> client);
// True while the slot holds cloud work (for tests and status).
bool CloudWorkRunning();

// The image-maintenance task: steps after the first delay, then after each NextDelay, until
// `ctx` ends or this process no longer holds the vault lock of `root`.
void RunImageMaintenance(const Context& ctx, const std::string& root,
                         std::shared_ptr<SyncClient> client);

// Brings the sticky-note cache, the conversation rows and the tag sidecars in step with the
// files that a sync round changed; the tag pass runs under `ctx`. The first lookup or delete
// error is returned at once.
Status ReconcileCloudFiles(const Context& ctx, const std::vector<LocalFile>& files);

}  // namespace tolv::service
