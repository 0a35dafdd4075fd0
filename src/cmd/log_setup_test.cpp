/*
 * Checks the log set-up against real files: line format, level and console settings, the console
 * mirror, a directory that cannot be created, rotation and the choice of directory. The fixture
 * points the configuration home at a scratch folder, and most tests call SetUpLogger, log a few
 * lines and read the file back. The log output, its level and the environment are shared by the
 * whole process, so each override is scoped and the fixture resets the log after each of its
 * tests. Only one test goes through InitLogger, whose result lasts for the process.
 */
#include "cmd/log_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "base/text_format.h"
#include "cmd/startup_vault.h"
#include "logging/log.h"
#include "tests/support/log_line.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::cmd {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// A newline at the end of the text adds no empty element, so the size equals the number of
// complete log lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A scratch TOLV_CONFIG_HOME with no environment overrides; puts the process log back to its
// discarding state afterwards.
class LogSetupTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the log lets go of its file while home_
    // still exists.
    logging::SetOutput(nullptr, false);
    logging::SetLevel(logging::Level::kInfo);
  }
  std::string LogFile() const { return home_.Join("tolv/logs/tolv.log"); }
  std::string UIConfig() const { return home_.Join("tolv/ui_config.yml"); }

  // Must stay ahead of config_home_: members are initialised in declaration order, and that one
  // reads the path of this one.
  TempDir home_;
  ScopedEnv config_home_{"TOLV_CONFIG_HOME", home_.path().c_str()};
  ScopedEnv level_{"TOLV_LOG_LEVEL", nullptr};
  ScopedEnv console_{"TOLV_LOG_CONSOLE", nullptr};
};

// Sends the standard error stream to a file while alive.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    // Keeps a second descriptor for the real stderr, since dup2 below closes descriptor 2 before
    // reusing its number. The destructor needs it to put the stream back.
    saved_ = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrToFile() {
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

TEST_F(LogSetupTest, FileLinesHaveTheExactFormat) {
  auto file = internal::SetUpLogger({.command = "server", .flags = {"--port", "--vault"}}, {});
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->path(), LogFile());
  LOG_INFO("[vault] opened (id={})", 7);
  // Gives the line of the LOG_INFO directly above. Nothing may come between the two, or the
  // position check at the end fails.
  int line = __LINE__ - 1;
  LOG_DEBUG("[vault] not at INFO");

  auto lines = Lines(ReadFile(LogFile()));
  // Set-up writes two lines, the file notice and the boot line; the LOG_INFO adds the third, and
  // the debug line is dropped at the info level.
  ASSERT_EQ(lines.size(), 3u) << ReadFile(LogFile());
  std::vector<testing::LogLine> parsed;
  for (auto& l : lines) {
    auto p = testing::ParseLogLine(l);
    ASSERT_TRUE(p) << l;
    parsed.push_back(*p);
  }
  EXPECT_TRUE(lines[0].ends_with("[INFO] [log] file logging enabled: " +
                                 base::QuoteText(LogFile()) + " (rotate 50MB x10, keep 30d, gzip)"))
      << lines[0];
  EXPECT_EQ(parsed[1].level, "INFO");
  EXPECT_EQ(parsed[1].file, "log_setup.cpp");
  EXPECT_TRUE(parsed[1].message.starts_with(fmt::format("[boot] pid={} exe=\"/", getpid())))
      << lines[1];
  EXPECT_NE(parsed[1].message.find(" cwd=\"/"), std::string::npos) << lines[1];
  EXPECT_TRUE(parsed[1].message.ends_with(" args=[server --port --vault]")) << lines[1];
  EXPECT_EQ(parsed[2].file, "log_setup_test.cpp");
  EXPECT_EQ(parsed[2].line, line);
  EXPECT_EQ(parsed[2].level, "INFO");
  EXPECT_EQ(parsed[2].message, "[vault] opened (id=7)");
}

