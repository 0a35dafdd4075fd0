// The system key store: small secrets kept by the desktop's Secret Service (libsecret).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tolv::platform {

enum class KeyStoreStatus {
  kOk,           // the value was read or stored
  kNotFound,     // the store answered and holds no such entry
  kUnavailable,  // no store answers here at all (no session bus, no provider, no keyring)
  kFailed,       // a store exists but could not serve the call (locked, timed out, refused)
};

struct KeyStoreReply {
  KeyStoreStatus status = KeyStoreStatus::kFailed;
  std::string value;   // the stored text, for a successful Get
  std::string detail;  // why, for anything but kOk; never contains the value
};

// One entry is named by (service, account). Implementations are safe to call from any thread.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The text stored under (service, account).
  virtual KeyStoreReply Get(std::string_view service, std::string_view account) = 0;
  // Stores `value` under (service, account), replacing an existing entry.
  virtual KeyStoreReply Set(std::string_view service, std::string_view account,
                            std::string_view value) = 0;
};

// The Secret Service of the session bus. Every call gives up after `timeout` (a hung daemon
// would otherwise block for much longer). A locked keyring is reported as kFailed, never as
// kNotFound, so that a caller never mistakes it for a missing entry.
std::unique_ptr<KeyStore> NewSecretServiceKeyStore(
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace tolv::platform
