#include "controller/ui_prefs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json_util.h"
#include "base/seam.h"
#include "tests/support/temp_dir.h"

namespace tolv::controller::internal {
namespace {

// A stored record with something in every section a rule may keep or clear.
models::UIConfig Stored() {
  models::UIConfig c;
  c.appearance = {"nord", "wenkai", 1.1, "on", true, "off"};
  c.panes.ai = 400;
  c.panes.sidebar = 300;
  c.sticky.toolbar = "on";
  c.sticky.lists = {"a", "b"};
  c.whiteboard.lib.last = "boards/x";
  c.mindmap.last = "maps/m";
  c.mindmap.expanded = {"maps"};
  c.layout = R"({"split":1})";
  return c;
}

// The stored YAML of `c` after the sections of `body`.
std::string Apply(models::UIConfig c, std::string_view body) {
  auto parsed = base::ParseJson(body);
  EXPECT_TRUE(parsed.has_value()) << body;
  auto decoded = DecodeUIConfigBody(*parsed);
  EXPECT_TRUE(decoded.has_value()) << body;
  if (!decoded) return "";
  EXPECT_TRUE(ApplyGlobalSections(*decoded, c)) << body;
  ApplyVaultSections(*decoded, c);
  return models::EncodeUIConfig(c);
}

TEST(UIPrefSections, BodiesMapToTheStoredYaml) {
  struct Case {
    const char* body;
    const char* stored;  // a part of the stored file
  } cases[] = {
      // Replace: what the body omits is cleared.
      {R"({"appearance":{"theme":"dark"}})",
       "appearance:\n  theme: dark\n  locate_on_select: false\npanes:"},
      {R"({"appearance":{"theme":"neon","font":"system","font_scale":1.3,"toc":"yes"}})",
       "appearance:\n  font: system\n  locate_on_select: false\npanes:"},
      // Merge with clamping: a value that is not positive keeps the stored one.
      {R"({"panes":{"sidebar":100}})", "panes:\n  sidebar: 180\n  ai: 400\nviews:"},
      {R"({"panes":{"ai":-5,"toc":9999,"raw_split":0.5}})",
       "panes:\n  sidebar: 300\n  ai: 400\n  toc: 520\n  raw_split: 20\nviews:"},
      {R"({"graph":{"days":400,"semantic":" 0.5 ","merge":"0.99","max_nodes":5,)"
       R"("hidden":["co","ref","x","ref"]}})",
       "graph:\n  days: 0\n  semantic: \"0.5\"\n  merge: auto\n  gravity: auto\n  charge: auto\n"
       "  max_nodes: 0\n  hidden:\n    - ref\n    - co\n"},
      {R"({"graph":{"days":7,"merge":" off ","gravity":"1","charge":"-2000","max_nodes":2000}})",
       "graph:\n  days: 7\n  semantic: auto\n  merge: \"off\"\n  gravity: \"1\"\n  charge: "
       "\"-2000\"\n"
       "  max_nodes: 2000\n"},
      {R"({"views":{"wb_toolbar":"on","sticky_layout":"grid","text_search":"{bad","vault_hint":"x"}})",
       "views:\n  wb_toolbar: \"on\"\n  sticky_layout: grid\nlast_view:"},
      {R"({"sticky":{"lists":[]}})", "sticky:\n  toolbar: \"on\"\nwhiteboard:"},
      {R"({"sticky":{"toolbar":"maybe","lists":[" a ","a","","b"],"active":" x "}})",
       "sticky:\n  toolbar: \"on\"\n  lists:\n    - a\n    - b\n  active: x\n"},
      {R"({"whiteboard":{"last":"../x"}})", "whiteboard: {}\nmindmap:"},
      {R"({"mindmap":{"sidebar_open":"true"}})",
       "mindmap:\n  last: maps/m\n  expanded:\n    - maps\nsheet:"},
      {R"({"mindmap":{"last":"","expanded":["a/./b","/abs","c"]}})",
       "mindmap:\n  expanded:\n    - a/b\n    - c\nsheet:"},
      {R"({"last_view":{"edit_path":"personal\\post\\a.md","file":"../../etc/passwd"}})",
       "last_view:\n  edit_path: personal/post/a.md\nlayout:"},
      {R"({"chat":{"open":true,"conversation_id":-3,"doc":"/abs.md","model":" auto "}})",
       "chat:\n  open: true\nsidebar:"},
      {R"({"chat":{"model":" gpt ","ctrl_enter_send":false}})",
       "chat:\n  model: gpt\n  ctrl_enter_send: false\nsidebar:"},
      {R"({"sidebar":{"view":"search","visible":"on","sections":"[1]","activity_bar":"{"}})",
       "sidebar:\n  view: search\n  visible: \"on\"\n  sections: \"[1]\"\nsticky:"},
      {R"({"layout":"not json"})", "last_view: {}\nchat:"},
      {R"({"doc_folds":{"path":"a.md","folded":[3,3,250,-1,7]}})",
       "doc_view:\n  a.md:\n    folded:\n      - 3\n      - 7\n"},
      {R"({"doc_view":{"path":"./d/../b.md","wide":true},"doc_heading_folds":{"path":"b.md",)"
       R"("folded":["h","h",""," h"]}})",
       "doc_view:\n  b.md:\n    heading_folded:\n      - h\n      - \" h\"\n    wide: true\n"},
      {R"({"keymap":{" save ":" Ctrl+S ","":"x","open":""}})", "keymap:\n  save: Ctrl+S\n"},
  };
  for (const auto& tc : cases) {
    std::string yaml = Apply(Stored(), tc.body);
    EXPECT_NE(yaml.find(tc.stored), std::string::npos) << tc.body << "\n" << yaml;
  }
}

TEST(UIPrefSections, WhatIsRemovedOrDropped) {
  // A layout over the size limit removes the stored one; so does invalid JSON.
  std::string big = "\"" + std::string(204799, 'x') + "\"";
  ASSERT_EQ(big.size(), 204801u);
  EXPECT_EQ(Apply(Stored(), R"({"layout":)" + base::DumpJsonCompact(base::Json(big)) + "}")
                .find("layout:"),
            std::string::npos);
  EXPECT_NE(Apply(Stored(), R"({"layout":"[1,2]"})").find("layout: \"[1,2]\""), std::string::npos);

  // A record left empty is removed; an absolute path changes nothing.
  models::UIConfig c = Stored();
  c.doc_view["a.md"].folded = {1};
  EXPECT_EQ(Apply(c, R"({"doc_folds":{"path":"a.md","folded":[]}})").find("doc_view"),
            std::string::npos);
  EXPECT_EQ(Apply(Stored(), R"({"doc_view":{"path":"/a.md","raw":true}})").find("doc_view"),
            std::string::npos);

  // The key map keeps at most 200 entries and drops keys over 64 bytes.
  base::Json keymap = base::Json::object();
  keymap[std::string(65, 'k')] = "x";
  for (int i = 0; i < 300; ++i) keymap["key" + std::to_string(1000 + i)] = "v";
  auto body = DecodeUIConfigBody(base::Json{{"keymap", keymap}});
  ASSERT_TRUE(body.has_value());
  models::UIConfig k;
  ASSERT_TRUE(ApplyGlobalSections(*body, k));
  EXPECT_EQ(k.keymap.size(), 200u);
  EXPECT_FALSE(k.keymap.contains(std::string(65, 'k')));
  EXPECT_TRUE(k.keymap.contains("key1000"));

  // With 2000 documents recorded a new one is dropped, a recorded one still changes.
  models::UIConfig full;
  for (int i = 0; i < 2000; ++i) full.doc_view["d" + std::to_string(i) + ".md"].raw = true;
  auto add = DecodeUIConfigBody(base::Json::parse(R"({"doc_view":{"path":"new.md","raw":true}})"));
  auto change =
      DecodeUIConfigBody(base::Json::parse(R"({"doc_view":{"path":"d7.md","wide":true}})"));
  ApplyVaultSections(*add, full);
  ApplyVaultSections(*change, full);
  EXPECT_EQ(full.doc_view.size(), 2000u);
  EXPECT_FALSE(full.doc_view.contains("new.md"));
  EXPECT_TRUE(full.doc_view["d7.md"].wide);
  EXPECT_FALSE(full.doc_view["d7.md"].raw);
}

TEST(UIPrefSections, SectionsAreRoutedToTheirFile) {
  struct {
    const char* body;
    bool global, vault;
  } cases[] = {
      {"{}", false, false},
      {R"({"unknown":{"a":1},"panes":null})", false, false},
      {R"({"locale":"en-US"})", true, false},
      {R"({"keymap":{}})", true, false},
      {R"({"doc_wraps":{"path":"a.md","wrapped":[1]}})", false, true},
      {R"({"desktop":{},"sheet":{}})", true, true},
  };
  for (const auto& tc : cases) {
    auto b = DecodeUIConfigBody(base::Json::parse(tc.body));
    ASSERT_TRUE(b.has_value()) << tc.body;
    EXPECT_EQ(b->HasGlobal(), tc.global) << tc.body;
    EXPECT_EQ(b->HasVault(), tc.vault) << tc.body;
  }
  models::UIConfig c;
  for (const char* locale : {"fr", "", "en-us", "zh_CN"}) {
    auto b = DecodeUIConfigBody(base::Json{{"locale", locale}});
    ASSERT_TRUE(b.has_value());
    EXPECT_FALSE(ApplyGlobalSections(*b, c)) << locale;
  }
}

class PrefHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks_.FillDefaults();
    paths_.Set(&models::UIConfigPathTable::global, [this] { return global_; });
    paths_.Set(&models::UIConfigPathTable::vault, [this] { return vault_; });
  }
  void TearDown() override { SetMenuRelocalizeHook(nullptr); }

  std::pair<int, std::string> Post(const http::HandlerFunc& handler, const std::string& body) {
    http::Request req;
    req.method = "POST";
    req.body.data = body;
    req.body.size = body.size();
    http::Response res;
    http::HandlersChain chain{handler};
    http::Ctx c(req, res, &chain);
    c.Run();
    return {res.status, res.body};
  }

  testing::TempDir dir_;
  std::string global_ = dir_.Join("cfg/ui_config.yml"), vault_ = dir_.Join("v/ui_config.yml");
  FrontHooks hooks_;
  base::SeamOverride<models::UIConfigPathTable> paths_{models::UIConfigPaths()};
};

TEST_F(PrefHandlersTest, FirstLocaleSaveTakesOverTheVaultAppearanceAndRelocalizesTheMenu) {
  testing::WriteFile(vault_, "appearance:\n  theme: nord\npanes:\n  sidebar: 222\n");
  std::vector<std::string> menu;
  SetMenuRelocalizeHook([&menu](const std::string& locale) { menu.push_back(locale); });

  auto [status, body] = Post(SaveLocale(&hooks_), R"({"locale":"en-US"})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, R"({"locale":"en-US"})");
  EXPECT_EQ(menu, std::vector<std::string>{"en-US"});
  std::string global = testing::ReadFile(global_);
  EXPECT_NE(global.find("locale: en-US"), std::string::npos) << global;
  EXPECT_NE(global.find("theme: nord"), std::string::npos) << global;
  // Only the appearance moves; the vault's pane sizes stay behind.
  EXPECT_EQ(global.find("222"), std::string::npos) << global;

  // A section save without a locale leaves the menu alone; one with it relocalizes again.
  EXPECT_EQ(Post(SaveUIConfig(&hooks_), R"({"panes":{"ai":500}})").first, 200);
  EXPECT_EQ(menu.size(), 1u);
  EXPECT_EQ(Post(SaveUIConfig(&hooks_), R"({"locale":"zh-CN"})").first, 200);
  EXPECT_EQ(menu, (std::vector<std::string>{"en-US", "zh-CN"}));
}

TEST_F(PrefHandlersTest, ABodyOfTheWrongShapeWritesNothing) {
  for (const char* body : {"", "[]", R"({"panes":{"ai":"x"}})", R"({"graph":[]})"}) {
    auto [status, reply] = Post(SaveUIConfig(&hooks_), body);
    EXPECT_EQ(status, 400) << body;
    EXPECT_NE(reply.find("error"), std::string::npos) << body;
  }
  EXPECT_FALSE(std::filesystem::exists(global_));
  EXPECT_FALSE(std::filesystem::exists(vault_));
}

}  // namespace
}  // namespace tolv::controller::internal
