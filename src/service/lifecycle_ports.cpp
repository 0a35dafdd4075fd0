/*
 * Builds the default table of calls used by vault lifecycle operations and hands it out through
 * one process-wide seam. An entry either points straight at the owning function, wraps it in a
 * lambda that adapts its arguments or result, or does nothing. The table is built on the first
 * call of Ports, and later calls return the same seam.
 */
#include "service/lifecycle_ports.h"

#include "segment/keyword_seg.h"
#include "service/chunk_vectors.h"
#include "service/conv_topics.h"
#include "service/conversations.h"
#include "service/doc_tags.h"
#include "service/graph.h"
#include "service/hooks.h"
#include "service/links.h"
#include "service/migrations.h"
#include "service/recent.h"
#include "service/reconcile.h"
#include "service/topic_canon.h"
#include "vault/recent_vaults.h"
#include "vault/sample_vault.h"
#include "vault/vault_location.h"
#include "vault/vault_lock.h"

namespace tolv::service {
namespace {

LifecyclePorts DefaultPorts() {
  LifecyclePorts p;
  p.ensure_vault_skeleton_root = vault::EnsureVaultSkeletonRoot;
  p.validate_vault_location = vault::ValidateVaultLocation;
  p.lock_vault = vault::LockVault;
  p.unlock_vault = vault::UnlockVault;
  p.vault_locked = vault::VaultLocked;
  p.locked_vault_matches = vault::LockedVaultMatches;
  p.record_vault_use = vault::RecordVaultUse;
  p.set_blocked_vault = vault::SetBlockedVault;
  p.clear_startup_nesting = [] { tolv::vault::RememberStartupNesting(Error()); };
  // Keeps the order of the list and drops all but the paths. A failed read is passed on as an
  // error, so it cannot be mistaken for an empty list.
  p.recent_vault_paths = []() -> Result<std::vector<std::string>> {
    auto list = vault::RecentVaults();
    if (!list) return Fail(list.error());
    std::vector<std::string> paths;
    for (const auto& v : *list) paths.push_back(v.path);
    return paths;
  };
  p.forget_vault = vault::ForgetVault;
  p.sample_vault_locale = vault::SampleVaultLocale;
  // The web-view profiles of the desktop shell keep no per-vault cache yet.
  p.queue_webview_cache_cleanup = [](const std::string&) { return Ok(); };
  // Joins two calls into one: the handle is fetched after InitDB because it comes from the current
  // database, not from InitDB itself.
  p.init_db = [](const std::string& dir) -> Result<models::VaultDB> {
    TOLV_CHECK(models::InitDB(dir));
    return models::CurrentDB();
  };
  p.replace_damaged_db = [](const std::string& dir, const Error& cause) -> Result<models::VaultDB> {
    TOLV_CHECK(models::ReplaceDamagedDB(dir, cause));
    return models::CurrentDB();
  };
  p.close_db = models::CloseDB;
  p.migrate_legacy_images = MigrateLegacyImages;
  p.migrate_config_to_global = MigrateConfigToGlobal;
  // The scope is taken when the entry is called, not when the table is built, since the current
  // vault can change in between.
  p.migrate_conversations_to_files = [] { MigrateConversationsToFiles(VaultScope::Current()); };
  p.migrate_favorites_to_file = MigrateFavoritesToFile;
  p.migrate_doc_tags_to_files = MigrateDocTagsToFiles;
  p.reconcile_index = [](const Context& ctx, const VaultScope& scope) {
    // This must stay a named local: its lifetime then spans the whole ReconcileIndex call, while
    // an unnamed temporary would be destroyed before it.
    segment::BulkSegmentation bulk;
    (void)tolv::service::ReconcileIndex(ctx, scope);
  };
  p.reconcile_conversations = ReconcileConversations;
  p.reconcile_doc_tags = ReconcileDocTags;
  p.warm_recent_cache = WarmRecentCache;
  // An empty lambda, not an unset entry: calling an unset std::function throws
  // std::bad_function_call.
  p.stop_doc_meta_work = [] {};
  p.stop_conv_meta_work = StopConvMetaWork;
  p.reset_recent_cache = ResetRecentCache;
  // The canonicalisation cache, the search vectors and the graph cache.
  p.reset_graph_caches = [] {
    ResetTopicCanonCache();
    ResetChunkVectorCache();
    ResetGraphCache();
  };
  p.reset_sticky_cache = [] {};
  p.reset_version_locks = [] {};
  p.reset_doc_lookup = ResetDocLookup;
  p.flush_window_state_hook = [] {};
  return p;
}

}  // namespace

base::Seam<LifecyclePorts>& Ports() {
  // Never destroyed: background work may still read it while the process exits.
  static auto* seam = new base::Seam<LifecyclePorts>(DefaultPorts());
  return *seam;
}

}  // namespace tolv::service
