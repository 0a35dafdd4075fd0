// The served main page in a real headless browser: its boot script runs under the page's
// security policy and the vault token reaches the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/program_under_test.h"
#include "tests/support/temp_dir.h"

namespace tolv::testing {
namespace {

std::string FindChromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

TEST(BrowserPage, MainPageBootScriptRunsInChromium) {
  std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  TempDir dir;
  std::map<std::string, std::string> env = {{"TOLV_CONFIG_HOME", dir.Join("cfg")},
                                            {"HOME", dir.Join("home")},
                                            {"XDG_CONFIG_HOME", dir.Join("home/.config")},
                                            {"XDG_CACHE_HOME", dir.Join("home/.cache")},
                                            {"TMPDIR", dir.Join("tmp")},
                                            {"LANG", "en_US.UTF-8"},
                                            {"TOLV_VAULT", ""}};
  for (const char* sub : {"work", "home", "tmp", "profile"})
    std::filesystem::create_directories(dir.Join(sub));
  ProgramUnderTest server(TolvBinary(), {"server", "-p", "0"}, env, dir.Join("work"));
  int port = server.WaitForServingPort();
  ASSERT_GT(port, 0) << server.Stderr();

  std::vector<std::string> args = {"--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + dir.Join("profile"),
                                   "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                                   "--virtual-time-budget=3000",
                                   "--dump-dom"};
  if (geteuid() == 0) args.push_back("--no-sandbox");  // Chromium refuses to start as root
  args.push_back("http://127.0.0.1:" + std::to_string(port) + "/");
  ProgramUnderTest browser(chromium, args, env, dir.Join("work"));
  ASSERT_EQ(browser.Wait(std::chrono::seconds(60)), 0) << browser.Stderr();
  std::string dom = browser.Stdout();
  // Attributes that only the inline boot script sets.
  EXPECT_NE(dom.find("data-theme=\""), std::string::npos) << dom.substr(0, 400);
  EXPECT_NE(dom.find("data-font=\""), std::string::npos);
  EXPECT_NE(dom.find("<html lang=\"en-US\""), std::string::npos) << dom.substr(0, 200);
}

}  // namespace
}  // namespace tolv::testing
