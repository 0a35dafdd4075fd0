// The key store behind sealed secrets: the system's Secret Service, or a private key file in
// the global configuration directory when no Secret Service answers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolv::platform {
class KeyStore;
}  // namespace tolv::platform

namespace tolv::secrets {

// A missing key-store entry ("secret not found in keyring").
extern const ErrorKind kErrKeyringNotFound;

using KeyringGetFunc =
    std::function<Result<std::string>(std::string_view service, std::string_view account)>;
using KeyringSetFunc = std::function<Status(std::string_view service, std::string_view account,
                                            std::string_view value)>;

// The key-store operations sealing uses. Both default to the OS keyring client below and may
// be replaced (tests; restore the defaults afterwards). A missing entry is kErrKeyringNotFound.
extern KeyringGetFunc keyring_get;
extern KeyringSetFunc keyring_set;

// The OS keyring client. Get reads the Secret Service, and the key file when the Secret
// Service has no entry or does not answer; a locked or failing Secret Service is an error,
// never "not found". Set stores in the Secret Service, or in the key file (mode 0600, folder
// 0700) when none answers. Using the key file logs one WARN line per process.
Result<std::string> OSKeyringGet(std::string_view service, std::string_view account);
Status OSKeyringSet(std::string_view service, std::string_view account, std::string_view value);

// Folder of the key files: <global configuration directory>/local-secrets.
std::string KeyFileDir();

// Replaces the system store used by the OS keyring client (tests) and re-arms the WARN line;
// nullptr restores the Secret Service.
void SetSystemKeyStore(std::shared_ptr<platform::KeyStore> store);

}  // namespace tolv::secrets
