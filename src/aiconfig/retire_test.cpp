/*
 * Tests how stored keys are opened, how a vault's configuration file is retired into the global
 * one, and how keys are wiped from a file. Each test writes files through the fixture, runs one
 * operation and then looks at what is left on disk. The failure cases check that the vault file
 * and the global folder are untouched, not just that an error came back. Keys in the older sealed
 * form are made here with OpenSSL.
 */
#include "aiconfig/retire.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>

#include "aiconfig/ai_config.h"
#include "aiconfig/secret_forms.h"
#include "aiconfig/test_fixture.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "base/user_dirs.h"
#include "base/yaml_util.h"
#include "logging/log.h"
#include "platform/machine_id.h"
#include "secrets/secrets.h"

namespace tolv::aiconfig {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

// "enc:v1:" text of `plain` under `key`, as older versions wrote it.
std::string SealOlderForm(const std::array<uint8_t, 32>& key, std::string_view plain) {
  // AES-GCM takes a 12-byte nonce by default. The stored bytes are nonce, ciphertext, then a
  // 16-byte tag: "sk-older" has 8 bytes, so 12 + 8 + 16 = 36 bytes go into the base64 text.
  std::string nonce = base::RandomBytes(12);
  std::string out(plain.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(),
                     reinterpret_cast<const unsigned char*>(nonce.data()));
  // GCM does not pad, so the ciphertext is as long as the plain text and the tag can start at
  // plain.size().
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  // The final step adds no bytes in GCM, but it has to run before the tag can be read.
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return "enc:v1:" + base::Base64Encode(nonce + out);
}

// Works out the copy's name separately from the code under test, so a change to the naming scheme
// shows up as a missing file.
class RetireTest : public AIConfigTest {
 protected:
  std::string VaultFile() const { return tmp.Join("vault/.tolv/ai_config.yml"); }
  std::string RetiredCopy(const std::string& path, const std::string& bytes) const {
    std::string m = base::CleanPath(path);
    // A path cannot contain a zero byte, so this marks where it ends; without it, a different
    // split of path and bytes could give the same hash.
    m.push_back('\0');
    m += bytes;
    return GlobalPath("retired-ai-configs/" + base::Sha256Hex(m) + ".yml");
  }
};

// Text without the "enc:" prefix passes through as a plain key. Anything with the prefix that
// cannot be opened, including an unknown version, gives "" rather than the stored text.
TEST_F(RetireTest, DecryptSecretForms) {
  std::string current = *secrets::SealLocalSecret("sk-now", "ai-api-key");
  struct Case {
    std::string stored;
    std::string plain;
  } cases[] = {
      {"", ""},
      {"sk-plain", "sk-plain"},
      {current, "sk-now"},
      {"enc:v3:abcd", ""},
      {"enc:", ""},
      {"enc:v2:AAAA", ""},
      {"enc:v1:%%%", ""},
      {"enc:v1:" + base::Base64Encode("short"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecryptSecret(c.stored), c.plain) << c.stored;

  logging::Capture log;
  // "short" decodes to 5 bytes, fewer than the 12 of a nonce. The next input fails earlier, in
  // base64 decoding, and has its own message.
  EXPECT_EQ(DecryptSecret("enc:v1:" + base::Base64Encode("short")), "");
  EXPECT_TRUE(log.Contains("config: stored secret too short to contain a nonce"));
  EXPECT_EQ(DecryptSecret("enc:v1:@@"), "");
  EXPECT_TRUE(log.Contains("config: decode stored secret: "));
}

TEST_F(RetireTest, OlderFormOpensOnlyWithThisMachinesKey) {
  const std::optional<std::array<uint8_t, 32>>& key = internal::DeriveMachineKey();
  platform::MachineIdReply id = platform::ReadMachineId();
  // A host may have no readable machine id; then there is nothing to compare the derived key with.
  if (!id.id.empty()) {
    // The key is the SHA-256 of the protected identity's hex text.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The machine id is the HMAC key and the label is the message. The 32-byte result is hashed as
    // its 64 hex digits, not as raw bytes.
    HMAC(EVP_sha256(), id.id.data(), static_cast<int>(id.id.size()),
         reinterpret_cast<const unsigned char*>(internal::kMachineKeyLabel.data()),
         internal::kMachineKeyLabel.size(), mac, &len);
    ASSERT_TRUE(key);
    EXPECT_EQ(
        *key,
        base::Sha256(base::HexEncode(std::string_view(reinterpret_cast<const char*>(mac), len))));
  }
  // A key made up for this test seals the text, so opening it with this machine's key fails the
  // tag check.
  std::array<uint8_t, 32> other{};
  other[0] = 1;
  logging::Capture log;
  EXPECT_EQ(DecryptSecret(SealOlderForm(other, "sk-elsewhere")), "");
  EXPECT_TRUE(log.Contains("config: decrypt stored secret failed (machine identity changed?): "));
  // The log may tell why opening failed but must not reveal the key's text.
  EXPECT_FALSE(log.Contains("sk-elsewhere"));
  // The skip comes after the checks that work without a machine key, so those still run on every
  // host.
  if (!key) GTEST_SKIP() << "no machine key on this host: older-form keys stay locked";
  std::string older = SealOlderForm(*key, "sk-older");
  EXPECT_EQ(DecryptSecret(older), "sk-older");

  // A file with an older-form key is rewritten with it sealed in the current form.
  WriteFile(ConfigPath(),
            "api_base: https://api.openai.com/v1\napi_key: " + older + "\nmodel: gpt-4o\n");
  // Loading also writes: the file on disk is read again below to see that the older form is gone.
  Result<AIConfig> cfg = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->keys[0].key, "sk-older");
  EXPECT_EQ(ReadFile(ConfigPath()).find("enc:v1:"), std::string::npos);
}

// The vault file starts with its key in plain text, and neither the global file nor the retired
// copy may end up holding it that way.
TEST_F(RetireTest, VaultFileWithPlainKeyBecomesTheGlobalFile) {
  WriteFile(VaultFile(), "api_base: https://api.openai.com/v1\napi_key: sk-vault\nmodel: m\n");
  ASSERT_TRUE(MigrateVaultAIConfig(VaultFile()));
  EXPECT_FALSE(fs::exists(VaultFile()));
  Result<AIConfig> global = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(global);
  EXPECT_EQ(global->keys[0].key, "sk-vault");
  std::string global_text = ReadFile(ConfigPath());
  EXPECT_EQ(global_text.find("sk-vault"), std::string::npos);
  EXPECT_NE(global_text.find("enc:v2:"), std::string::npos);

  // The copy holds the vault file as the load left it: sealed, in slot form.
  std::vector<std::string> copies;
  // Loading rewrites the vault file before it is copied, so the name cannot be worked out from the
  // text written above. The folder is listed instead, and the name is checked against the bytes
  // found.
  for (const auto& e : fs::directory_iterator(GlobalPath("retired-ai-configs")))
    copies.push_back(e.path().string());
  ASSERT_EQ(copies.size(), 1u);
  std::string copy = ReadFile(copies[0]);
  EXPECT_EQ(copies[0], RetiredCopy(VaultFile(), copy));
  EXPECT_EQ(copy.find("sk-vault"), std::string::npos);
  EXPECT_NE(copy.find("slots:"), std::string::npos);
  EXPECT_EQ(ModeOf(copies[0]), 0600);
}

// Two vaults hold the same text while a global file already exists. Neither may change the global
// file, and each must leave its own copy.
TEST_F(RetireTest, ExistingGlobalFileStaysByteForByte) {
  WriteFile(ConfigPath(), "api_base: https://api.deepseek.com/v1\nmodel: kept\n");
  std::string before = ReadFile(ConfigPath());
  const std::string text = "api_base: https://api.openai.com/v1\nmodel: m\n";
  WriteFile(VaultFile(), text);
  std::string other_vault = tmp.Join("other/.tolv/ai_config.yml");
  WriteFile(other_vault, text);
  ASSERT_TRUE(MigrateVaultAIConfig(VaultFile()));
  ASSERT_TRUE(MigrateVaultAIConfig(other_vault));
  EXPECT_EQ(ReadFile(ConfigPath()), before);
  EXPECT_FALSE(fs::exists(VaultFile()));
  // No key to rewrite: the copies hold the bytes as they were, named by their paths.
  EXPECT_EQ(ReadFile(RetiredCopy(VaultFile(), text)), text);
  EXPECT_EQ(ReadFile(RetiredCopy(other_vault, text)), text);
  // Equal bytes still give different names, because the path is part of the hash.
  EXPECT_NE(RetiredCopy(VaultFile(), text), RetiredCopy(other_vault, text));
}

// The key is sealed on one machine and the file retired on another, where it cannot be opened.
TEST_F(RetireTest, VaultFileWithUnopenableKeyStays) {
  AIConfig cfg = NormalizeAIConfig(DefaultAIConfig());
  cfg.UpsertKey("", "https://api.openai.com/v1", "sk-a");
  ASSERT_TRUE(SaveAIConfig(VaultFile(), cfg));
  std::string before = ReadFile(VaultFile());
  // The switch must come after the save, so that the key is sealed for the first machine.
  UseMachine("machine-b");
  Status st = MigrateVaultAIConfig(VaultFile());
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), kErrLegacyCredentialProtectionUnavailable));
  EXPECT_EQ(st.error().message(), "legacy credential protection unavailable");
  EXPECT_EQ(ReadFile(VaultFile()), before);
  // The check for unopenable keys precedes both the global save and the copy, so neither may
  // exist.
  EXPECT_FALSE(fs::exists(ConfigPath()));
  EXPECT_FALSE(fs::exists(GlobalPath("retired-ai-configs")));
}

