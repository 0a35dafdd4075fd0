// Hashing, hex, Base64 and secure random helpers (OpenSSL underneath).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

struct evp_md_ctx_st;

namespace tolv::base {

// SHA-256 digest of `data`.
std::array<uint8_t, 32> Sha256(std::string_view data);
// SHA-256 of `data` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);
// SHA-256 over data fed in pieces. A copy carries on from the same prefix on its own, so a
// text that grows at its end need not be hashed again from the start.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream& other);
  Sha256Stream& operator=(const Sha256Stream& other);
  void Update(std::string_view data);
  // 64 lower-case hex digits of everything fed so far; the stream can go on after it.
  std::string Hex() const;

 private:
  evp_md_ctx_st* ctx_;
};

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
