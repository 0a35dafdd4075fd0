// Device and directory identity: protected machine-derived identities, the local-state device
// identity, directory identities, and the summary of system identity/keyring queries.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolv::secrets {

// Application labels of the protected identities. Never change them: sealed data and sync
// state are bound to the identities derived from them.
inline constexpr std::string_view kLocalSecretsDeviceLabel = "quarnel.device.local-secret";
inline constexpr std::string_view kLocalStateDeviceLabel = "quarnel.device.sync-state.1";

// HMAC-SHA-256 keyed with the machine identifier over `label`, as 64 lower-case hex digits.
// Cached per label (up to 8 labels); a failed query is not cached and is asked again.
Result<std::string> ProtectedDeviceId(std::string_view label);

// SHA-256 of (protected identity of the local-state label, 0 byte, cleaned global
// configuration directory) as 64 hex digits; the identity error is returned as is.
Result<std::string> LocalStateDeviceID();

// "unix:<device>:<inode>" of a real folder. A symbolic link (even to a folder) or any other
// kind of file fails with the permission-denied condition (kErrPermission).
Result<std::string> DirectoryIdentity(const std::string& path);

// Counts one machine-identifier ("identity") or key-store ("keyring") query; at most every
// 30 s, the query that ends a window logs one INFO summary of it.
void RecordSystemQuery(std::string_view kind, std::chrono::nanoseconds duration, bool failed);

// The counting behind recordSystemQuery, with the clock passed in.
class SystemQueryStats {
 public:
  using Clock = std::chrono::steady_clock;
  void Record(std::string_view kind, std::chrono::nanoseconds duration, bool failed,
              Clock::time_point now);

 private:
  std::mutex mu_;  // systemQueryMu: counting only, never held while logging
  bool started_ = false;
  Clock::time_point window_start_{};
  int64_t identity_ = 0, keyring_ = 0, failures_ = 0;
  std::chrono::nanoseconds total_{}, max_{};
};

// Replaces the machine-identifier query (tests) and empties the identity cache; an empty
// function restores the platform's reader. Returns the previous query.
using MachineIdQuery = std::function<Result<std::string>()>;
MachineIdQuery SetMachineIdQuery(MachineIdQuery query);

}  // namespace tolv::secrets
