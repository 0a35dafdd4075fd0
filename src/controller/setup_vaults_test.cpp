/*
 * Runs the setup handlers against real vault folders, with the shell hooks and lifecycle ports
 * replaced where a test needs to watch or fail them. The fixture builds a request, runs one
 * handler in a chain and returns status and parsed body. Tests then check the reply and its side
 * effects: the open vault root, files on disk, log lines and the order of hook calls collected in
 * calls_. Most tests that need a second vault create it with MakeVault first, because that helper
 * closes whatever it opened.
 */
#include "controller/setup_vaults.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_util.h"
#include "base/user_dirs.h"
#include "controller/shell_hooks.h"
#include "service/lifecycle_test_fixture.h"
#include "service/vault_delete.h"
#include "vault/recent_vaults.h"
#include "vault/vault_lock.h"
#include "vault/vault_paths.h"

namespace tolv::controller {
namespace {

struct Reply {
  int status = 0;
  base::Json body;
};

class SetupVaultsTest : public service::LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    hooks_.FillDefaults();
  }
  void TearDown() override {
    // Tests install lambdas that capture their locals by reference, so these overrides come off
    // before the base class tears down.
    shell_.Restore();
    LifecycleTest::TearDown();
  }

  // Runs `handler` on a request in English with `body` and `query`.
  Reply Run(const http::HandlerFunc& handler, const std::string& body,
            const std::string& query = "") {
    http::Request req;
    req.body.data = body;
    req.body.size = body.size();
    req.raw_query = query;
    // Fixes the language of the localized errors compared below. The Chinese `message` texts are
    // literals in the handlers and do not follow this header.
    req.headers.Set("Accept-Language", "en-US");
    http::Response res;
    http::HandlersChain chain{handler};
    http::Ctx c(req, res, &chain);
    c.Run();
    // A body that is not JSON becomes a null value, so a comparison fails instead of the helper.
    return {res.status, base::ParseJson(res.body).value_or(base::Json())};
  }
  // Calls OpenVaultAt directly, without the body decoding of the routes, so `path` must already be
  // absolute and clean.
  Reply Open(const std::string& path, std::optional<bool> created = std::nullopt) {
    return Run([&](http::Ctx& c) { OpenVaultAt(c, hooks_, path, created); }, "");
  }
  // A folder made a vault by opening it once and closing it again.
  std::string MakeVault(const std::string& name) {
    std::string dir = VaultDir(name);
    // EXPECT, because a fatal ASSERT needs a function that returns void.
    EXPECT_TRUE(service::OpenVaultAt(dir));
    service::CloseVault();
    return dir;
  }
  // Writes the preference file that OpenVaultInNewWindow loads on each call, so it takes effect at
  // once.
  void PreferNewWindow() {
    testing::WriteFile(base::UIConfigPath(), "desktop:\n  open_vault_in_new_window: true\n");
  }

  FrontHooks hooks_;
  base::SeamOverride<ShellHooks> shell_{Shell()};
  // Hook calls in the order they happened, each noted by the test's own lambdas.
  std::vector<std::string> calls_;
};

TEST_F(SetupVaultsTest, OpensWhenNoneIsOpenAndAnswersNestingConflicts) {
  std::string a = VaultDir("a");
  Reply r = Open(a, true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (base::Json{{"created", true}, {"opened", true}, {"vault", a}}));
  EXPECT_EQ(vault::VaultRoot(), a);

  // Inside the open vault: refused by the nesting check, and the same with no vault open.
  std::filesystem::create_directories(a + "/inner");
  // With `a` open the refusal comes from validate_vault_location, and after closing it from the
  // error of service::OpenVaultAt. Both branches must answer alike.
  for (bool open : {true, false}) {
    SCOPED_TRACE(open);
    if (!open) service::CloseVault();
    Reply nested = Open(a + "/inner");
    EXPECT_EQ(nested.status, 409);
    EXPECT_EQ(nested.body["code"], "vault_nesting_conflict");
    EXPECT_EQ(nested.body["kind"], "ancestor");
    EXPECT_EQ(nested.body["vaults"], base::Json::array({a}));
    EXPECT_EQ(nested.body["error"],
              "This directory is inside a vault. Open the containing vault or choose another "
              "location.");
    EXPECT_FALSE(nested.body.contains("created"));
  }
  // The refused open in the second round must not leave a vault open.
  EXPECT_EQ(vault::VaultRoot(), "");
}