// A missing file counts as success, while a link or a directory in its place is refused.
TEST_F(RetireTest, OnlyRegularVaultFilesAreRetired) {
  EXPECT_TRUE(MigrateVaultAIConfig(VaultFile()));  // missing: nothing to do
  WriteFile(tmp.Join("target.yml"), "model: m\n");
  fs::create_directories(tmp.Join("vault/.tolv"));
  // The link points at a regular file, so a check that followed it would let it pass. The link
  // itself must be judged, and it must still be there afterwards.
  fs::create_symlink(tmp.Join("target.yml"), VaultFile());
  Status link = MigrateVaultAIConfig(VaultFile());
  ASSERT_FALSE(link);
  EXPECT_TRUE(Is(link.error(), base::kErrPermission));
  EXPECT_TRUE(fs::is_symlink(VaultFile()));
  // This removes the link and not its target, freeing the path for the directory case.
  fs::remove(VaultFile());
  fs::create_directories(VaultFile());
  EXPECT_TRUE(Is(MigrateVaultAIConfig(VaultFile()).error(), base::kErrPermission));
  EXPECT_FALSE(fs::exists(ConfigPath()));
}

TEST_F(RetireTest, ClearAISecretsKeepsEverythingButKeys) {
  EXPECT_TRUE(ClearAISecrets(ConfigPath()));  // missing: nothing written
  EXPECT_FALSE(fs::exists(ConfigPath()));
  // An empty file must stay empty instead of gaining default settings.
  WriteFile(ConfigPath(), "");
  EXPECT_TRUE(ClearAISecrets(ConfigPath()));
  EXPECT_EQ(ReadFile(ConfigPath()), "");

  AIConfig cfg = NormalizeAIConfig(DefaultAIConfig());
  cfg.UpsertKey("", "https://api.openai.com/v1", "sk-1");
  cfg.UpsertKey("", "http://127.0.0.1:8080/v1", "sk-2");
  ASSERT_TRUE(SaveAIConfig(ConfigPath(), cfg));
  // Adds a setting the program does not know, with its children out of order. It must survive the
  // wipe, and "a" must come before "b" in the result, since mappings are sorted at every depth.
  std::string text = ReadFile(ConfigPath()) + "future_setting:\n    b: 2\n    a: 1\n";
  WriteFile(ConfigPath(), text);
  ASSERT_TRUE(ClearAISecrets(ConfigPath()));
  std::string cleared = ReadFile(ConfigPath());
  YAML::Node y = *base::ParseYaml(cleared);
  EXPECT_EQ(y["future_setting"]["a"].as<int>(), 1);
  EXPECT_LT(cleared.find("\n    a:"), cleared.find("\n    b:")) << cleared;
  EXPECT_FALSE(y["api_key"]);
  EXPECT_FALSE(y["vision_api_key"]);
  ASSERT_EQ(y["keys"].size(), 2u);
  // Only the key text goes; the id and base stay, so the slots still have an entry to point to.
  for (const YAML::Node& k : y["keys"]) {
    EXPECT_FALSE(k["key"]);
    EXPECT_TRUE(k["id"] && k["base"]);
  }
  EXPECT_EQ(y["slots"]["chat"]["key_id"].as<std::string>(), "k1");
  EXPECT_TRUE(y["platform_models"]);
  Result<AIConfig> back = LoadAIConfig(ConfigPath());
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->HasStoredKey("k1"));
  EXPECT_FALSE(back->HasStoredKey("k2"));
  // The chat slot keeps its key_id, but without a key behind it the binding is not usable.
  EXPECT_FALSE(back->Bind(kSlotChat).second);
}

