/*
 * Checks the order in which machine id sources are tried, and the Secret Service key store both
 * without a bus and against a real daemon. The daemon part takes two tests: LiveDaemon starts this
 * same binary again inside a private session, filtered to SecretServiceLive, and judges it by exit
 * code and output. TOLV_TEST_SECRET_SERVICE tells the two processes apart, and each of the two
 * tests skips itself on the wrong side.
 */
#include "platform/keystore.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "platform/machine_id.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace tolv::platform {
namespace {

using testing::TempDir;

// Surrounding blanks are trimmed, so "  0123abcd\n" yields "0123abcd", and a file of nothing but
// white space falls through to the next path like a missing one. An error text is expected exactly
// when no path gave an id.
TEST(MachineId, FirstNonEmptySourceWins) {
  TempDir dir;
  std::string a = dir.Join("a"), b = dir.Join("b"), missing = dir.Join("missing");
  testing::WriteFile(a, "  0123abcd\n");
  testing::WriteFile(b, "fedc\n");
  std::string empty = dir.Join("empty");
  testing::WriteFile(empty, "\n \n");
  struct Case {
    std::vector<std::string> paths;
    std::string want;
  } cases[] = {
      {{a, b}, "0123abcd"},
      {{missing, b}, "fedc"},
      {{empty, b}, "fedc"},
      {{missing, empty}, ""},
  };
  for (const auto& c : cases) {
    MachineIdReply r = ReadMachineId(c.paths);
    EXPECT_EQ(r.id, c.want);
    EXPECT_EQ(r.error.empty(), !c.want.empty()) << r.error;
  }
  // The real host sources exist on the machines we build on.
  EXPECT_FALSE(ReadMachineId().id.empty()) << ReadMachineId().error;
}

TEST(SecretServiceKeyStore, NoSessionBusIsUnavailableAndFast) {
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  auto store = NewSecretServiceKeyStore();
  auto t0 = std::chrono::steady_clock::now();
  KeyStoreReply g = store->Get("quarnel.local-secrets.v2", "acct");
  KeyStoreReply s = store->Set("quarnel.local-secrets.v2", "acct", "v");
  EXPECT_EQ(g.status, KeyStoreStatus::kUnavailable) << g.detail;
  EXPECT_EQ(s.status, KeyStoreStatus::kUnavailable) << s.detail;
  // Both calls together must finish well inside the store's default timeout of 5 seconds, so the
  // failure has to come from connecting and not from the watchdog, which would report kFailed.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// Runs the SecretServiceLive cases in a private bus with a real keyring daemon.
TEST(SecretServiceKeyStore, LiveDaemon) {
  if (getenv("TOLV_TEST_SECRET_SERVICE")) GTEST_SKIP() << "already inside the session";
  if (!testing::HaveProgram("dbus-run-session") || !testing::HaveProgram("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon not installed";
  TempDir scratch;
  auto r =
      testing::RunUnderSecretService({testing::SelfExe(), "--gtest_filter=SecretServiceLive.*"},
                                     scratch.path(), {{"TOLV_TEST_SECRET_SERVICE", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Exit code 0 is not enough: gtest also returns it when the filter matches nothing or the test
  // skips. A second SecretServiceLive test would change this line to "2 tests" and fail the check.
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("SKIPPED"), std::string::npos) << r.output;
}

TEST(SecretServiceLive, StoreReadReplaceAndLockedKeyring) {
  // Outside the private session this test would write to the user's own keyring and then lock it.
  if (!getenv("TOLV_TEST_SECRET_SERVICE")) GTEST_SKIP() << "runs inside LiveDaemon";
  auto store = NewSecretServiceKeyStore();
  const std::string svc = "quarnel.local-secrets.v2";
  EXPECT_EQ(store->Get(svc, "acct-1").status, KeyStoreStatus::kNotFound);
  ASSERT_EQ(store->Set(svc, "acct-1", "first").status, KeyStoreStatus::kOk);
  ASSERT_EQ(store->Set(svc, "acct-2", "other").status, KeyStoreStatus::kOk);
  KeyStoreReply g = store->Get(svc, "acct-1");
  ASSERT_EQ(g.status, KeyStoreStatus::kOk) << g.detail;
  EXPECT_EQ(g.value, "first");
  ASSERT_EQ(store->Set(svc, "acct-1", "second").status, KeyStoreStatus::kOk);
  EXPECT_EQ(store->Get(svc, "acct-1").value, "second");
  EXPECT_EQ(store->Get(svc, "acct-2").value, "other");
  EXPECT_EQ(store->Get("another.service", "acct-1").status, KeyStoreStatus::kNotFound);

  // Lock the keyring: neither an existing nor a missing entry may read as "not found".
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  SecretCollection* coll = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  ASSERT_NE(coll, nullptr);
  // The list borrows coll without taking a reference, so g_list_free drops just the node and coll
  // is still released below.
  GList* objs = g_list_append(nullptr, coll);
  ASSERT_TRUE(secret_service_lock_sync(service, objs, nullptr, nullptr, nullptr));
  g_list_free(objs);
  // The three calls fail by different routes: acct-1 is found as a locked item, acct-3 matches
  // nothing and fails on the default collection's lock, and Set checks that lock before it writes.
  EXPECT_EQ(store->Get(svc, "acct-1").status, KeyStoreStatus::kFailed);
  EXPECT_EQ(store->Get(svc, "acct-3").status, KeyStoreStatus::kFailed);
  EXPECT_EQ(store->Set(svc, "acct-3", "x").status, KeyStoreStatus::kFailed);
  g_object_unref(coll);
  g_object_unref(service);
}

}  // namespace
}  // namespace tolv::platform