TEST_F(SetupVaultsTest, TheOpenVaultItselfIsNotReopened) {
  std::string a = VaultDir("a");
  ASSERT_TRUE(service::OpenVaultAt(a));
  // Compared again after the request: a changed value would mean that the vault had been opened
  // anew.
  int64_t gen = vault::VaultGen();
  ports_.Set(&service::LifecyclePorts::record_vault_use,
             [&](const std::string& p) { calls_.push_back("record " + p); });
  Reply r = Open(a, false);
  EXPECT_EQ(r.status, 200);
  // `created` is there although it is false: the handler tests whether the optional holds a value,
  // not the value itself.
  EXPECT_EQ(
      r.body,
      (base::Json{{"created", false}, {"message", "这就是当前打开的仓库"}, {"opened", false}}));
  EXPECT_EQ(vault::VaultGen(), gen);
  EXPECT_EQ(calls_, std::vector<std::string>{"record " + a});
}

TEST_F(SetupVaultsTest, AVaultHeldElsewhereIsFocusedOrRefused) {
  std::string b = MakeVault("b");
  std::string a = VaultDir("a");
  ASSERT_TRUE(service::OpenVaultAt(a));
  auto held = vault::HoldClosedVault(b);  // as another process would
  ASSERT_TRUE(held);

  // No focus hook is set yet, so the handler has nothing to try and refuses.
  Reply none = Open(b);
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body["error"],
            "The database has been opened in other windows/processes. Please close it before "
            "trying");

  // A hook that fails must lead to the same 409 as a missing one.
  shell_.Set(&ShellHooks::focus_vault_window, [&](const std::string& p) -> Status {
    calls_.push_back("focus " + p);
    return Fail(Error("no answer"));
  });
  EXPECT_EQ(Open(b).status, 409);

  shell_.Set(&ShellHooks::focus_vault_window, [&](const std::string& p) -> Status {
    calls_.push_back("focus " + p);
    return Ok();
  });
  Reply focused = Open(b);
  EXPECT_EQ(focused.status, 200);
  EXPECT_EQ(focused.body, (base::Json{{"message", "已切换到该仓库的窗口"}, {"opened", true}}));
  // Two entries: the failed attempt did reach the hook, and the first request, made without one,
  // left no trace.
  EXPECT_EQ(calls_, (std::vector<std::string>{"focus " + b, "focus " + b}));
  EXPECT_EQ(vault::VaultRoot(), a);
  // `b` moves to the front of the recent list because focusing its window counts as a use,
  // although `a` is still the vault open here.
  EXPECT_EQ(vault::RecentVaults()->front().path, b);
}

TEST_F(SetupVaultsTest, NewWindowPreferenceLaunchesInsteadOfSwitching) {
  std::string b = MakeVault("b");
  std::string a = VaultDir("a");
  ASSERT_TRUE(service::OpenVaultAt(a));
  PreferNewWindow();
  // The hook captures this by reference, so assigning to it later makes the second launch fail.
  Status launch_result = Ok();
  shell_.Set(&ShellHooks::launch_vault_instance, [&](const std::string& p) -> Status {
    calls_.push_back("launch " + p);
    return launch_result;
  });
  // Set so that an unwanted flush would show up in calls_.
  shell_.Set(&ShellHooks::flush_window_state, [&] { calls_.push_back("flush"); });

  EXPECT_TRUE(OpenVaultInNewWindow());
  Reply r = Open(b);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (base::Json{{"opened", true}}));
  // Launching leaves the vault of this process open.
  EXPECT_EQ(vault::VaultRoot(), a);

  launch_result = Fail(Error("exec failed"));
  Reply failed = Open(b);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body["error"], "Failed to open new window: exec failed");
  // No "flush" entry: neither the successful nor the failed launch went on to the in-process
  // switch.
  EXPECT_EQ(calls_, (std::vector<std::string>{"launch " + b, "launch " + b}));
}

