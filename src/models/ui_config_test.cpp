#include "models/ui_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "base/user_dirs.h"
#include "logging/log.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::models {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

void ExpectDefaultGraph(const UIConfig& c) {
  EXPECT_EQ(c.graph.semantic, "auto");
  EXPECT_EQ(c.graph.merge, "0.93");
  EXPECT_EQ(c.graph.gravity, "0.22");
  EXPECT_EQ(c.graph.charge, "-140");
  EXPECT_EQ(c.graph.max_nodes, 500);
  EXPECT_EQ(c.graph.days, 0);
}

TEST(UIConfig, UnusableFilesGiveTheDefaults) {
  TempDir dir;
  std::string path = dir.Join("ui_config.yml");
  {
    logging::Capture cap;
    UIConfig c = LoadUIConfig(path);  // missing: silent
    ExpectDefaultGraph(c);
    EXPECT_EQ(c, UIConfig{});
    EXPECT_EQ(cap.Lines().size(), 0u);
  }
  struct {
    const char* text;
    const char* problem;  // what the WARN line must name
  } bad[] = {
      {"graph: {days: [1\n", "invalid YAML"},
      {"locale: en-US\ngraph:\n  days: soon\n", "graph.days: expected an integer"},
      {"appearance:\n  locate_on_select: \"true\"\n", "appearance.locate_on_select"},
      {"sidebar: {expanded: a}\n", "sidebar.expanded: expected a list"},
      {"window: 5\n", "window: expected a mapping"},
      {"doc_view: {a.md: {folded: [1, x]}}\n", "doc_view.a.md.folded[1]"},
      {"- a\n", "document: expected a mapping"},
  };
  for (auto& b : bad) {
    WriteFile(path, b.text);
    logging::Capture cap;
    UIConfig c = LoadUIConfig(path);
    EXPECT_EQ(c, UIConfig{}) << b.text;
    ASSERT_EQ(cap.Count(logging::Level::kWarn), 1u) << b.text;
    EXPECT_TRUE(cap.Contains(b.problem)) << cap.Lines()[0].message;
    EXPECT_FALSE(cap.Contains(dir.path())) << "the path is named by its key only";
  }
}

TEST(UIConfig, DecodesOverTheDefaults) {
  TempDir dir;
  std::string path = dir.Join("ui_config.yml");
  WriteFile(path, "locale: en-US\n");
  UIConfig c = LoadUIConfig(path);
  EXPECT_EQ(c.locale, "en-US");
  ExpectDefaultGraph(c);

  WriteFile(path,
            "graph:\n  days: 7\n  hidden: [a, b]\nappearance: null\n"
            "logging: [debug]\nwindow: {x: -5, width: 1.9}\n"
            "chat: {ctrl_enter_send: false, conversation_id: 12345678901}\n"
            "keymap: {save: Ctrl+S}\nunknown_section: {a: 1}\n");
  c = LoadUIConfig(path);
  EXPECT_EQ(c.graph.days, 7);
  EXPECT_EQ(c.graph.semantic, "auto");
  EXPECT_EQ(c.graph.hidden, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.logging.invalid, "logging must be a mapping");  // noted, not fatal
  EXPECT_EQ(c.window.x, -5);
  EXPECT_EQ(c.window.width, 1);
  EXPECT_EQ(c.chat.ctrl_enter_send, std::optional<bool>(false));
  EXPECT_EQ(c.chat.conversation_id, 12345678901);
  EXPECT_EQ(c.keymap.at("save"), "Ctrl+S");

  WriteFile(path, "");
  EXPECT_EQ(LoadUIConfig(path), UIConfig{});
}

TEST(UIConfig, SavingTheDefaults) {
  TempDir dir;
  std::string path = dir.Join("new/folder/ui_config.yml");
  ASSERT_TRUE(SaveUIConfig(path, UIConfig{}));
  EXPECT_EQ(ReadFile(path),
            "graph:\n"
            "  days: 0\n"
            "  semantic: auto\n"
            "  merge: \"0.93\"\n"
            "  gravity: \"0.22\"\n"
            "  charge: \"-140\"\n"
            "  max_nodes: 500\n"
            "appearance:\n"
            "  locate_on_select: false\n"
            "panes: {}\n"
            "views: {}\n"
            "last_view: {}\n"
            "chat: {}\n"
            "sidebar: {}\n"
            "sticky: {}\n"
            "whiteboard: {}\n"
            "mindmap: {}\n"
            "sheet: {}\n"
            "window:\n"
            "  x: 0\n"
            "  y: 0\n");
  EXPECT_EQ(ModeOf(path), 0644u);
  EXPECT_EQ(ModeOf(dir.Join("new/folder")), 0755u);
  EXPECT_EQ(LoadUIConfig(path), UIConfig{});
}

