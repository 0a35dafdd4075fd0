/*
 * Keeps the process-wide sync endpoint and environment name behind one mutex, with getters that
 * return copies so no reference outlives the lock.
 */
#include "common/sync_settings.h"

#include <mutex>

#include "common/recent_vaults.h"

namespace tolv {
namespace {
std::mutex g_mu;
std::string g_endpoint;     // guarded by g_mu
std::string g_environment;  // guarded by g_mu
}  // namespace

void SetSyncEndpoint(const std::string& endpoint, const std::string& environment) {
  std::lock_guard<std::mutex> g(g_mu);
  g_endpoint = endpoint;
  g_environment = environment;
}

std::string SyncEndpoint() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_endpoint;
}

std::string SyncEnvironment() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_environment;
}

// Tests both strings under one lock; two separate getter calls could pair an old endpoint with a
// new environment.
bool SyncConfigured() {
  std::lock_guard<std::mutex> g(g_mu);
  return !g_endpoint.empty() && !g_environment.empty();
}

std::string VaultIdentityName(const std::string& root) {
  return StoredVaultLabel(root, ".tolv/sync.json");
}

}  // namespace tolv