TEST_F(SetupVaultsTest, SwitchesInProcessAroundTheShellHooks) {
  std::string b = MakeVault("b");
  std::string a = VaultDir("a");
  ASSERT_TRUE(service::OpenVaultAt(a));
  // Without a launch hook the preference cannot apply: the switch stays in this process.
  PreferNewWindow();
  EXPECT_FALSE(OpenVaultInNewWindow());
  // Noting the root inside each hook proves the order: the flush must still see `a`, the refresh
  // must already see `b`.
  shell_.Set(&ShellHooks::flush_window_state,
             [&] { calls_.push_back("flush while " + vault::VaultRoot()); });
  shell_.Set(&ShellHooks::refresh_vault_identity,
             [&] { calls_.push_back("refresh for " + vault::VaultRoot()); });

  Reply r = Open(b);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (base::Json{{"opened", true}, {"switched", true}, {"vault", b}}));
  EXPECT_EQ(vault::VaultRoot(), b);
  EXPECT_EQ(calls_, (std::vector<std::string>{"flush while " + a, "refresh for " + b}));
}

TEST_F(SetupVaultsTest, AFailedSwitchFlushedFirstAndKeepsTheOldVault) {
  std::string b = MakeVault("b");
  std::string a = VaultDir("a");
  ASSERT_TRUE(service::OpenVaultAt(a));
  shell_.Set(&ShellHooks::flush_window_state, [&] { calls_.push_back("flush"); });
  shell_.Set(&ShellHooks::refresh_vault_identity, [&] { calls_.push_back("refresh"); });
  // Copied before the override goes in; read afterwards, it would be the override itself and call
  // itself without end.
  auto real_init = service::Ports()->init_db;
  ports_.Set(&service::LifecyclePorts::init_db,
             [&, real_init](const std::string& dir) -> Result<models::VaultDB> {
               // Fails just for `b`, so other folders still get a real database.
               if (dir.starts_with(b)) return Fail(Error("disk on fire"));
               return real_init(dir);
             });
  Reply r = Open(b);
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body["error"].get<std::string>().find("Could not open the vault: "),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body["error"].get<std::string>().find("disk on fire"), std::string::npos);
  // The flush runs ahead of the switch and so happens even when it fails; the refresh belongs to
  // success alone.
  EXPECT_EQ(calls_, std::vector<std::string>{"flush"});
  EXPECT_EQ(vault::VaultRoot(), a);
}

TEST_F(SetupVaultsTest, WithNoneOpenAHeldVaultOrALostRaceIsRefused) {
  std::string b = MakeVault("b");
  auto held = vault::HoldClosedVault(b);
  ASSERT_TRUE(held);
  Reply r = Open(b);
  EXPECT_EQ(r.status, 409);
  // A different text from the one given while a vault is open, because this refusal comes from the
  // branch for no open vault.
  EXPECT_EQ(r.body["error"], "This vault is open in another process");
  EXPECT_EQ(vault::VaultRoot(), "");

  // Another request opened a vault between the check and the open.
  std::string a = VaultDir("a");
  ASSERT_TRUE(service::OpenVaultAt(a));
  // Reports no open vault while `a` is in fact open. The handler takes the first-open branch and
  // the service then finds `a`, which replays the lost race without threads.
  hooks_.current_vault = [] { return std::string(); };
  Reply raced = Open(VaultDir("c"));
  EXPECT_EQ(raced.status, 409);
  EXPECT_EQ(raced.body["error"],
            "The other request has just opened another database. Please update the page and try "
            "again.");
  // The loser of the race must not displace the vault that won.
  EXPECT_EQ(vault::VaultRoot(), a);
}

