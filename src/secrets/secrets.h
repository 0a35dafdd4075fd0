// Sealed local secrets: "enc:v2:" + Base64(nonce || AES-256-GCM ciphertext+tag) under a
// per-device key kept in the system key store.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolv::secrets {

// Seals `secret` for `purpose`; "" gives "" without touching the key store. May create the
// per-device key (under secrets.lock).
Result<std::string> SealLocalSecret(std::string_view secret, std::string_view purpose);
// Opens a sealed value for `purpose`; "" gives "". Never creates the key.
Result<std::string> OpenLocalSecret(std::string_view sealed, std::string_view purpose);

}  // namespace tolv::secrets
