// What the foundation needs of the sync client before it exists: its endpoint settings and
// the cloud vault name kept in a bound vault's identity file.
#pragma once

#include <string>

namespace tolv {

// Sets the process-wide HTTPS origin of the cloud service and the environment name.
void SetSyncEndpoint(const std::string& endpoint, const std::string& environment);
std::string SyncEndpoint();
std::string SyncEnvironment();
// True when both the endpoint and the environment are non-empty.
bool SyncConfigured();

// The `name` member of root/.tolv/sync.json (the cloud vault's name); "" when the file is
// missing, unreadable, not a small regular file, undecodable or has no name.
std::string VaultIdentityName(const std::string& root);

}  // namespace tolv