TEST_F(SetupVaultsTest, SetupVaultAndOpenBodies) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"", 400, "Provide a vault path"},
      {"not json", 400, "Provide a vault path"},
      {R"({"path":"   "})", 400, "Provide a vault path"},
      {"{\"path\":\"\\u3000\\t\"}", 400, "Provide a vault path"},
      {R"({"path":7})", 400, "Provide a vault path"},
      {R"(["path"])", 400, "Provide a vault path"},
      {R"({"path":"/a\u0000b"})", 400, "Invalid path"},
  };
  // One table serves both routes since they decode the body alike. It works for SetupVault because
  // no vault is open yet; otherwise each case would get a 409.
  for (const auto& handler : {SetupVault(&hooks_), OpenVault(&hooks_)}) {
    for (const Case& c : cases) {
      Reply r = Run(handler, c.body);
      EXPECT_EQ(r.status, c.status) << c.body;
      EXPECT_EQ(r.body, (base::Json{{"error", c.error}})) << c.body;
    }
  }
  std::string a = VaultDir("a");
  // Keys of other routes' records are not looked at.
  Reply opened = Run(SetupVault(&hooks_), R"({"name":5,"path":"  )" + a + R"(/ "})");
  EXPECT_EQ(opened.status, 200);
  // The path was sent with blanks around it and a trailing slash; the reply shows it trimmed and
  // cleaned.
  EXPECT_EQ(opened.body, (base::Json{{"vault", a}}));
  // Once a vault is open the body is not even looked at.
  Reply again = Run(SetupVault(&hooks_), "not json");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["error"],
            "Repository configured. Switch the warehouse. Open the warehouse.");
}

TEST_F(SetupVaultsTest, StatusShowsTheStartupConflictOnlyWithoutAVault) {
  std::string a = MakeVault("a");
  std::filesystem::create_directories(a + "/inner");
  // Takes a real error from the location check, so the recorded conflict has the form the handler
  // meets in use.
  vault::RememberStartupNesting(vault::ValidateVaultLocation(a + "/inner").error());
  vault::SetBlockedVault("/elsewhere/v");
  Reply none = Run(GetSetupStatus(&hooks_), "");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body["configured"], false);
  EXPECT_EQ(none.body["blocked_vault"], "/elsewhere/v");
  EXPECT_EQ(none.body["nesting_conflict"]["kind"], "ancestor");
  EXPECT_EQ(none.body["vault_name"], "");

  ASSERT_TRUE(service::OpenVaultAt(a));  // clears both start-up records
  // Recorded again after the open, so that the null below is due to the open vault and not to the
  // record having been cleared.
  vault::RememberStartupNesting(vault::ValidateVaultLocation(a + "/inner").error());
  Reply open = Run(GetSetupStatus(&hooks_), "");
  // Collected as a list, which pins the exact set of keys and their order.
  std::vector<std::string> keys;
  for (auto& [k, v] : open.body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"blocked_vault", "configured", "nesting_conflict",
                                            "sample", "sample_locale", "vault", "vault_name"}));
  EXPECT_EQ(open.body["configured"], true);
  EXPECT_EQ(open.body["vault"], a);
  EXPECT_EQ(open.body["vault_name"], "a");
  EXPECT_EQ(open.body["blocked_vault"], "");
  EXPECT_TRUE(open.body["nesting_conflict"].is_null());
  EXPECT_EQ(open.body["sample"], false);
  // Replaces the record with an empty error, so that the conflict is not carried into later tests.
  vault::RememberStartupNesting(Error());
}

