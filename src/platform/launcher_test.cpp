#include "platform/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace tolv::platform {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A program that records its arguments, one per line, then what its standard input, output
// and error are, into $RECORD (written whole, then renamed into place).
void WriteRecorder(const std::string& path) {
  WriteFile(path,
            "#!/bin/sh\n"
            "exec 3>&1\n"
            "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
            "  readlink /proc/$$/fd/0 /proc/$$/fd/3 /proc/$$/fd/2; } > \"$RECORD.tmp\"\n"
            "mv \"$RECORD.tmp\" \"$RECORD\"\n");
  fs::permissions(path, fs::perms::owner_all);
}

// The process state letter of `pid` from /proc, or "" once it is gone.
std::string ProcState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return "";
  size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? "" : line.substr(close + 2, 1);
}

TEST(SpawnDetached, EveryArgumentArrivesAsItWasGivenWithTheStreamsOnTheNullDevice) {
  TempDir tmp;
  std::string program = tmp.Join("bin/recorder");
  WriteRecorder(program);
  testing::ScopedEnv record("RECORD", tmp.Join("record").c_str());
  const std::vector<std::string> args = {program, "/v/a file.pdf",      "$(touch pwned)",
                                         "a;b|c", "'quoted' \"twice\"", "-R"};
  auto pid = SpawnDetached(args);
  ASSERT_TRUE(pid) << pid.error();
  ASSERT_TRUE(Eventually([&] { return fs::exists(tmp.Join("record")); }));
  std::ostringstream want;
  for (size_t i = 1; i < args.size(); ++i) want << args[i] << "\n";
  want << "/dev/null\n/dev/null\n/dev/null\n";
  EXPECT_EQ(ReadFile(tmp.Join("record")), want.str());
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(tmp.Join("pwned")));
  // Reaped in the background: no zombie stays behind.
  EXPECT_TRUE(Eventually([&] { return ProcState(*pid).empty(); })) << "state " << ProcState(*pid);
}

TEST(SpawnDetached, AProgramFoundThroughThePathAndOneThatIsMissing) {
  TempDir tmp;
  WriteRecorder(tmp.Join("bin/recorder-in-path"));
  std::string path = tmp.Join("bin") + ":" + (getenv("PATH") ? getenv("PATH") : "");
  testing::ScopedEnv search("PATH", path.c_str());
  testing::ScopedEnv record("RECORD", tmp.Join("record").c_str());
  ASSERT_TRUE(SpawnDetached({"recorder-in-path", "x"}));
  ASSERT_TRUE(Eventually([&] { return fs::exists(tmp.Join("record")); }));
  EXPECT_TRUE(ReadFile(tmp.Join("record")).starts_with("x\n"));

  auto missing = SpawnDetached({"no-such-program-anywhere", "x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_EQ(SpawnDetached({}).error(), EINVAL);
}

TEST(ShowItemsInFileManager, WithoutASessionBusItFailsFastAndStartsNone) {
  TempDir tmp;
  for (const char* address : {static_cast<const char*>(nullptr), "unix:path=/nonexistent/bus"}) {
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    testing::ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().c_str());
    testing::ScopedEnv display("DISPLAY", ":99");  // would invite an autolaunched bus
    auto t0 = std::chrono::steady_clock::now();
    auto shown = ShowItemsInFileManager({"/tmp/x"}, std::chrono::milliseconds(2000));
    EXPECT_FALSE(shown);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  }
  EXPECT_FALSE(fs::exists(tmp.Join("bus")));
}

}  // namespace
}  // namespace tolv::platform
