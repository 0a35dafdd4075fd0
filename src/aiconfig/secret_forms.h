// Opening a stored API key in any of the forms configuration files hold: sealed ("enc:v2:"),
// the older machine-bound form ("enc:v1:") and plain text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolv::aiconfig {

// The plain key of `stored`, or "" when it cannot be opened here: an "enc:v2:" value sealed
// elsewhere, an "enc:v1:" value without the matching machine key, an unknown "enc:" form.
// Text without the "enc:" prefix is a plain key and is given back unchanged. Failures of the
// older form log one line without any part of the key.
std::string DecryptSecret(std::string_view stored);

namespace internal {
// Label of the machine key's protected identity. Older-form keys open only under this label.
inline constexpr std::string_view kMachineKeyLabel = "quarnel.ai-config.machine-key.v1";
// The key of the older form: SHA-256 of the protected identity of kMachineKeyLabel, else
// SHA-256 of a 32-byte machine.key in the global configuration folder. Derived once per
// process. There is no built-in fallback: with neither source it is nullopt, and older-form
// values stay unopened.
const std::optional<std::array<uint8_t, 32>>& DeriveMachineKey();
}  // namespace internal

}  // namespace tolv::aiconfig
