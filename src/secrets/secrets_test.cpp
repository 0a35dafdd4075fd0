/*
 * Exercises sealing and opening of local secrets against an in-memory key store, a private key
 * file and a live Secret Service. The SecretsTest fixture gives a test its own config home, a
 * fixed machine id and a fresh FakeKeyStore, and afterwards resets the process-wide hooks. A key
 * has to exist before anything can be opened, so cases that open a value seal one first. The
 * multi-process tests run this same executable again with a gtest filter: SealInChildrenAndOpen
 * passes the start time and output path in the environment, SecretsChild.Seal writes its sealed
 * value there, and the parent opens the results.
 */
#include "secrets/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>

#include "base/file_lock.h"
#include "base/hash.h"
#include "base/path_util.h"
#include "base/user_dirs.h"
#include "logging/log.h"
#include "platform/keystore.h"
#include "secrets/device_id.h"
#include "secrets/keyring.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tolv::secrets {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using ::tolv::platform::KeyStoreReply;
using ::tolv::platform::KeyStoreStatus;

constexpr const char* kAuthFailed = "local credential protection: ciphertext authentication failed";
// One message covers an absent key, a locked or failing store and a refused write, so tests also
// look at what was stored to tell these apart.
constexpr const char* kKeyMissing =
    "local credential protection: system keyring unavailable or key missing";

// An in-memory system key store whose answer can be forced.
class FakeKeyStore : public platform::KeyStore {
 public:
  // Counts the call before looking at `forced`, so refused lookups show in `gets` too.
  KeyStoreReply Get(std::string_view s, std::string_view a) override {
    std::lock_guard lk(mu);
    ++gets;
    if (forced) return {*forced, "", "forced"};
    auto it = entries.find(Key(s, a));
    if (it == entries.end()) return {KeyStoreStatus::kNotFound, "", "no such entry"};
    return {KeyStoreStatus::kOk, it->second, ""};
  }
  KeyStoreReply Set(std::string_view s, std::string_view a, std::string_view v) override {
    std::lock_guard lk(mu);
    ++sets;
    if (forced) return {*forced, "", "forced"};
    entries[Key(s, a)] = std::string(v);
    return {KeyStoreStatus::kOk, "", ""};
  }
  static std::string Key(std::string_view s, std::string_view a) {
    return std::string(s) + "|" + std::string(a);
  }
  std::mutex mu;
  std::map<std::string, std::string> entries;
  // While set, Get and Set both answer with this status and leave `entries` alone, so after
  // reset() the earlier keys are found again.
  std::optional<KeyStoreStatus> forced;
  int gets = 0, sets = 0;
};