TEST(SanitizeVaultName, CleansAndCuts) {
  const std::string sixty(60, 'x');
  struct Case {
    std::string in, want;
  };
  // Some literals are split because a hex escape takes every hex digit that follows: "\x9fC1"
  // would be read as a single escape. The second case shows that a tab is removed, not turned into
  // a blank: "No\ttab" gives "Notab".
  const Case cases[] = {
      {"  Notes  ", "Notes"},
      {"No\ttab\r\nhere\x7f", "Notabhere"},
      {"\xc2\x85\xc2\x9f"
       "C1",
       "C1"},  // U+0085 and U+009F are control characters
      {" \t\n\x01 ", ""},
      {"\xe3\x80\x80全角\xe3\x80\x80", "全角"},  // ideographic blanks
      {sixty + "y", sixty},
      {std::string(59, 'x') + " y", std::string(59, 'x')},  // the 60th kept is a blank
      {std::string(60, 'x').replace(0, 3, "仓"), "仓" + std::string(57, 'x')},
      {"bad\xff"
       "byte",
       "badbyte"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeVaultName(c.in), c.want) << c.in;
}

TEST_F(SetupVaultsTest, RecentListAndItsDisplayCache) {
  Reply empty = Run(GetRecentVaults(&hooks_), "");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, (base::Json{{"vaults", base::Json::array()}}));
  // The cache is written even for an empty list.
  EXPECT_EQ(testing::ReadFile(base::VaultDisplayListPath()), "[]");

  std::string a = MakeVault("a");
  // An empty folder at this place is enough here: the reply below already gives it the en-US
  // sample locale.
  std::string sample = base::GlobalConfigDir() + "/sample_vault_en";
  std::filesystem::create_directories(sample);
  // Saved directly, which fixes the times and the names that the rows below are compared with.
  ASSERT_TRUE(vault::SaveRecentVaults(
      {{sample, "2026-01-02T00:00:00Z", "Sample Vault"}, {a, "2026-01-01T00:00:00Z", "Mine"}}));
  Reply r = Run(GetRecentVaults(&hooks_), "");
  ASSERT_EQ(r.status, 200);
  // The sample is stored under a default name and so appears under its localized one, while "Mine"
  // is a name the user gave and stays.
  EXPECT_EQ(r.body["vaults"],
            base::Json::parse(R"([{"path":")" + sample +
                              R"(","last_opened":"2026-01-02T00:00:00Z","name":"English Sample",)"
                              R"("sample_locale":"en-US"},{"path":")" +
                              a + R"(","last_opened":"2026-01-01T00:00:00Z","name":"Mine"}])"));
  auto cache = base::ParseJson(testing::ReadFile(base::VaultDisplayListPath())).value();
  // In the cache the sample's name is blank, because its stored name is one of the defaults, yet
  // that name remains as the alias.
  EXPECT_EQ(cache,
            base::Json::parse(R"([{"path":")" + sample +
                              R"(","name":"","sample_locale":"en-US","alias":"Sample Vault"},)"
                              R"({"path":")" +
                              a + R"(","name":"Mine","alias":"Mine"}])"));
  // The page seed serves the same rows.
  base::Json seed = VaultListSeed(hooks_);
  EXPECT_EQ(seed["vaults"], cache);
  EXPECT_EQ(seed["current"], "");
  EXPECT_FALSE(seed.contains("summaries"));  // no sync client in this build

  // Makes the recent list unreadable: the route must fail with 500, while the seed still builds
  // and reports null.
  testing::WriteFile(base::GlobalConfigDir() + "/vaults.json", "{broken");
  Reply bad = Run(GetRecentVaults(&hooks_), "");
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body["error"], "Could not load recent vaults");
  EXPECT_TRUE(VaultListSeed(hooks_)["vaults"].is_null());
}

