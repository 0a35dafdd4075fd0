#include "secrets/secrets.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "base/file_lock.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "base/private_file.h"
#include "base/user_dirs.h"
#include "secrets/device_id.h"
#include "secrets/keyring.h"

namespace tolv::secrets {
namespace {

constexpr std::string_view kSealPrefix = "enc:v2:";
constexpr std::string_view kKeyringService = "quarnel.local-secrets.v2";
constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
constexpr int kLockRetries = 100, kLockIntervalMs = 10;

std::mutex local_secret_mu;

Error Protection(std::string_view what) {
  return Error("local credential protection: " + std::string(what));
}

struct LocalCipher {
  std::string key;        // 32 raw bytes
  std::string device_id;  // 64 hex digits
};

std::string AssociatedData(const std::string& device_id, std::string_view purpose) {
  std::string ad = device_id;
  ad.push_back('\0');
  ad += purpose;
  return ad;
}

// A timed key-store call, counted as a "keyring" query.
template <typename F>
auto TimedKeyring(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  auto r = f();
  RecordSystemQuery("keyring", std::chrono::steady_clock::now() - t0, !r.has_value());
  return r;
}

Result<LocalCipher> LocalSecretCipher(bool create) {
  auto device = ProtectedDeviceId(kLocalSecretsDeviceLabel);
  if (!device || device->empty()) return Fail(Protection("device identity unavailable"));
  std::string dir = base::CleanPath(base::GlobalConfigDir());
  std::string account_material = dir;
  account_material.push_back('\0');
  account_material += *device;
  std::string account = base::Sha256Hex(account_material);

  std::lock_guard lk(local_secret_mu);
  // Declared after the mutex guard: the lock file is released and closed before the mutex.
  base::LockFile lock;
  if (create) {
    TOLV_CHECK(base::EnsurePrivateDir(dir));
    lock = TOLV_TRY(base::LockFile::Open(base::JoinPath(dir, "secrets.lock"), 0600));
    Status st = lock.Acquire(kLockRetries, kLockIntervalMs);
    if (!st) {
      if (Is(st.error(), base::kErrWouldBlock)) return Fail(Protection("key creation busy"));
      return Fail(st.error());
    }
  }

  Result<std::string> key_text =
      TimedKeyring([&] { return keyring_get(kKeyringService, account); });
  if (!key_text && create && Is(key_text.error(), kErrKeyringNotFound)) {
    unsigned char raw[kKeySize];
    if (RAND_bytes(raw, sizeof raw) != 1) return Fail(Protection("random key generation failed"));
    std::string encoded =
        base::Base64Encode(std::string_view(reinterpret_cast<char*>(raw), kKeySize));
    OPENSSL_cleanse(raw, sizeof raw);
    Status stored = TimedKeyring([&] { return keyring_set(kKeyringService, account, encoded); });
    if (stored)
      key_text = std::move(encoded);
    else
      key_text = Fail(stored.error());
  }
  if (!key_text) return Fail(Protection("system keyring unavailable or key missing"));
  auto key = base::Base64Decode(*key_text);
  if (!key || key->size() != kKeySize) return Fail(Protection("invalid system key"));
  return LocalCipher{std::move(*key), std::move(*device)};
}

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

const unsigned char* U(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
const unsigned char* U(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Result<CipherCtx> NewGcm(const LocalCipher& c, const unsigned char* nonce, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Failf("aes-gcm: cannot allocate cipher context");
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, U(c.key), nonce, encrypt ? 1 : 0) != 1)
    return Failf("aes-gcm: cipher set-up failed");
  return ctx;
}

}  // namespace

Result<std::string> SealLocalSecret(std::string_view secret, std::string_view purpose) {
  if (secret.empty()) return std::string();
  LocalCipher c = TOLV_TRY(LocalSecretCipher(true));
  std::string buf(kNonceSize + secret.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(buf.data());
  if (RAND_bytes(out, kNonceSize) != 1) return Fail(Protection("nonce generation failed"));
  CipherCtx ctx = TOLV_TRY(NewGcm(c, out, true));
  std::string ad = AssociatedData(c.device_id, purpose);
  int n = 0, fin = 0;
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, U(ad), static_cast<int>(ad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &n, U(secret),
                        static_cast<int>(secret.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out + kNonceSize + secret.size()) != 1)
    return Failf("aes-gcm: seal failed");
  OPENSSL_cleanse(c.key.data(), c.key.size());
  return std::string(kSealPrefix) + base::Base64Encode(buf);
}

Result<std::string> OpenLocalSecret(std::string_view sealed, std::string_view purpose) {
  if (sealed.empty()) return std::string();
  if (!sealed.starts_with(kSealPrefix)) return Fail(Protection("unsupported ciphertext version"));
  auto body = base::Base64Decode(sealed.substr(kSealPrefix.size()));
  if (!body) return Fail(Protection("malformed ciphertext"));
  LocalCipher c = TOLV_TRY(LocalSecretCipher(false));
  if (body->size() < kNonceSize + kTagSize) return Fail(Protection("truncated ciphertext"));
  const auto* in = U(*body);
  size_t text_len = body->size() - kNonceSize - kTagSize;
  CipherCtx ctx = TOLV_TRY(NewGcm(c, in, false));
  OPENSSL_cleanse(c.key.data(), c.key.size());
  std::string ad = AssociatedData(c.device_id, purpose);
  std::string plain(text_len, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int n = 0, fin = 0;
  std::string tag = body->substr(kNonceSize + text_len);
  bool ok =
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, U(ad), static_cast<int>(ad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &n, in + kNonceSize, static_cast<int>(text_len)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + n, &fin) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return Fail(Protection("ciphertext authentication failed"));
  }
  return plain;
}

}  // namespace tolv::secrets