// The mask keeps the setuid, setgid and sticky bits, so a match with 0600 rules those out as well.
// lstat looks at a symlink itself rather than its target, and the -1 of a failed call equals no
// real mode.
int ModeOf(const std::string& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

constexpr const char* kTestMachineId = "secrets-test-machine";

// The query is set for this process alone, so a test child has to install it again to arrive at
// the same device id as its parent.
void UseTestMachineId() {
  SetMachineIdQuery([]() -> Result<std::string> { return std::string(kTestMachineId); });
}

class SecretsTest : public ::testing::Test {
 protected:
  // env_ reads home_.path(), so home_ must stay declared before it. Destruction runs the other
  // way: the variable is restored before the directory object goes.
  SecretsTest() : env_("TOLV_CONFIG_HOME", home_.path().c_str()) {}
  void SetUp() override {
    UseTestMachineId();
    store_ = std::make_shared<FakeKeyStore>();
    SetSystemKeyStore(store_);
  }
  // Tests replace keyring_get and keyring_set with lambdas; putting them back here also covers a
  // test that left early at a failed ASSERT.
  void TearDown() override {
    SetSystemKeyStore(nullptr);
    SetMachineIdQuery(nullptr);
    keyring_get = OSKeyringGet;
    keyring_set = OSKeyringSet;
  }
  // Rebuilds the account name the key is stored under. It uses the config directory and machine id
  // in force at the call, so under a changed TOLV_CONFIG_HOME it names another account.
  std::string Account() {
    std::string m = base::CleanPath(base::GlobalConfigDir());
    // A path cannot contain a NUL, so this byte fixes where the path ends and the device id
    // begins. Appending the literal "\0" as a C string would add nothing.
    m.push_back('\0');
    m += *ProtectedDeviceId(kLocalSecretsDeviceLabel);
    return base::Sha256Hex(m);
  }
  // Gives the stored Base64 text, not the raw key bytes, and "" when the current account has no
  // entry.
  std::string StoredKey() {
    std::lock_guard lk(store_->mu);
    auto it = store_->entries.find(FakeKeyStore::Key("quarnel.local-secrets.v2", Account()));
    return it == store_->entries.end() ? "" : it->second;
  }
  TempDir home_;
  ScopedEnv env_;
  std::shared_ptr<FakeKeyStore> store_;
};

TEST_F(SecretsTest, SealsPerPurposeWithFreshNonces) {
  auto a = SealLocalSecret("sk-live-123", "ai-api-key");
  auto b = SealLocalSecret("sk-live-123", "ai-api-key");
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b);
  EXPECT_TRUE(a->starts_with("enc:v2:"));
  // Secret, purpose and key are the same for both, so only a fresh nonce can make the values
  // differ.
  EXPECT_NE(*a, *b);
  // nonce + ciphertext + tag
  EXPECT_EQ(base::Base64Decode(a->substr(7))->size(), 12u + 11u + 16u);
  EXPECT_EQ(*OpenLocalSecret(*a, "ai-api-key"), "sk-live-123");
  EXPECT_EQ(*OpenLocalSecret(*b, "ai-api-key"), "sk-live-123");
  // The purpose is part of what is authenticated: another one fails just like a damaged value,
  // with no message of its own.
  auto wrong = OpenLocalSecret(*a, "vault-window-contact");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), kAuthFailed);

  // The key is 32 random bytes kept as Base64 under the account of this directory/device.
  std::string key = StoredKey();
  // Base64 writes 4 characters per started group of 3 bytes: 32 bytes make 11 groups, hence 44
  // characters.
  EXPECT_EQ(key.size(), 44u);
  EXPECT_EQ(base::Base64Decode(key)->size(), 32u);
  // Two seals but one write: the second seal found the key the first had stored.
  EXPECT_EQ(store_->sets, 1);

  // A tampered body, or a key for another device, fails authentication.
  std::string body = *base::Base64Decode(a->substr(7));
  // Bytes 0 to 11 are the nonce, so index 14 is the third ciphertext byte; a single flipped bit
  // there must be noticed.
  body[14] ^= 1;
  EXPECT_EQ(OpenLocalSecret("enc:v2:" + base::Base64Encode(body), "ai-api-key").error().message(),
            kAuthFailed);
  // A new machine id also changes the account, and the lookup would then find no key. Forcing
  // keyring_get to return the old key gets past that, so the failure shows that the device id
  // itself is authenticated.
  SetMachineIdQuery([]() -> Result<std::string> { return std::string("another-machine"); });
  keyring_get = [key](std::string_view, std::string_view) -> Result<std::string> { return key; };
  EXPECT_EQ(OpenLocalSecret(*a, "ai-api-key").error().message(), kAuthFailed);
}

TEST_F(SecretsTest, EmptySecretTouchesNothing) {
  EXPECT_EQ(*SealLocalSecret("", "ai-api-key"), "");
  EXPECT_EQ(*OpenLocalSecret("", "ai-api-key"), "");
  EXPECT_EQ(store_->gets + store_->sets, 0);
  EXPECT_FALSE(std::filesystem::exists(base::GlobalConfigDir()));
}

TEST_F(SecretsTest, OpenErrors) {
  ASSERT_TRUE(SealLocalSecret("x", "p"));  // a key exists from here on
  // 28 bytes is a 12-byte nonce plus a 16-byte tag around no ciphertext, the shortest body that
  // passes the length check. The 27-byte case below is one short and is called truncated, while
  // this one gets as far as authentication.
  std::string random28 = base::RandomBytes(28);
  struct Case {
    std::string sealed;
    std::string want;
  } cases[] = {
      {"enc:v1:abcd", "local credential protection: unsupported ciphertext version"},
      {"sk-plain-key", "local credential protection: unsupported ciphertext version"},
      {"enc:v2:@@not base64@@", "local credential protection: malformed ciphertext"},
      {"enc:v2:" + base::Base64Encode(base::RandomBytes(27)),
       "local credential protection: truncated ciphertext"},
      {"enc:v2:" + base::Base64Encode(random28), kAuthFailed},
  };
  for (const auto& c : cases) {
    auto r = OpenLocalSecret(c.sealed, "p");
    ASSERT_FALSE(r) << c.sealed;
    EXPECT_EQ(r.error().message(), c.want) << c.sealed;
  }
}