TEST_F(SetupVaultsTest, ForgetKeepsTheFolderAndDeleteRemovesIt) {
  std::string a = MakeVault("a");
  std::string b = MakeVault("b");
  // %20 decodes to a blank, which is trimmed away and leaves an empty path.
  EXPECT_EQ(Run(ForgetRecentVault(&hooks_), "", "path=%20").status, 400);
  EXPECT_EQ(Run(ForgetRecentVault(&hooks_), "", "").body["error"], "Missing path parameter");

  // Anything but exactly "true" only forgets.
  Reply forgot = Run(ForgetRecentVault(&hooks_), "", "path=" + a + "&delete_data=TRUE");
  EXPECT_EQ(forgot.status, 200);
  EXPECT_EQ(forgot.body, (base::Json{{"closed_current", false}, {"message", "已移除"}}));
  // The vault's own data folder is still there, so forgetting touched just the list, where `b`
  // alone remains.
  EXPECT_TRUE(std::filesystem::is_directory(a + "/.tolv"));
  EXPECT_EQ(vault::RecentVaults()->size(), 1u);

  ASSERT_TRUE(service::OpenVaultAt(b));
  int flushed = 0;
  shell_.Set(&ShellHooks::flush_window_state, [&] { ++flushed; });
  // Both overrides hold the tables they found, so the installation ends with the test.
  ports_.Set(&service::LifecyclePorts::flush_window_state_hook, [] {});
  InstallShellHooks(*Shell().Get());
  Reply deleted = Run(ForgetRecentVault(&hooks_), "", "path=" + b + "&delete_data=true");
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.body["closed_current"], true);
  // Deleting the open vault flushes the window state exactly once.
  EXPECT_EQ(flushed, 1);
  EXPECT_FALSE(std::filesystem::exists(b));
  EXPECT_EQ(vault::VaultRoot(), "");

  // A folder never registered is refused and kept; the reply carries no detail.
  std::string c = MakeVault("c");
  // Takes `c` off the recent list while its folder stays on disk.
  ASSERT_TRUE(vault::ForgetVault(c));
  Reply refused = Run(ForgetRecentVault(&hooks_), "", "path=" + c + "&delete_data=true");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, (base::Json{{"error", "Could not remove"}}));
  EXPECT_TRUE(std::filesystem::is_directory(c));
  // closed_current is false because `c` was not open; the outcome is logged with both flags.
  EXPECT_TRUE(log_.Contains("[vault] removal failed (delete_data=true, closed_current=false)"));
}

TEST_F(SetupVaultsTest, RenameSetsClearsAndRefusesDuplicates) {
  std::string a = MakeVault("a");
  std::string b = MakeVault("b");
  // Inside the raw literal, \n is a JSON escape, so the handler gets a real line break. It is
  // dropped as a control character and the blanks are trimmed, which leaves "Work".
  Reply named = Run(RenameVaultAlias(&hooks_), R"({"path":")" + a + R"(","name":"  Work\n"})");
  EXPECT_EQ(named.status, 200);
  EXPECT_EQ(named.body, (base::Json{{"name", "Work"}}));
  EXPECT_EQ(vault::VaultDisplayName(a), "Work");

  // `b` asks for the alias `a` has just taken.
  Reply dup = Run(RenameVaultAlias(&hooks_), R"({"path":")" + b + R"(","name":"Work"})");
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.body, (base::Json{{"code", "vault_alias_conflict"},
                                  {"error",
                                   "Another local vault already uses that name. Choose another "
                                   "alias."}}));
  EXPECT_TRUE(log_.Contains("[vault] local alias rejected (reason=duplicate)"));

  // Only control characters and blanks: the alias goes, the folder name shows again.
  Reply cleared = Run(RenameVaultAlias(&hooks_), R"({"path":")" + a + R"(","name":"\t \u0001"})");
  EXPECT_EQ(cleared.status, 200);
  // The alias is gone, so the reply shows the folder name instead of an empty one.
  EXPECT_EQ(cleared.body, (base::Json{{"name", "a"}}));

  std::filesystem::create_directories(a + "/inner");
  // The alias is refused for a folder inside a vault, with the same body as a refused open.
  Reply nested = Run(RenameVaultAlias(&hooks_), R"({"path":")" + a + R"(/inner","name":"x"})");
  EXPECT_EQ(nested.status, 409);
  EXPECT_EQ(nested.body["code"], "vault_nesting_conflict");
  // The second body has a usable path, but its name is not text, which fails the decoding as a
  // whole and gives the path message.
  for (const char* bad : {R"({"path":"  "})", R"({"path":"/x","name":5})", "[]"})
    EXPECT_EQ(Run(RenameVaultAlias(&hooks_), bad).body["error"], "Provide a vault path") << bad;
}

}  // namespace
}  // namespace tolv::controller
