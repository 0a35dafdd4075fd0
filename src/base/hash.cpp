/*
 * Wraps OpenSSL's digest, Base64 and random calls and adds its own hex conversion. Digests and
 * random bytes start as raw bytes, and HexEncode turns them into text for the hex variants.
 * Malformed text given to a decoder comes back as an Error, while a failing stream or random
 * source throws. The one-shot digest keeps one context per thread, whereas each stream owns its
 * context and takes no lock.
 */
#include "base/hash.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>

namespace tolv::base {

namespace {

// The one-shot SHA256() looks the algorithm up again on every call, which costs more than
// hashing a short text: the algorithm is fetched once and each thread keeps its context.
const EVP_MD* FetchedSha256() {
  // The static is initialised once even when threads race here. A null result is kept as well, and
  // Sha256 then takes its fallback on each call.
  static const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::array<uint8_t, 32> Sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  thread_local std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  const EVP_MD* md = FetchedSha256();
  unsigned int n = 0;
  // The init resets the thread's context, so nothing of the previous text carries over. If a step
  // fails, SHA256 writes all 32 bytes afresh, so a partial result is never returned.
  if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out.data(), &n) != 1 || n != out.size())
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

std::string HexEncode(std::string_view bytes) {
  static const char* k_digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // As unsigned char, c >> 4 stays within 0 to 15; a negative char would give a negative index.
  // 0xAF gives digits 10 and 15, "af".
  for (unsigned char c : bytes) {
    out += k_digits[c >> 4];
    out += k_digits[c & 15];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  auto d = Sha256(data);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("sha256 init failed");
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(ctx_); }

Sha256Stream::Sha256Stream(const Sha256Stream& other) : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1)
    throw std::runtime_error("sha256 copy failed");
}

// Overwrites the state of the context this stream already owns, so the two objects never share
// one.
Sha256Stream& Sha256Stream::operator=(const Sha256Stream& other) {
  if (this != &other && EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1)
    throw std::runtime_error("sha256 copy failed");
  return *this;
}

void Sha256Stream::Update(std::string_view data) {
  if (EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1)
    throw std::runtime_error("sha256 update failed");
}

std::string Sha256Stream::Hex() const {
  // Finalising ends a context, so it is done on a copy, which frees its own context even when the
  // throw below is taken.
  Sha256Stream done(*this);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(done.ctx_, out, &n) != 1) throw std::runtime_error("sha256 final failed");
  return HexEncode(std::string_view(reinterpret_cast<const char*>(out), n));
}

static int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2) return Failf("invalid hex length {}", hex.size());
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexVal(hex[i]), lo = HexVal(hex[i + 1]);
    // The offset is that of the pair's first digit, whichever of the two is bad: "4g" fails at 0.
    if (hi < 0 || lo < 0) return Failf("invalid hex digit at {}", i);
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  // Each started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4) return Failf("illegal base64 data: length {}", text.size());
  // EVP_DecodeBlock tolerates white space around the text, so each character is checked first to
  // refuse it.
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || c == '=';
    if (!ok) return Failf("illegal base64 data");
  }
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad++;
  if (text.size() > 1 && text[text.size() - 2] == '=') pad++;
  // '=' may only appear as trailing padding.
  if (text.substr(0, text.size() - pad).find('=') != std::string_view::npos)
    return Failf("illegal base64 data");
  std::string out(3 * text.size() / 4, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return Failf("illegal base64 data");
  // The decoder counts each '=' as a zero byte: "TQ==" gives n = 3 and pad = 2, which leaves the
  // single byte "M".
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  // A count of 0 returns an empty string without asking the random source.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    // No usable entropy is not something the program can work around.
    throw std::runtime_error("secure random source failed");
  }
  return out;
}

std::string RandomHex(size_t n_bytes) { return HexEncode(RandomBytes(n_bytes)); }

}  // namespace tolv::base