TEST_F(SecretsTest, OpenBeforeAnySealCreatesNothing) {
  // A well-formed value from elsewhere: opening must not make a key for it.
  std::string sealed = "enc:v2:" + base::Base64Encode(base::RandomBytes(40));
  auto r = OpenLocalSecret(sealed, "ai-api-key");
  ASSERT_FALSE(r);
  // 40 bytes is long enough to pass the format checks, so the error comes from the key lookup.
  EXPECT_EQ(r.error().message(), kKeyMissing);
  EXPECT_EQ(store_->sets, 0);
  EXPECT_FALSE(std::filesystem::exists(base::GlobalConfigDir()));
}

TEST_F(SecretsTest, EachConfigDirectoryHasItsOwnKey) {
  std::string sealed = *SealLocalSecret("token", "vault-window-contact");
  TempDir other;
  {
    ScopedEnv env("TOLV_CONFIG_HOME", other.path().c_str());
    // The same value fails in two ways here: first this directory has no key at all, then, once
    // the next seal has made one, the key is there but is the wrong one.
    EXPECT_EQ(OpenLocalSecret(sealed, "vault-window-contact").error().message(), kKeyMissing);
    ASSERT_TRUE(SealLocalSecret("other", "vault-window-contact"));
    EXPECT_EQ(OpenLocalSecret(sealed, "vault-window-contact").error().message(), kAuthFailed);
  }
  EXPECT_EQ(*OpenLocalSecret(sealed, "vault-window-contact"), "token");
  // Both directories share one store, with one entry under each account.
  EXPECT_EQ(store_->entries.size(), 2u);
}

TEST_F(SecretsTest, KeyStoreProblemsFailCleanly) {
  std::string sealed = *SealLocalSecret("s", "p");
  std::string key = StoredKey();
  struct Case {
    std::string name;
    KeyringGetFunc get;
    std::string want;
  } cases[] = {
      {"locked store",
       [](std::string_view, std::string_view) -> Result<std::string> {
         // This text does not reach the caller, who gets the general key-missing message instead.
         return Failf("system keyring: keyring is locked");
       },
       kKeyMissing},
      {"not base64",
       [](std::string_view, std::string_view) -> Result<std::string> {
         return std::string("not base64!");
       },
       "local credential protection: invalid system key"},
      {"31 bytes",
       [](std::string_view, std::string_view) -> Result<std::string> {
         // Valid Base64 that decodes to one byte less than the 32 a key needs, so the length check
         // has to catch it.
         return base::Base64Encode(std::string(31, 'k'));
       },
       "local credential protection: invalid system key"},
  };
  for (const auto& c : cases) {
    keyring_get = c.get;
    EXPECT_EQ(OpenLocalSecret(sealed, "p").error().message(), c.want) << c.name;
    // Sealing reports the bad key as well; it does not replace it, which would leave earlier
    // values unopenable.
    EXPECT_EQ(SealLocalSecret("s", "p").error().message(), c.want) << c.name;
  }
  // Lookups go through store_ again from here, so that `forced` takes effect.
  keyring_get = OSKeyringGet;
  // A failing or locked store is never taken for a missing key: no second key is made.
  store_->forced = KeyStoreStatus::kFailed;
  EXPECT_EQ(SealLocalSecret("s", "p").error().message(), kKeyMissing);
  store_->forced.reset();
  EXPECT_EQ(StoredKey(), key);
  // Unlike kUnavailable, a kFailed store does not lead to the key file either.
  EXPECT_FALSE(std::filesystem::exists(KeyFileDir()));

  keyring_set = [](std::string_view, std::string_view, std::string_view) -> Status {
    return Failf("store refused");
  };
  // The first directory already has a key, so the refusing setter would not be reached there; a
  // new config home makes the seal try to store one.
  TempDir fresh;
  ScopedEnv env("TOLV_CONFIG_HOME", fresh.path().c_str());
  EXPECT_EQ(SealLocalSecret("s", "p").error().message(), kKeyMissing);

  SetMachineIdQuery([]() -> Result<std::string> { return Failf("no machine id"); });
  EXPECT_EQ(SealLocalSecret("s", "p").error().message(),
            "local credential protection: device identity unavailable");
  // `sealed` belongs to the other directory, yet the error is not about its key: the device id is
  // needed before the key can be looked up.
  EXPECT_EQ(OpenLocalSecret(sealed, "p").error().message(),
            "local credential protection: device identity unavailable");
}

