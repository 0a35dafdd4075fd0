// The calls that opening, closing, switching and deleting a vault make into neighbouring
// parts of the program, gathered in one seam. Each entry defaults to the real implementation
// where it exists and to the documented do-nothing behaviour where the owning subsystem is not
// built yet; tests replace single entries to inject faults or delays.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/seam.h"
#include "models/db.h"
#include "service/vault_scope.h"

namespace tolv::service {

struct LifecyclePorts {
  // Vault locations, the single-instance lock and the recent vaults.
  std::function<Status(const std::string&)> ensure_vault_skeleton_root;
  std::function<Status(const std::string&)> validate_vault_location;
  std::function<Status(const std::string&)> lock_vault;
  std::function<void()> unlock_vault;
  // True when another process holds the vault at the path.
  std::function<bool(const std::string&)> vault_locked;
  // True when this process's vault lock belongs to the folder at the path.
  std::function<bool(const std::string&)> locked_vault_matches;
  std::function<void(const std::string&)> record_vault_use;
  std::function<void(const std::string&)> set_blocked_vault;
  // RememberStartupNesting(none).
  std::function<void()> clear_startup_nesting;
  // The recent vaults' paths, most recent first.
  std::function<Result<std::vector<std::string>>()> recent_vault_paths;
  std::function<Status(const std::string&)> forget_vault;
  std::function<std::string(const std::string&)> sample_vault_locale;
  std::function<Status(const std::string&)> queue_webview_cache_cleanup;

  // The vault database: opens `.tolv/tolv.db` and returns the handle of the open vault.
  std::function<Result<models::VaultDB>(const std::string& database_dir)> init_db;
  // Replaces an open database that reported damage (`cause`) by a new empty one, keeping the
  // damaged file aside; returns the new handle.
  std::function<Result<models::VaultDB>(const std::string& database_dir, const Error& cause)>
      replace_damaged_db;
  // Closes the open vault database; the handles given out fail from then on.
  std::function<void()> close_db;

  // One-time migrations of an opened vault; the first three log their own failures.
  std::function<void()> migrate_legacy_images;
  std::function<void()> migrate_config_to_global;
  std::function<void()> migrate_conversations_to_files;
  std::function<Status()> migrate_favorites_to_file;
  std::function<Status()> migrate_doc_tags_to_files;
  // Reconciliation at open (boot steps) and after a sync round that changed files; each
  // logs its own failures, works only on the vault of the scope it is given and drops its
  // work once that vault is no longer current.
  std::function<void(const Context&, const VaultScope&)> reconcile_index;
  std::function<void(const VaultScope&)> reconcile_conversations;
  std::function<void(const Context&, const VaultScope&)> reconcile_doc_tags;

  // The recent-documents warm-up; started on a background task of its own.
  std::function<void()> warm_recent_cache;

  // State that every close resets, each under its owner's lock.
  std::function<void()> stop_doc_meta_work;
  std::function<void()> stop_conv_meta_work;
  std::function<void()> reset_recent_cache;
  std::function<void()> reset_graph_caches;
  std::function<void()> reset_sticky_cache;
  std::function<void()> reset_version_locks;
  // The in-process lookup of the closed vault's documents and dangling links.
  std::function<void()> reset_doc_lookup;

  // Installed by the desktop shell: saves the window geometry. Does nothing in server mode.
  std::function<void()> flush_window_state_hook;
};

// The process-wide table. Replace entries only while no vault operation runs; an operation
// takes one snapshot of it at its start.
base::Seam<LifecyclePorts>& Ports();

}  // namespace tolv::service