UIConfig Full() {
  UIConfig c;
  c.logging = {"debug", true, ""};
  c.locale = "en-US";
  c.graph = {30, "on", "0.5", "1", "-2", 10, {"x", "y"}};
  c.appearance = {"dark", "serif", 1.25, "right", true, "full"};
  c.panes = {1, 2, 3, 4, 0.5, 6, 0.25, 8, 9};
  c.views.wb_sections = "a,b";
  c.views.vault_hint = "true";
  c.desktop.open_vault_in_new_window = true;
  c.keymap = {{"save", "Ctrl+S"}, {"find", "Ctrl+F"}};
  c.last_view = {"personal/post/a.md", "a.md"};
  c.layout = "wide";
  c.chat = {true, 42, "personal/post/b.md", "gpt", true};
  c.sidebar = {{"personal/post"}, "tree", "1", "s", "v", "h", "bar"};
  c.sticky = {"t", {"l1", ""}, {"l2"}, "l1"};
  c.whiteboard = {{"w/last", {"w"}}, "yes", "left"};
  c.mindmap = {"m", {}};
  c.sheet = {"", {"s"}};
  c.window = {10, 20, 800, 600, true};
  c.doc_view["personal/post/a: b.md"] = {{"h1"}, {}, true, false, {1, 2}, {}, {7}};
  c.doc_view["123"] = {};
  return c;
}

TEST(UIConfig, RoundTripKeepsEveryField) {
  TempDir dir;
  std::string path = dir.Join("ui_config.yml");
  UIConfig c = Full();
  ASSERT_TRUE(SaveUIConfig(path, c));
  EXPECT_EQ(LoadUIConfig(path), c) << ReadFile(path);
  std::string text = ReadFile(path);
  // Section order and the whiteboard's inline library keys.
  EXPECT_LT(text.find("logging:"), text.find("locale:"));
  EXPECT_LT(text.find("desktop:"), text.find("keymap:"));
  EXPECT_LT(text.find("window:"), text.find("doc_view:"));
  EXPECT_NE(text.find("whiteboard:\n  last: w/last\n  expanded:\n    - w\n  sidebar_open: \"yes\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("window:\n  x: 10\n  y: 20\n  width: 800\n  height: 600\n  maximised: true"),
            std::string::npos);
  EXPECT_NE(text.find("ctrl_enter_send: true"), std::string::npos);
  EXPECT_NE(text.find("\n  \"123\": {}\n"), std::string::npos) << "text keys stay text";
}

TEST(UIConfig, SaveIsAnAtomicReplacement) {
  TempDir dir;
  std::string path = dir.Join("ui_config.yml");
  WriteFile(path, "locale: zh-CN\n");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  UIConfig c;
  c.locale = "en-US";
  ASSERT_TRUE(SaveUIConfig(path, c));
  EXPECT_EQ(ModeOf(path), 0600u);  // the replaced file's mode is kept
  EXPECT_EQ(LoadUIConfig(path).locale, "en-US");
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename(), "ui_config.yml") << "left behind: " << e.path();

  // A symbolic link at the target is replaced, and what it pointed to stays untouched.
  std::string other = dir.Join("elsewhere.yml");
  WriteFile(other, "keep me\n");
  std::string link = dir.Join("linked.yml");
  ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
  ASSERT_TRUE(SaveUIConfig(link, c));
  EXPECT_EQ(ReadFile(other), "keep me\n");
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ModeOf(link), 0644u);

  // A folder that cannot be made is reported.
  WriteFile(dir.Join("file"), "");
  EXPECT_FALSE(SaveUIConfig(dir.Join("file/sub/ui_config.yml"), c));
}

