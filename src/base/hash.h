// Hashing, hex, Base64 and secure random helpers (OpenSSL underneath).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolv::base {

// SHA-256 digest of `data`.
std::array<uint8_t, 32> Sha256(std::string_view data);
// SHA-256 of `data` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);
// Lower-case hex of the bytes.
std::string HexEncode(std::string_view bytes);
// Decodes hex (either case); fails on odd length or a non-hex digit.
Result<std::string> HexDecode(std::string_view hex);
// Standard Base64 with padding.
std::string Base64Encode(std::string_view bytes);
// Decodes standard Base64 with padding; fails on anything else.
Result<std::string> Base64Decode(std::string_view text);
// `n` bytes from the system's secure random source.
std::string RandomBytes(size_t n);
// 2*n_bytes lower-case hex digits of secure randomness.
std::string RandomHex(size_t n_bytes);

}  // namespace tolv::base