TEST_F(SecretsTest, KeyCreationWaitsForTheLockButOpeningDoesNot) {
  std::string sealed = *SealLocalSecret("s", "p");
  auto holder = base::LockFile::Open(base::JoinPath(base::GlobalConfigDir(), "secrets.lock"));
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->Acquire());
  EXPECT_EQ(ModeOf(base::JoinPath(base::GlobalConfigDir(), "secrets.lock")), 0600);

  EXPECT_EQ(*OpenLocalSecret(sealed, "p"), "s");
  auto t0 = std::chrono::steady_clock::now();
  // The key already exists at this point, but sealing still takes the lock and so has to wait for
  // it.
  auto busy = SealLocalSecret("s", "p");
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), "local credential protection: key creation busy");
  // The lower bound shows that the seal kept trying instead of giving up at the first refusal, the
  // upper one that it does not hang.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));

  // Released within the retry window: the seal goes through.
  std::jthread release([&] {
    // 200 ms is well inside the wait of at least 1000 ms measured above. The jthread is declared
    // after `holder`, so it is joined before `holder` is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder->Close();
  });
  EXPECT_TRUE(SealLocalSecret("s", "p"));
}

TEST_F(SecretsTest, WithoutSystemStoreKeyLivesInPrivateFile) {
  store_->forced = KeyStoreStatus::kUnavailable;
  const std::string secret = "sk-very-secret-value";
  logging::Capture cap;
  std::string sealed = *SealLocalSecret(secret, "ai-api-key");
  EXPECT_EQ(*OpenLocalSecret(sealed, "ai-api-key"), secret);
  EXPECT_EQ(*OpenLocalSecret(*SealLocalSecret(secret, "ai-api-key"), "ai-api-key"), secret);

  std::vector<std::string> files;
  for (auto& e : std::filesystem::directory_iterator(KeyFileDir())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ModeOf(files[0]), 0600);
  EXPECT_EQ(ModeOf(KeyFileDir()), 0700);
  // The added "/" keeps a sibling directory whose name merely starts the same from passing.
  EXPECT_TRUE(KeyFileDir().starts_with(base::GlobalConfigDir() + "/"));
  // Trailing newlines are cut off so that the search of the log lines below looks for the bare
  // key; with a newline attached it could miss a leaked one.
  std::string key_text = testing::ReadFile(files[0]);
  while (!key_text.empty() && key_text.back() == '\n') key_text.pop_back();
  EXPECT_EQ(base::Base64Decode(key_text)->size(), 32u);

  // Two seals and two opens used the file, but the warning came only once.
  EXPECT_EQ(cap.Count(logging::Level::kWarn), 1u);
  EXPECT_TRUE(cap.Contains("kept in a private file"));
  for (const auto& line : cap.Lines()) {
    EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find(key_text), std::string::npos) << line.message;
  }

  // When the system store comes back empty, the file's key still opens old values.
  store_->forced.reset();
  EXPECT_EQ(*OpenLocalSecret(sealed, "ai-api-key"), secret);
  // Opening with the file's key does not copy that key into the system store.
  EXPECT_TRUE(store_->entries.empty());
}

// --- Several processes sealing for the first time. ---

// Child body: seals its pid at TOLV_TEST_SEAL_AT (Unix ms) and writes the value to
// TOLV_TEST_SEAL_OUT.
TEST(SecretsChild, Seal) {
  // In an ordinary run of the suite the variable is absent and this test skips itself.
  // SealInChildrenAndOpen sets it together with TOLV_TEST_SEAL_AT, which is read below without a
  // null check.
  const char* out = getenv("TOLV_TEST_SEAL_OUT");
  if (!out) GTEST_SKIP() << "child of the multi-process tests";
  UseTestMachineId();
  int64_t at = std::atoll(getenv("TOLV_TEST_SEAL_AT"));
  // Wall-clock time means the same in all the processes, so they wake together; a child that
  // starts late does not sleep at all.
  std::this_thread::sleep_until(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(at)));
  auto sealed = SealLocalSecret("secret-" + std::to_string(getpid()), "vault-window-contact");
  ASSERT_TRUE(sealed) << sealed.error().message();
  // The pid on the first line lets the parent work out which secret this value must open to.
  testing::WriteFile(out, std::to_string(getpid()) + "\n" + *sealed);
}