TEST(UIConfig, MergedViewAndLocaleRequest) {
  TempDir dir;
  ScopedEnv home("TOLV_CONFIG_HOME", dir.path().c_str());
  std::string vault = dir.Join("vault/.tolv/ui_config.yml");
  UIConfig v = Full();
  ASSERT_TRUE(SaveUIConfig(vault, v));
  // No global file: the vault copy stands as it is.
  EXPECT_EQ(LoadMergedUIConfig(vault, base::UIConfigPath()), v);
  EXPECT_EQ(LocaleRequest("en").saved_locale, "");

  UIConfig g;
  g.locale = "zh-CN";
  g.keymap = {{"k", "v"}};
  ASSERT_TRUE(SaveUIConfig(base::UIConfigPath(), g));
  UIConfig m = LoadMergedUIConfig(vault, base::UIConfigPath());
  EXPECT_EQ(m.locale, "zh-CN");
  EXPECT_EQ(m.keymap, g.keymap);
  EXPECT_EQ(m.appearance, AppearancePrefs{});
  EXPECT_FALSE(m.desktop.open_vault_in_new_window);
  EXPECT_EQ(m.window, v.window);    // vault sections stay
  EXPECT_EQ(m.logging, v.logging);  // not part of the merged view's global set

  auto req = LocaleRequest("en-US,en");
  EXPECT_EQ(req.saved_locale, "zh-CN");
  EXPECT_EQ(localize::RequestLocale(req), "zh-CN");
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Seconds to load a file whose keymap holds `entries` entries.
double KeymapLoadSeconds(const TempDir& dir, int entries) {
  std::string path = dir.Join("keymap" + std::to_string(entries) + ".yml");
  std::string text = "keymap:\n";
  for (int i = 0; i < entries; ++i) text += "  action" + std::to_string(i) + ": Ctrl+K\n";
  WriteFile(path, text);
  // The thread's own CPU time, best of three: other processes on a loaded machine stretch the
  // wall clock of one run far more than any decode difference.
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    double start = ThreadCpuSeconds();
    UIConfig c = LoadUIConfig(path);
    best = std::min(best, ThreadCpuSeconds() - start);
    EXPECT_EQ(c.keymap.size(), static_cast<size_t>(entries));
    EXPECT_EQ(c.keymap.at("action" + std::to_string(entries - 1)), "Ctrl+K");
  }
  return best;
}

// Eight times the entries take about eight times as long (a quadratic decode takes 64 times);
// the bound on the whole leaves room for a loaded machine and the sanitizer builds.
TEST(UIConfig, LargeKeymapDecodesInLinearTime) {
  TempDir dir;
  double small = KeymapLoadSeconds(dir, 10000);
  double large = KeymapLoadSeconds(dir, 80000);
  EXPECT_LT(large, 20 * std::max(small, 0.005)) << small << "s for 10000, " << large << "s";
  EXPECT_LT(large, 5.0);
}

// Sets both file times, so that a rewrite can be told apart from the first write, or not.
void SetMtime(const std::string& path, time_t sec) {
  timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(UIConfig, ChangedFileIsReadAgain) {
  TempDir dir;
  std::string path = dir.Join("ui_config.yml");
  WriteFile(path, "locale: en-US\n");
  SetMtime(path, 1000000);
  EXPECT_EQ(LoadUIConfig(path).locale, "en-US");

  // Rewritten in place with text of the same size: the modification time tells.
  WriteFile(path, "locale: zh-CN\n");
  SetMtime(path, 1000001);
  EXPECT_EQ(LoadUIConfig(path).locale, "zh-CN");

  // Replaced by another file of the same size and time: its identity tells.
  std::string other = dir.Join("other.yml");
  WriteFile(other, "locale: xx-YY\n");
  SetMtime(other, 1000001);
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(LoadUIConfig(path).locale, "xx-YY");

  // A bad version warns once; loads of the same version give its defaults quietly.
  WriteFile(path, "graph: {days: [1\n");
  {
    logging::Capture cap;
    EXPECT_EQ(LoadUIConfig(path), UIConfig{});
    EXPECT_EQ(LoadUIConfig(path), UIConfig{});
    EXPECT_EQ(cap.Count(logging::Level::kWarn), 1u);
  }

  // Saved through the program, and then removed.
  UIConfig saved;
  saved.locale = "en-US";
  ASSERT_TRUE(SaveUIConfig(path, saved));
  EXPECT_EQ(LoadUIConfig(path), saved);
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(LoadUIConfig(path), UIConfig{});
}

}  // namespace
}  // namespace tolv::models
