// What the vault store needs of the sync client before it exists: its endpoint settings.
#pragma once

#include <string>

namespace tolv::service {

// Sets the process-wide HTTPS origin of the cloud service and the environment name.
void SetSyncEndpoint(const std::string& endpoint, const std::string& environment);
std::string SyncEndpoint();
std::string SyncEnvironment();
// True when both the endpoint and the environment are non-empty.
bool SyncConfigured();

}  // namespace tolv::service