// Starts `n` children that seal at the same moment in config home `home`; opens every value
// here and returns how many opened.
int SealInChildrenAndOpen(const std::string& home, int n, testing::EnvChanges env) {
  // The 400 ms lead gives the children time to start, so that their first seals collide.
  auto at = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count() +
            400;
  env["TOLV_CONFIG_HOME"] = home;
  env["TOLV_TEST_SEAL_AT"] = std::to_string(at);
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    env["TOLV_TEST_SEAL_OUT"] = home + "/sealed-" + std::to_string(i);
    pids.push_back(
        testing::StartProcess({testing::SelfExe(), "--gtest_filter=SecretsChild.Seal"}, env));
  }
  // Waiting for all the children first means that the output files are complete when read below.
  for (pid_t p : pids) EXPECT_EQ(testing::WaitProcess(p).exit_code, 0);
  ScopedEnv use(std::string("TOLV_CONFIG_HOME"), home.c_str());
  int opened = 0;
  for (int i = 0; i < n; ++i) {
    std::string text = testing::ReadFile(home + "/sealed-" + std::to_string(i));
    auto nl = text.find('\n');
    // A child that wrote nothing usable is not counted, so the caller sees fewer than `n`.
    if (nl == std::string::npos) continue;
    auto r = OpenLocalSecret(text.substr(nl + 1), "vault-window-contact");
    EXPECT_TRUE(r) << r.error().message();
    if (r && *r == "secret-" + text.substr(0, nl)) ++opened;
  }
  return opened;
}

TEST(SecretsProcesses, FirstSealsShareOneKeyFile) {
  TempDir home;
  UseTestMachineId();
  // This fake serves only the parent, which must also fall back to the key file to open the
  // values; the children are steered by their environment.
  auto no_store = std::make_shared<FakeKeyStore>();
  no_store->forced = KeyStoreStatus::kUnavailable;
  SetSystemKeyStore(no_store);
  // A session bus nobody listens on: the children fall back to the key file.
  EXPECT_EQ(SealInChildrenAndOpen(home.path(), 4,
                                  {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}),
            4);
  {
    ScopedEnv use("TOLV_CONFIG_HOME", home.path().c_str());
    size_t keys = 0;
    for (auto& e : std::filesystem::directory_iterator(KeyFileDir())) keys += e.is_regular_file();
    EXPECT_EQ(keys, 1u);
  }
  // There is no fixture here to undo the hooks, so the test does it itself.
  SetSystemKeyStore(nullptr);
  SetMachineIdQuery(nullptr);
}

// Inside a private bus with a real keyring daemon (see FirstSealsShareOneSecretServiceKey).
TEST(SecretServiceLiveSeal, ChildrenShareOneKey) {
  if (!getenv("TOLV_TEST_SECRET_SERVICE")) GTEST_SKIP() << "runs inside a private session bus";
  TempDir home;
  UseTestMachineId();
  EXPECT_EQ(SealInChildrenAndOpen(home.path(), 4, {}), 4);
  ScopedEnv use("TOLV_CONFIG_HOME", home.path().c_str());
  // The key went to the Secret Service, not to a file.
  EXPECT_FALSE(std::filesystem::exists(KeyFileDir()));
  // The same account as SecretsTest::Account(), built again because this test does not use the
  // fixture.
  std::string m = base::CleanPath(base::GlobalConfigDir());
  m.push_back('\0');
  m += *ProtectedDeviceId(kLocalSecretsDeviceLabel);
  auto key = ::tolv::platform::NewSecretServiceKeyStore()->Get("quarnel.local-secrets.v2",
                                                               base::Sha256Hex(m));
  ASSERT_EQ(key.status, KeyStoreStatus::kOk) << key.detail;
  EXPECT_EQ(base::Base64Decode(key.value)->size(), 32u);
  logging::Capture cap;
  std::string sealed = *SealLocalSecret("in-process", "ai-api-key");
  EXPECT_EQ(*OpenLocalSecret(sealed, "ai-api-key"), "in-process");
  // A warning would mean that the key file was used instead of the Secret Service.
  EXPECT_EQ(cap.Count(logging::Level::kWarn), 0u);
  SetMachineIdQuery(nullptr);
}

TEST(SecretsProcesses, FirstSealsShareOneSecretServiceKey) {
  if (getenv("TOLV_TEST_SECRET_SERVICE")) GTEST_SKIP() << "already inside the session";
  if (!testing::HaveProgram("dbus-run-session") || !testing::HaveProgram("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed";
  TempDir scratch;
  auto r =
      testing::RunUnderSecretService({testing::SelfExe(), "--gtest_filter=SecretServiceLiveSeal.*"},
                                     scratch.path(), {{"TOLV_TEST_SECRET_SERVICE", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // A skipped test also exits with 0, so the output has to show that the inner test really ran and
  // passed.
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("SKIPPED"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace tolv::secrets
