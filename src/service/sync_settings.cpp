/*
 * Holds the process-wide sync endpoint and environment behind one mutex and hands out copies.
 */
#include "service/sync_settings.h"

#include <mutex>

namespace tolv::service {
namespace {
std::mutex g_mu;
std::string g_endpoint;     // guarded by g_mu
std::string g_environment;  // guarded by g_mu
}  // namespace

// Both values change under one lock, so SyncConfigured never sees half an update; two separate
// getter calls can straddle one.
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

bool SyncConfigured() {
  std::lock_guard<std::mutex> g(g_mu);
  return !g_endpoint.empty() && !g_environment.empty();
}

}  // namespace tolv::service