// The older form has no slots, so they are built while both keys are still in the file, and the
// key texts are dropped afterwards. That is how the vision slot can point to "k2" although no key
// is left.
TEST_F(RetireTest, ClearAISecretsOfOlderFormWritesSlots) {
  WriteFile(ConfigPath(),
            "api_base: https://api.openai.com/v1\napi_key: sk-plain\nmodel: gpt-4o\n"
            "vision_api_key: sk-v\nvision_model: qwen3.7-plus\nmine: kept\n");
  ASSERT_TRUE(ClearAISecrets(ConfigPath()));
  std::string cleared = ReadFile(ConfigPath());
  EXPECT_EQ(cleared.find("sk-plain"), std::string::npos);
  EXPECT_EQ(cleared.find("sk-v"), std::string::npos);
  YAML::Node y = *base::ParseYaml(cleared);
  // Slots and keys are added to the existing mapping instead of replacing it, so unknown settings
  // stay.
  EXPECT_EQ(y["mine"].as<std::string>(), "kept");
  EXPECT_EQ(y["slots"]["vision"]["key_id"].as<std::string>(), "k2");
  ASSERT_EQ(y["keys"].size(), 2u);
  EXPECT_FALSE(y["keys"][0]["key"]);
  EXPECT_FALSE(y["api_key"]);
}

}  // namespace
}  // namespace tolv::aiconfig
