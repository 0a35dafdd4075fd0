/*
 * Keeps the process's background cloud tasks in one slot, g_slot, guarded by slot_mu. Opening a
 * vault stops the old work, then starts an image-maintenance thread and, when a client could be
 * built, a sync thread; without an open vault, an empty slot can take a manager loop instead. The
 * tasks share the work's context, and stopping cancels it and joins them. After a sync round that
 * changed files, the index is reconciled first, then the caches and conversation rows. The sync
 * client is reached through the Cloud() table, whose defaults work without one.
 */
#include "service/cloud_scheduler.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "base/path_util.h"
#include "base/text_format.h"
#include "coordination/sync_locks.h"
#include "logging/log.h"
#include "models/conversations.h"
#include "service/lifecycle_ports.h"
#include "service/sync_settings.h"
#include "service/vault_switch.h"

namespace tolv::service {

const ErrorKind kErrSyncLocalRemoved{"sync_local_removed"};
const ErrorKind kErrCloudSyncDisabled{"cloud sync disabled"};

SyncClient::~SyncClient() = default;
ImageMaintenance::~ImageMaintenance() = default;

namespace {

class IdleImageMaintenance final : public ImageMaintenance {
 public:
  Status Step(const Context&) override { return Ok(); }
  std::chrono::milliseconds NextDelay() override { return std::chrono::hours(1); }
  void Close() override {}
};

Status DefaultDeleteLocal(const Context&, const std::string& folder,
                          const std::function<Status()>& removal) {
  // Building the client comes before the removal, so with a configured endpoint and environment a
  // failure here returns while the folder is still untouched.
  if (!SyncEndpoint().empty() && !SyncEnvironment().empty()) {
    TOLV_TRY(Cloud()->new_client(SyncEndpoint(), SyncEnvironment()));
  }
  std::string dir = base::CleanPath(folder);
  TOLV_CHECK(removal());
  TOLV_CHECK(Ports()->queue_webview_cache_cleanup(dir));
  return Ports()->forget_vault(dir);
}

// Messages first, then the row, so a failure never leaves messages without their row.
Result<bool> DeleteConversationRows(const std::string& uuid) {
  models::VaultDB db = models::CurrentDB();
  auto conv = TOLV_TRY(models::FindConvByUUID(db, uuid));
  if (!conv) return false;
  TOLV_CHECK(models::DeleteConversationMessages(db, conv->id));
  auto session = TOLV_TRY(db.Acquire());
  TOLV_TRY(session.Exec("DELETE FROM conversations WHERE id = ?", {conv->id}));
  return true;
}

CloudPorts DefaultCloudPorts() {
  CloudPorts c;
  c.new_client = [](const std::string&, const std::string&) -> Result<std::shared_ptr<SyncClient>> {
    return Fail(kErrCloudSyncDisabled);
  };
  c.new_image_maintenance = [](const std::string&, std::shared_ptr<SyncClient>, std::chrono::hours,
                               std::chrono::seconds) -> std::unique_ptr<ImageMaintenance> {
    return std::make_unique<IdleImageMaintenance>();
  };
  c.delete_local = DefaultDeleteLocal;
  c.delete_conversation_rows = DeleteConversationRows;
  return c;
}

// The running cloud work: its context and its tasks. Stopping cancels the context and joins
// every task, which is the completion signal.
struct CloudWork {
  Context ctx = Context::WithCancel(Context::Background());
  // These threads watch ctx and not the jthread stop token. Destroying the work without cancelling
  // ctx first would block in the join until the loops ended by themselves.
  std::vector<std::jthread> tasks;
};

std::mutex slot_mu;
std::shared_ptr<CloudWork> g_slot;

// A failed recovery, whether in preparing or in running the step, is only logged and the automatic
// loop still starts. An ended context is what stops the task early.
void SyncTask(const Context& ctx, const std::string& root, std::shared_ptr<SyncClient> client,
              Result<RecoveryStep> prepared) {
  Error err;
  if (prepared) {
    if (auto st = (*prepared)(ctx); !st) err = st.error();
  } else {
    err = prepared.error();
  }
  if (!err.empty()) {
    if (ctx.Done()) return;
    if (Is(err, kErrSyncLocalRemoved)) {
      LOG_DEBUG("[sync] deferred local recovery superseded by a later operation");
    } else {
      LOG_WARN("[sync] local copy recovery deferred: {}", base::QuoteText(err.message()));
    }
  }
  if (ctx.Done()) return;
  // The context is checked again between the steps, so that a stop waits for the step in progress
  // and not for the whole reconciliation.
  client->RunAutomatic(ctx, root, [ctx](const std::vector<LocalFile>& files) {
    if (ctx.Done()) return;
    Ports()->reconcile_index(ctx, VaultScope::Current());
    if (ctx.Done()) return;
    if (auto st = ReconcileCloudFiles(ctx, files); !st) {
      LOG_WARN("[sync] cloud file reconciliation failed: {}",
               base::QuoteText(st.error().message()));
    }
  });
}

// Accepts files directly in the chat folder: "personal/chat/a.chat.json" passes,
// "personal/chat/x/a.chat.json" does not, because its parent is "personal/chat/x".
bool IsDirectChatFile(const std::string& rel) {
  static const std::string kPrefix = "personal/chat/";
  static const std::string kSuffix = ".chat.json";
  return rel.starts_with(kPrefix) && base::DirName(rel) == "personal/chat" &&
         rel.size() > kSuffix.size() && rel.ends_with(kSuffix);
}

}  // namespace

base::Seam<CloudPorts>& Cloud() {
  // Never destroyed: cloud tasks may still read it while the process exits.
  static auto* seam = new base::Seam<CloudPorts>(DefaultCloudPorts());
  return *seam;
}

void StartCloudScheduler(const vault::VaultPaths& paths) {
  StopCloudScheduler();
  std::string endpoint = SyncEndpoint();
  std::shared_ptr<SyncClient> client;
  if (auto c = Cloud()->new_client(endpoint, SyncEnvironment())) {
    // If building fails with an empty endpoint, the client stays null and image maintenance still
    // runs.
    client = std::move(*c);
  } else if (!endpoint.empty()) {
    return;  // a configured cloud that cannot be reached gets no background work at all
  }
  auto work = std::make_shared<CloudWork>();
  Context ctx = work->ctx;
  {
    std::lock_guard lock(slot_mu);
    g_slot = work;
  }
  std::string doc_dir = paths.document_dir;
  std::string root = paths.vault_root;
  work->tasks.emplace_back([ctx, doc_dir, client] { RunImageMaintenance(ctx, doc_dir, client); });
  if (client) {
    // Runs on the caller's thread before the sync task exists. Only the returned step, or its
    // error, is handed to the task.
    auto prepared = client->PrepareLocalOpen(root);
    work->tasks.emplace_back([ctx, root, client, prepared = std::move(prepared)] {
      SyncTask(ctx, root, client, prepared);
    });
  }
}

void StopCloudScheduler() {
  std::shared_ptr<CloudWork> work;
  {
    std::lock_guard lock(slot_mu);
    // Taken out under the lock but joined after it is released, so CloudWorkRunning does not block
    // meanwhile. The tasks must not call this function, since a thread cannot join itself.
    work = std::move(g_slot);
    g_slot.reset();
  }
  if (!work) return;
  work->ctx.Cancel();
  for (auto& t : work->tasks) {
    if (t.joinable()) t.join();
  }
}

bool CloudWorkRunning() {
  std::lock_guard lock(slot_mu);
  return g_slot != nullptr;
}

void EnsureManagerCloudScheduler(std::shared_ptr<SyncClient> client) {
  // Taken before slot_mu; any code that needs both must keep this order to avoid a deadlock.
  std::lock_guard switch_lock(VaultSwitchMu());
  if (!vault::VaultRoot().empty() || !client) return;
  std::lock_guard lock(slot_mu);
  if (g_slot) return;
  auto work = std::make_shared<CloudWork>();
  Context ctx = work->ctx;
  work->tasks.emplace_back([ctx, client] {
    LOG_INFO("[sync] vault manager scheduler started");
    client->RunAutomatic(ctx, "", nullptr);
    LOG_INFO("[sync] vault manager scheduler stopped");
  });
  g_slot = std::move(work);
}

void RunImageMaintenance(const Context& ctx, const std::string& root,
                         std::shared_ptr<SyncClient> client) {
  const auto cloud = Cloud().Get();
  auto driver =
      cloud->new_image_maintenance(root, client, std::chrono::hours(24), std::chrono::seconds(2));
  auto delay = cloud->first_maintenance_delay;
  // WaitFor returns true once the context has ended, so a stop also cuts a long delay short.
  while (!ctx.WaitFor(delay)) {
    // Checked after each wait and before each step, because the vault lock may have changed hands
    // during the delay.
    if (!Ports()->locked_vault_matches(root)) break;
    if (auto st = driver->Step(ctx); !st && !ctx.Done()) {
      LOG_DEBUG("[attachment-cleanup] image maintenance deferred");
    }
    delay = driver->NextDelay();
  }
  driver->Close();
}

Status ReconcileCloudFiles(const Context& ctx, const std::vector<LocalFile>& files) {
  std::string doc_dir = vault::DocumentDir();
  for (const LocalFile& f : files) {
    const std::string& rel = f.remote.path;
    if (rel.starts_with("personal/sticky/") && f.presence != "conflict" && f.presence != "dirty") {
      Ports()->reset_sticky_cache();
    }
    if (!f.remote.deleted || !IsDirectChatFile(rel) || doc_dir.empty()) continue;
    std::string full = base::JoinPath(doc_dir, rel);
    // Held over both the file check and the row deletion, so that another holder of this path's
    // lock cannot bring the file back in between.
    base::ScopedRelease release = coordination::LockSyncPath(full);
    struct stat st;
    // Only a file that is surely absent loses its rows. Any other lstat error, or a file that
    // exists again, keeps the conversation.
    if (::lstat(full.c_str(), &st) != 0 && errno == ENOENT) {
      std::string name = base::BaseName(rel);
      // Cuts the ten characters of the suffix: "ab12.chat.json" has 14, which leaves "ab12".
      std::string uuid = name.substr(0, name.size() - std::string(".chat.json").size());
      auto deleted = Cloud()->delete_conversation_rows(uuid);
      if (!deleted) {
        release();
        return Fail(deleted.error());
      }
    }
    release();
  }
  // These passes run even when no listed file concerned a chat, but not after a failed row
  // deletion, which has already returned.
  Ports()->reconcile_conversations(VaultScope::Current());
  Ports()->reconcile_doc_tags(ctx, VaultScope::Current());
  return Ok();
}

}  // namespace tolv::service