TEST_F(LogSetupTest, InvalidLevelLogsAtInfoWithOneWarning) {
  WriteFile(UIConfig(), "locale: en-US\nlogging:\n  level: verbose\n");
  internal::SetUpLogger({}, {});
  EXPECT_EQ(logging::CurrentLevel(), logging::Level::kInfo);
  LOG_DEBUG("[test] hidden");
  std::string text = ReadFile(LogFile());
  int warns = 0;
  for (auto& l : Lines(text)) warns += l.find("[WARN]") != std::string::npos;
  // The rejected level is reported once and set-up carries on, so the file exists and holds the
  // warning next to the usual lines.
  EXPECT_EQ(warns, 1) << text;
  EXPECT_NE(text.find("[WARN] [log] configuration unavailable; defaults or environment applied: " +
                      base::QuoteText("invalid log level \"verbose\" in " + UIConfig()) + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("hidden"), std::string::npos);
}

TEST_F(LogSetupTest, SettingsFromFileAndEnvironment) {
  // Each row pairs a file and two variables with the settings expected from them. A set variable
  // beats the file: "False" turns off console: true, and a level of one blank is kept as it is.
  // One bad key does not discard a good one: level: [x] with console: true still gives a console,
  // at level info.
  struct Case {
    const char* file;  // nullptr: no ui_config.yml
    const char* env_level;
    const char* env_console;
    std::string level;
    bool console;
    std::string error;  // "" or a text the error must contain; "%p" stands for the path
  } cases[] = {
      {nullptr, nullptr, nullptr, "info", false, ""},
      {"logging: {level: DEBUG, console: true}\n", nullptr, nullptr, "debug", true, ""},
      {"logging: {level: debug}\n", " ", nullptr, " ", false, ""},
      {"logging: {console: true}\n", nullptr, "False", "info", false, ""},
      {"locale: zh-CN\n", nullptr, " TRUE ", "info", true, ""},
      {"logging: [debug]\n", nullptr, nullptr, "info", false,
       "invalid logging configuration in %p: logging must be a mapping"},
      {"logging: {level: verbose}\n", nullptr, nullptr, "info", false,
       "invalid log level \"verbose\" in %p"},
      // Quotes and control characters in the level are escaped, so the line stays one line.
      {"logging: {level: \"Ver\\\"bo\\nse\\x01\"}\n", nullptr, nullptr, "info", false,
       "invalid log level \"ver\\\"bo\\nse\\x01\" in %p"},
      {"logging: {level: warn, console: \"true\"}\n", nullptr, nullptr, "warn", false,
       "invalid logging configuration in %p: console must be a boolean"},
      {"logging: {level: [x], console: true}\n", nullptr, nullptr, "info", true,
       "level must be a string"},
      {"logging: {level: [x], console: maybe}\n", nullptr, nullptr, "info", false,
       "console must be a boolean"},
      {"logging: {\n", "error", nullptr, "error", false, "parse %p: "},
      {"- a\n- b\n", nullptr, nullptr, "info", false, "parse %p: "},
  };
  for (const auto& c : cases) {
    // Clears the file of the previous row, so that a row with a null file really runs without one.
    // Removing a missing file is not an error.
    std::filesystem::remove(UIConfig());
    if (c.file) WriteFile(UIConfig(), c.file);
    // Both overrides live for one pass of the loop and must be in place before LoadLogConfig reads
    // the environment.
    ScopedEnv lv("TOLV_LOG_LEVEL", c.env_level);
    ScopedEnv co("TOLV_LOG_CONSOLE", c.env_console);
    models::LogSettings s = models::LoadLogConfig();
    SCOPED_TRACE(c.file ? c.file : "<no file>");
    EXPECT_EQ(s.level, c.level);
    EXPECT_EQ(s.console, c.console);
    std::string want = c.error;
    // Replaces the first "%p" only, which is enough because no row has more than one.
    if (auto p = want.find("%p"); p != std::string::npos) want.replace(p, 2, UIConfig());
    if (want.empty()) {
      EXPECT_TRUE(s.error.empty()) << s.error.message();
    } else {
      // A substring match lets the "parse %p: " rows leave open what the YAML parser says after
      // the prefix.
      EXPECT_NE(s.error.message().find(want), std::string::npos) << s.error.message();
    }
  }
}

TEST_F(LogSetupTest, ConsoleMirrorGetsTheSameLines) {
  // Set before SetUpLogger, which reads the console setting once and builds the sink from it.
  ScopedEnv on("TOLV_LOG_CONSOLE", "true");
  std::string err_path = home_.Join("stderr.txt");
  {
    // The inner block ends the redirection before the captured text is read.
    StderrToFile redirect(err_path);
    internal::SetUpLogger({}, {});
    LOG_WARN("[test] mirrored");
  }
  // Comparing whole files also covers the set-up lines and shows that both sinks get the same
  // prefix.
  EXPECT_EQ(ReadFile(err_path), ReadFile(LogFile()));
  EXPECT_NE(ReadFile(err_path).find("[WARN] [test] mirrored\n"), std::string::npos);
}

TEST_F(LogSetupTest, UncreatableLogDir) {
  // The configuration home is a regular file, so nothing can be created below it.
  std::string blocked = home_.Join("blocked");
  WriteFile(blocked, "");
  ScopedEnv ch("TOLV_CONFIG_HOME", blocked.c_str());
  std::string err_path = home_.Join("stderr.txt");
  {
    StderrToFile redirect(err_path);
    // This first run has the console off, so its error line is discarded. The second run, with the
    // console on, supplies the only error line among the two counted below.
    EXPECT_EQ(internal::SetUpLogger({}, {}), nullptr);
    EXPECT_FALSE(
        logging::Enabled(logging::Level::kError));  // console off: nothing is logged at all
    ScopedEnv on("TOLV_LOG_CONSOLE", "true");
    EXPECT_EQ(internal::SetUpLogger({}, {}), nullptr);
    LOG_INFO("[test] to console");
  }
  auto lines = Lines(ReadFile(err_path));
  ASSERT_EQ(lines.size(), 2u) << ReadFile(err_path);
  // Without a file the line flags stay off: no date, time or position.
  EXPECT_TRUE(lines[0].starts_with("[ERROR] [log] cannot create log dir " +
                                   base::QuoteText(blocked + "/tolv/logs") + ": "))
      << lines[0];
  EXPECT_EQ(lines[1], "[INFO] [test] to console");
}

TEST_F(LogSetupTest, RotatedBackupsPassGzipTest) {
  // The returned pointer is not kept: a copy held here would keep the file alive past the
  // SetOutput call below. The 300-byte limit makes twenty short lines rotate several times.
  internal::SetUpLogger({}, {.max_bytes = 300, .max_backups = 10, .max_age_days = 30});
  for (int i = 0; i < 20; ++i) LOG_INFO("[test] filler line {}", i);
  logging::SetOutput(nullptr, false);  // drops the last reference: the worker finishes
  int archives = 0;
  for (auto& e : std::filesystem::directory_iterator(home_.Join("tolv/logs"))) {
    std::string name = e.path().filename().string();
    if (name == "tolv.log") continue;
    ASSERT_TRUE(name.ends_with(".log.gz")) << name;
    ++archives;
    // gzip -t exits with 0 only for an intact archive, so a backup that was cut short would fail
    // here.
    EXPECT_EQ(std::system(("gzip -t '" + e.path().string() + "'").c_str()), 0) << name;
  }
  EXPECT_GE(archives, 3);
  // The upper bound is the max_backups value passed above.
  EXPECT_LE(archives, 10);
}

TEST_F(LogSetupTest, LogDirChoices) {
  EXPECT_EQ(LogDir(), home_.Join("tolv/logs"));
  // A relative value is passed over, so the choice falls to the cache directory. The overrides add
  // up from here to the end of the test.
  ScopedEnv relative("TOLV_CONFIG_HOME", "relative/dir");
  ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/u");
  EXPECT_EQ(LogDir(), "/var/cache/u/tolv/logs");
  // Removing both variables leaves no cache directory to derive, which brings LogDir to its last
  // choice. Destructors run in reverse order, so this override is undone before the earlier one of
  // the same variable.
  ScopedEnv no_cache("XDG_CACHE_HOME", nullptr);
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(LogDir(), ProjectRoot() + "/logs");
}

TEST_F(LogSetupTest, InitLoggerRunsOnce) {
  // Has to be the first InitLogger call in the process; after an earlier one, the file would
  // belong to another test's folder.
  auto first = InitLogger({.command = "desktop", .flags = {}});
  ASSERT_NE(first, nullptr);
  ScopedEnv elsewhere("TOLV_CONFIG_HOME", "/nonexistent-for-test");
  EXPECT_EQ(InitLogger({}), first);
  // Still the two set-up lines: the second call neither wrote again nor moved to the new folder.
  EXPECT_EQ(Lines(ReadFile(LogFile())).size(), 2u);
}

// Needs no fixture, as FormatBootArgs only builds a string. An empty command is skipped, which
// leaves the bare brackets.
TEST(BootArgs, NamesOnly) {
  EXPECT_EQ(FormatBootArgs({}), "[]");
  EXPECT_EQ(FormatBootArgs({.command = "ai", .flags = {"--vault", "--lang"}}),
            "[ai --vault --lang]");
}

}  // namespace
}  // namespace tolv::cmd
