/*
 * Routes a stored API key by its prefix: the current form goes to the secrets library, the older
 * form is opened here, and text without a marker passes through. The older path decodes Base64,
 * obtains the machine key and hands nonce, ciphertext and tag to AES-256-GCM. That key is held in
 * a function-local static for the life of the process. The length check in DecryptSecret has to
 * run before OpenGcm, which reads the nonce at once.
 */
#include "aiconfig/secret_forms.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

#include "base/hash.h"
#include "base/private_file.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "logging/log.h"
#include "platform/machine_id.h"
#include "secrets/secrets.h"

namespace tolv::aiconfig {
namespace {

constexpr std::string_view kCurrentPrefix = "enc:v2:";
constexpr std::string_view kOlderPrefix = "enc:v1:";
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// The machine id is the HMAC key and the label is the message. The 32-byte MAC becomes 64 hex
// characters, and the SHA-256 of that text, not of the raw MAC, is the result. A change to any of
// these steps leaves stored older-form values unopenable.
std::optional<std::array<uint8_t, 32>> KeyFromMachineId() {
  platform::MachineIdReply reply = platform::ReadMachineId();
  if (reply.id.empty()) return std::nullopt;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), reply.id.data(), static_cast<int>(reply.id.size()),
            reinterpret_cast<const unsigned char*>(internal::kMachineKeyLabel.data()),
            internal::kMachineKeyLabel.size(), mac, &len))
    return std::nullopt;
  return base::Sha256(base::HexEncode(std::string_view(reinterpret_cast<char*>(mac), len)));
}

std::optional<std::array<uint8_t, 32>> KeyFromFile() {
  Result<std::string> bytes = base::ReadPrivateFile(base::GlobalConfigDir() + "/machine.key");
  // Another length counts as no key, so a truncated file is not hashed into a wrong one.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  return base::Sha256(*bytes);
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Opens nonce || ciphertext || tag with AES-256-GCM and no associated data; nullopt when the
// cipher cannot be set up or the text does not authenticate (with the reason in `why`).
std::optional<std::string> OpenGcm(const std::array<uint8_t, 32>& key, std::string_view body,
                                   std::string& why) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
    LOG_WARN("config: init cipher for secret decryption: {}", "cipher unavailable");
    return std::nullopt;
  }
  // The caller must pass at least kNonceSize bytes, since the nonce is read before the full length
  // check below. No IV length is set, so the GCM default of 12 bytes applies, equal to kNonceSize.
  const auto* nonce = reinterpret_cast<const unsigned char*>(body.data());
  if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
    LOG_WARN("config: init GCM for secret decryption: {}", "cannot set key and nonce");
    return std::nullopt;
  }
  // Below 28 bytes the subtraction in the next step would wrap around. Exactly 28 bytes is a
  // valid, empty ciphertext.
  if (body.size() < kNonceSize + kTagSize) {
    why = "message authentication failed";
    return std::nullopt;
  }
  std::string_view sealed = body.substr(kNonceSize, body.size() - kNonceSize - kTagSize);
  std::string_view tag = body.substr(body.size() - kTagSize);
  std::string plain(sealed.size(), '\0');
  int len = 0, tail = 0;
  // The output is unverified until the final call checks the tag, so the tag must be set first and
  // `plain` is returned only after that call succeeds.
  if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                        reinterpret_cast<const unsigned char*>(sealed.data()),
                        static_cast<int>(sealed.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          const_cast<char*>(tag.data())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) !=
          1) {
    why = "message authentication failed";
    return std::nullopt;
  }
  plain.resize(static_cast<size_t>(len + tail));
  return plain;
}

}  // namespace

namespace internal {

const std::optional<std::array<uint8_t, 32>>& DeriveMachineKey() {
  // A failed derivation is kept as well: a machine.key added later is not noticed until the
  // process restarts.
  static const std::optional<std::array<uint8_t, 32>> kKey = [] {
    std::optional<std::array<uint8_t, 32>> k = KeyFromMachineId();
    return k ? k : KeyFromFile();
  }();
  return kKey;
}

}  // namespace internal

std::string DecryptSecret(std::string_view stored) {
  if (stored.starts_with(kCurrentPrefix)) {
    Result<std::string> plain = secrets::OpenLocalSecret(stored, "ai-api-key");
    return plain ? *plain : "";
  }
  // A value such as "enc:v3:abc" must not fall through to the next line, which would give it back
  // as a plain key.
  if (stored.starts_with("enc:") && !stored.starts_with(kOlderPrefix)) return "";
  if (stored.empty() || !stored.starts_with(kOlderPrefix)) return std::string(stored);
  Result<std::string> body = base::Base64Decode(stored.substr(kOlderPrefix.size()));
  if (!body) {
    LOG_WARN("config: decode stored secret: {}", base::QuoteText(body.error().message()));
    return "";
  }
  const std::optional<std::array<uint8_t, 32>>& key = internal::DeriveMachineKey();
  if (body->size() < kNonceSize) {
    LOG_INFO("config: stored secret too short to contain a nonce");
    return "";
  }
  if (!key) {
    LOG_WARN("config: decrypt stored secret failed (machine identity changed?): {}",
             "no machine key available");
    return "";
  }
  std::string why;
  std::optional<std::string> plain = OpenGcm(*key, *body, why);
  if (!plain) {
    // An empty `why` means OpenGcm has already logged a set-up failure, so a second line is
    // avoided.
    if (!why.empty())
      LOG_WARN("config: decrypt stored secret failed (machine identity changed?): {}",
               base::QuoteText(why));
    return "";
  }
  return *plain;
}

}  // namespace tolv::aiconfig
