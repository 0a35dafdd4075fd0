// Pages, templates, the route table and the sample-vault route, run through the engine
// in-process (the wire itself is covered by server_test.cpp).
#include <gtest/gtest.h>

#include <chrono>

#include "base/json_util.h"
#include "base/user_dirs.h"
#include "controller/setup_sample.h"
#include "logging/log.h"
#include "router/front_state.h"
#include "router/page_template.h"
#include "router/router.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::base {
// Declared by hand here and defined in another translation unit. Tests that check routing, error
// replies or the health route use this tree as their assets; the two tests that look at the real
// page markup use EmbeddedAssets() instead.
const EmbeddedTree& EmbeddedTreeRoutertest();
}

namespace tolv::router {
namespace {

struct Reply {
  http::Response res;
  std::string Header(std::string_view n) const { return res.headers.Get(n); }
};

// Builds a request by hand, the way a transport would, and runs it through the engine. The target
// is split at its first '?': "/?token=tok" gives path "/" and raw_query "token=tok", without the
// '?' itself.
Reply Serve(const Engine& e, std::string method, std::string target,
            std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = "") {
  http::Request req;
  req.method = std::move(method);
  req.target = target;
  size_t q = target.find('?');
  // Without a '?' q is npos, and substr(0, npos) takes the whole target as the path.
  req.path = target.substr(0, q);
  if (q != std::string::npos) req.raw_query = target.substr(q + 1);
  // Each request names a loopback host, since the engine has a host check. The caller's headers
  // are added after this one.
  req.headers.Add("Host", "127.0.0.1:8092");
  for (auto& [k, v] : headers) req.headers.Add(k, v);
  // body is a by-value parameter and lives until this function returns, so it outlasts e.Serve()
  // even if data only refers to it. The size is a separate field and has to be set along with it.
  req.body.data = body;
  req.body.size = body.size();
  Reply r;
  e.Serve(req, r.res);
  return r;
}

// Fixture for tests that touch process-wide state: the open vault, the log level and the
// environment. GoogleTest builds a new fixture object for each test, so each one starts with its
// own config directory and no vault open.
class FrontTest : public ::testing::Test {
 protected:
  void SetUp() override { vault::ClearVault(); }
  void TearDown() override {
    vault::ClearVault();
    // MainPageDataHasTheTwentyTwoEntries raises the level to debug, which changes what the main
    // page contains. Without this reset, tests that run later in the same process would see the
    // trace flag switched on.
    logging::SetLevel(logging::Level::kInfo);
  }
  // Builds an engine or records the error and returns null. EXPECT does not stop the calling test,
  // so a caller should check with ASSERT_TRUE before it dereferences the result.
  std::shared_ptr<Engine> Build(Options o) {
    auto e = SetupRouter(std::move(o));
    EXPECT_TRUE(e) << (e ? "" : e.error().message());
    return e ? *e : nullptr;
  }
  // Must stay above config_env_: members are initialised in declaration order, and the variable's
  // value is read from config_.path(). Destruction runs in reverse, so the environment guard goes
  // before the directory it points at.
  testing::TempDir config_;
  testing::ScopedEnv config_env_{"TOLV_CONFIG_HOME", config_.path().c_str()};
  // Pins the system locale that the pages fall back to. By POSIX rules LC_ALL and LC_MESSAGES take
  // precedence over LANG, so both are given null below; otherwise the developer's own settings
  // could decide the expected "en-US".
  testing::ScopedEnv lang_{"LANG", "en_US.UTF-8"};
  testing::ScopedEnv lc_all_{"LC_ALL", nullptr};
  testing::ScopedEnv lc_msg_{"LC_MESSAGES", nullptr};
};

// One value is rendered in several places of the same page to show that the escaping follows the
// place, not the value. Sections, a partial from another file, a comparison and a comment are
// covered by the same template.
TEST(TemplateTest, EscapesByPlaceAndRepeatsSections) {
  TemplateSet t;
  ASSERT_TRUE(t.Add("_p.html", "{{define item}}<li id=\"x{{Lower}}\">{{Name}}</li>{{/define}}"));
  // The tags in use: {{A}} escapes for HTML, {{jsstr A}} for the inside of a JavaScript string,
  // and {{js O}} writes a whole JSON value. {{#L}} repeats per array element, {{^L}} shows when
  // there is none, {{#Os=darwin}} compares, and {{! }} leaves no output.
  ASSERT_TRUE(t.Add("page.html",
                    "<p title=\"{{A}}\">{{A}}</p><script>var s=\"{{jsstr A}}\";var o={{js O}};"
                    "var n={{js Missing}};</script>{{#L}}{{>item}}{{/L}}{{^L}}none{{/L}}"
                    "{{#Os=darwin}}mac{{/Os=darwin}}{{^Os=darwin}}other{{/Os=darwin}}{{! gone }}"));
  // Check() comes after all Add() calls because "page.html" uses the partial "item", which is
  // defined in "_p.html".
  ASSERT_TRUE(t.Check());
  // A holds a closing script tag, a double quote, an ampersand and an apostrophe, so a missing
  // escape in either the HTML or the script part would change the output.
  base::Json data = {{"A", "</script><b>\"&'"},
                     {"O", {{"k", "</script>"}}},
                     {"L", base::Json::array({{{"Lower", "wb"}, {"Name", "白板"}},
                                              {{"Lower", "mm"}, {"Name", "<i>"}}})},
                     {"Os", "darwin"}};
  auto out = t.Render("page.html", data);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "<p "
            "title=\"&lt;/script&gt;&lt;b&gt;&#34;&amp;&#39;\">&lt;/"
            "script&gt;&lt;b&gt;&#34;&amp;&#39;</p>"
            "<script>var s=\"\\u003c/script\\u003e\\u003cb\\u003e\\\"\\u0026'\";"
            "var o={\"k\":\"\\u003c/script\\u003e\"};var n=null;</script>"
            "<li id=\"xwb\">白板</li><li id=\"xmm\">&lt;i&gt;</li>mac");
  // An empty array and another Os flip both conditions: the '#' parts vanish and the '^' parts
  // appear.
  data["L"] = base::Json::array();
  data["Os"] = "linux";
  // The 9 is the length of "</script>". The first match is the template's own tag, because the one
  // in the data was escaped. Everything before it depends on neither L nor Os, so the offset found
  // in the first output also fits the second, and "none" plus "other" remain.
  EXPECT_EQ(t.Render("page.html", data)->substr(out->find("</script>") + 9), "noneother");
}

// 0x91 is a UTF-8 continuation byte with no lead byte before it. Rendering the object turns it
// into JSON text, where the byte is replaced by U+FFFD (EF BF BD) and the quotes are then
// HTML-escaped. Rendering the string k directly keeps the raw byte and escapes only the '<'. The
// section over O makes its fields reachable as plain names.
TEST(TemplateTest, ObjectWithInvalidUtf8RendersReplaced) {
  TemplateSet t;
  ASSERT_TRUE(t.Add("p.html", "<p>{{O}}</p>{{#O}}{{k}}{{/O}}"));
  base::Json data = {{"O", {{"k", "a\x91<"}}}};
  auto out = t.Render("p.html", data);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "<p>{&#34;k&#34;:&#34;a\xEF\xBF\xBD&lt;&#34;}</p>a\x91&lt;");
}

TEST(TemplateTest, SyntaxErrorsAreReported) {
  // In order: a section left open, a close without an open, a close with the wrong name, an
  // unterminated tag, a blank tag, a name with a space in it, and a define inside a section.
  for (const char* bad : {"{{#a}}open", "{{/a}}", "{{#a}}{{/b}}", "{{a", "{{ }}", "{{a b}}",
                          "{{#a}}{{define x}}{{/define}}{{/a}}"}) {
    // A new set per case, so that nothing left from one failed Add() can influence the next.
    TemplateSet t;
    EXPECT_FALSE(t.Add("x.html", bad)) << bad;
  }
  TemplateSet t;
  // An unknown partial is not a syntax error. Add() accepts it, since the definition may come from
  // a file added later, and only Check() reports it.
  ASSERT_TRUE(t.Add("x.html", "{{>nowhere}}"));
  EXPECT_FALSE(t.Check());
}

TEST_F(FrontTest, BrokenTemplateStopsTheBuild) {
  // A tree whose index.html does not parse: SetupRouter refuses to build an engine.
  static const char kBlob[] = "{{#open}}x<p>ok</p>s";
  // Each entry is a name, an offset into the blob and a size. "{{#open}}x" takes bytes 0 to 9 and
  // becomes index.html with a section that is never closed; "<p>ok</p>" takes the 9 bytes from 10,
  // and "s" is the single byte at 19. Editing the blob means recomputing these numbers.
  static const base::EmbeddedFile kFiles[] = {{"templates/_partials.html", 10, 9},
                                              {"templates/index.html", 0, 10},
                                              {"templates/settings.html", 19, 1}};
  base::EmbeddedTree tree(kBlob, kFiles, 3);
  Options o;
  o.assets = &tree;
  auto e = SetupRouter(std::move(o));
  ASSERT_FALSE(e);
  // The message has to name the template at fault, not just say that the build failed.
  EXPECT_NE(e.error().message().find("index.html"), std::string::npos) << e.error().message();
}

// The server-mode page with no vault open and no preferences file written: the vault token and the
// editor instance are empty, the locale is not explicit and the desktop parts are absent.
// MainPageDataHasTheTwentyTwoEntries checks the opposite case.
TEST_F(FrontTest, MainPageWithoutVault) {
  Options o;
  o.assets = EmbeddedAssets();
  auto e = Build(std::move(o));
  ASSERT_TRUE(e);
  Reply r = Serve(*e, "GET", "/");
  ASSERT_EQ(r.res.status, 200);
  EXPECT_EQ(r.Header("Cache-Control"), "no-store");
  EXPECT_EQ(r.Header("Pragma"), "no-cache");
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
  const std::string& html = r.res.body;
  EXPECT_NE(html.find("<html lang=\"en-US\">"), std::string::npos);  // system locale (LANG)
  EXPECT_NE(html.find("window.TOLV_VAULT_TOKEN = \"\";"), std::string::npos);
  EXPECT_NE(html.find("window.TOLV_EDITOR_INSTANCE = \"\";"), std::string::npos);
  // The version is spelled out in this test and in HealthReplyAndFrontDebugReports, so a version
  // change has to update both.
  EXPECT_NE(html.find("window.TOLV_VERSION = \"1.0.15\";"), std::string::npos);
  EXPECT_NE(html.find("window.TOLV_LOCALE_EXPLICIT = false;"), std::string::npos);
  EXPECT_NE(html.find("window.TOLVAccountOverviewSeed = null;"), std::string::npos);
  // The trace flag follows the log level, which the fixture leaves below debug here.
  EXPECT_EQ(html.find("TOLV_TRACE_VAULT_SWITCH = true"), std::string::npos);
  EXPECT_EQ(html.find("window.TOLV_DESKTOP ="), std::string::npos);
  EXPECT_EQ(html.find("titlebar.js"), std::string::npos);
  // With no vault open the editor script is marked for local presence. The marker disappears when
  // cloud editor sync applies, as the next page test expects.
  EXPECT_NE(html.find("sync-editors.js\" data-local-presence"), std::string::npos);
  EXPECT_NE(html.find("sync-resource-retry.js"), std::string::npos);
  // One sidebar view, favourites section and name dialog per asset family.
  for (const char* id :
       {"id=\"viewWhiteboard\"", "id=\"mmNewMap\"", "id=\"shRefresh\"", "id=\"secWbTree\"",
        "id=\"secMmFavs\"", "id=\"secShFavsBody\"", "id=\"dlgSheetName\"", "id=\"wbDlgOk\"",
        "id=\"mmImport\"", "data-hint=\"personal/mindmap/\"", "#i-sheet"})
    EXPECT_NE(html.find(id), std::string::npos) << id;
  // Of the asset families, mind maps have an import button ("mmImport" above) and whiteboards do
  // not.
  EXPECT_EQ(html.find("id=\"wbImport\""), std::string::npos);
  EXPECT_NE(html.find("<h3>表格</h3>"), std::string::npos);
  EXPECT_NE(html.find("<h3>思维导图</h3>"), std::string::npos);

  // The request's language wins over LANG, which is en_US here, and zh-TW is served with the zh-CN
  // page.
  Reply en = Serve(*e, "GET", "/", {{"Accept-Language", "zh-TW"}});
  EXPECT_NE(en.res.body.find("<html lang=\"zh-CN\">"), std::string::npos);
  Reply blank = Serve(*e, "GET", "/", {{"Accept-Language", " "}});  // no header: the system's
  EXPECT_NE(blank.res.body.find("<html lang=\"en-US\">"), std::string::npos);

  Reply settings = Serve(*e, "GET", "/settings");
  EXPECT_EQ(settings.res.status, 200);
  // The settings page sends a longer Cache-Control value than the main page, so the two are
  // checked separately.
  EXPECT_EQ(settings.Header("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_NE(settings.res.body.find("1.0.15"), std::string::npos);
}

// A preferences file with a huge keymap: the page data grows with it linearly (an insert that
// searched the object made this take seconds).
TEST_F(FrontTest, MainPageDataTakesALargeKeymapInLinearTime) {
  // MainPageData is called directly, without an engine, so that the timing covers only the
  // building of the data. The context needs a handler chain to be constructed, but the empty one
  // is never run.
  http::Request req;
  http::Response res;
  http::HandlersChain none;
  http::Ctx c(req, res, &none);
  FrontState st;
  // Needed because no hook is set on this hand-made state and the page data is partly obtained
  // through hooks.
  st.opts.hooks.FillDefaults();
  controller::PagePrefs prefs;
  for (int i = 0; i < 80000; ++i) prefs.keymap["action" + std::to_string(i)] = "Ctrl+K";
  auto start = std::chrono::steady_clock::now();
  base::Json data = MainPageData(st, c, prefs, "en-US");
  // The clock stops before the lookups below, so their cost does not count towards the limit.
  auto took = std::chrono::steady_clock::now() - start;
  const base::Json& keymap = data["Keymap"];
  ASSERT_EQ(keymap.size(), 80000u);
  EXPECT_EQ(keymap.begin().key(), "action0");  // in the keymap's own order
  EXPECT_EQ(keymap["action79999"], "Ctrl+K");
  // The limit is generous for linear work but not for a search on each insert: 80000 entries would
  // need about 80000 * 80000 / 2, or 3.2 billion, key comparisons.
  EXPECT_LT(took, std::chrono::seconds(2));
}

// Checks the page contract twice: first as rendered HTML, with a vault, preferences and desktop
// mode all set, then as the data object itself, whose keys and their order are compared.
TEST_F(FrontTest, MainPageDataHasTheTwentyTwoEntries) {
  testing::TempDir vault;
  vault::SetupVault(vault.path());
  // Each preference here reappears in the expected HTML, some in another form: locate_on_select:
  // true becomes "on", and the mere presence of a locale makes TOLV_LOCALE_EXPLICIT true.
  testing::WriteFile(
      base::UIConfigPath(),
      "locale: en-US\nkeymap:\n  save: Cmd+S\nappearance:\n  theme: nord\n  font: serif\n"
      "  font_scale: 1.1\n  toc: right\n  locate_on_select: true\n  editor_toolbar: full\n");
  Options o;
  o.assets = EmbeddedAssets();
  // With an access token set, the request has to carry it; here it goes in the query as
  // ?token=tok, while RouteTable sends it as a cookie.
  o.access_token = "tok";
  o.desktop_os = "darwin";
  // These hooks stand in for the vault's own answers, so that the HTML can be compared with fixed
  // values: "ed-1" as the editor instance, and "Sample en-US" as the display name built from the
  // locale.
  o.hooks.vault_editor_instance = [](const std::string&) { return std::string("ed-1"); };
  o.hooks.sample_vault_locale = [](const std::string&) { return std::string("en-US"); };
  o.hooks.vault_localized_display_name = [](const std::string&, const std::string& loc) {
    return "Sample " + loc;
  };
  auto e = Build(std::move(o));
  ASSERT_TRUE(e);
  // The level is read while the page is served, not when the engine is built, so raising it after
  // Build() still turns on the trace flag and the Server-Timing header. TearDown() sets it back.
  logging::SetLevel(logging::Level::kDebug);
  Reply r = Serve(*e, "GET", "/?token=tok");
  ASSERT_EQ(r.res.status, 200);
  // Only the start is compared, because the duration after it differs from run to run.
  EXPECT_TRUE(r.Header("Server-Timing").starts_with("vault_seed;dur="));
  const std::string& html = r.res.body;
  for (std::string want :
       {std::string("<html lang=\"en-US\">"),
        "window.TOLV_VAULT_TOKEN = \"" + vault::VaultToken() + "\";",
        std::string("window.TOLV_EDITOR_INSTANCE = \"ed-1\";"),
        std::string("window.TOLV_TRACE_VAULT_SWITCH = true;"),
        std::string("window.TOLV_DESKTOP = {os: \"darwin\", keymap: {\"save\":\"Cmd+S\"}};"),
        std::string("window.TOLV_LOCALE_EXPLICIT = true;"),
        std::string("window.TOLV_LOCATE_ON_SELECT = \"on\";"),
        std::string("window.TOLV_TOC = \"right\";"), std::string("\"nord\""), std::string(": 1.1;"),
        std::string("data-sample-locale=\"en-US\">Sample en-US</span>"),
        std::string("js/desktop/menu.js"), std::string("js/vault-cloud.js"),
        std::string("css/vault-cloud.css")})
    EXPECT_NE(html.find(want), std::string::npos) << want;
  EXPECT_EQ(html.find("data-local-presence"), std::string::npos);  // cloud editor sync

  // The data itself: 22 entries in the page contract.
  http::Request req;
  http::Response res;
  http::HandlersChain none;
  http::Ctx c(req, res, &none);
  // A separate state, unrelated to the engine above: it has the desktop OS but none of the hooks
  // set in o, so only the shape of the data is compared, not its values.
  FrontState st;
  st.opts.desktop_os = "darwin";
  st.opts.hooks.FillDefaults();
  base::Json data = MainPageData(st, c, st.opts.hooks.load_ui_prefs(), "en-US");
  std::vector<std::string> keys;
  // The expected list is not alphabetical: the object keeps insertion order, so moving an entry in
  // MainPageData fails this test just as adding or dropping one does.
  for (auto& [k, v] : data.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"VaultListSeed",
                                            "AccountOverview",
                                            "TraceVaultSwitch",
                                            "Locale",
                                            "LocaleExplicit",
                                            "title",
                                            "Desktop",
                                            "DesktopOS",
                                            "Keymap",
                                            "VaultName",
                                            "SampleLocale",
                                            "CloudEditorSync",
                                            "VaultEditorInstance",
                                            "VaultToken",
                                            "Version",
                                            "Theme",
                                            "Font",
                                            "FontScale",
                                            "Toc",
                                            "EditorToolbar",
                                            "LocateOnSelect",
                                            "AssetFams"}));
  EXPECT_EQ(data["AssetFams"].size(), 3u);
  EXPECT_EQ(SettingsPageData(st, {}, "zh-CN").size(), 6u);
}

// Every route with the group guards in front of it, per mode.
TEST_F(FrontTest, RouteTable) {
  // Builds an engine for one mode and flattens its routes to "METHOD path [guard,guard]". The
  // engine is returned along with the rows because requests are sent to it at the end of the test.
  auto table = [&](bool desktop) {
    Options o;
    o.assets = &base::EmbeddedTreeRoutertest();
    if (desktop) {
      o.access_token = "t";
      o.desktop_os = "linux";
    }
    // Both registration hooks are set in both modes. The security route then appears in both
    // tables, but the cloud route only in the desktop one, so it is the router that decides
    // whether to call the sync hook.
    o.register_security_routes = [](Engine& e) {
      RouterGroup g = e.Group("/api/security");
      // The guard does nothing; only its name matters, since the listing shows the names passed to
      // RouterGroup::Use().
      g.Use("securityGuard", [](http::Ctx&) {});
      g.POST("/clear-ai", [](http::Ctx& c) { c.JsonReply(200, base::Json{{"ok", true}}); });
    };
    o.register_sync_routes = [](Engine& e) {
      RouterGroup g = e.Group("/api/cloud");
      g.Use("cloudGuard", [](http::Ctx&) {});
      g.GET("/status", [](http::Ctx& c) { c.JsonReply(200, base::Json{{"configured", false}}); });
    };
    auto e = Build(std::move(o));
    std::vector<std::string> rows;
    for (auto& r : e->Routes()) {
      std::string guards;
      // The comma goes before every name but the first, so two guards give
      // "requireVault,vaultGuard" and none gives an empty string.
      for (auto& g : r.guards) guards += (guards.empty() ? "" : ",") + g;
      rows.push_back(r.method + " " + r.path + " [" + guards + "]");
    }
    return std::pair{rows, e};
  };
  auto [server_rows, server] = table(false);
  // Rows are in registration order, so moving a route fails the test even when its guards are
  // unchanged. Empty brackets mean that no group middleware is in front of the route; global
  // middleware is not part of the listing.
  EXPECT_EQ(server_rows, (std::vector<std::string>{
                             "GET /static/*filepath []",
                             "HEAD /static/*filepath []",
                             "GET /attachments/*filepath []",
                             "HEAD /attachments/*filepath []",
                             "GET / []",
                             "GET /settings []",
                             "POST /api/security/clear-ai [securityGuard]",
                             "GET /api/health [requireVault,vaultGuard]",
                             "POST /api/setup/sample [requireVault,vaultGuard]",
                             "POST /api/setup/export-clean [requireVault,vaultGuard]",
                             "GET /api/setup/status [requireVault,vaultGuard]",
                             "POST /api/setup/vault [requireVault,vaultGuard]",
                             "POST /api/setup/open [requireVault,vaultGuard]",
                             "GET /api/setup/recent [requireVault,vaultGuard]",
                             "DELETE /api/setup/recent [requireVault,vaultGuard]",
                             "POST /api/setup/rename [requireVault,vaultGuard]",
                             "GET /api/doc [requireVault,vaultGuard]",
                             "POST /api/doc [requireVault,vaultGuard]",
                             "DELETE /api/doc [requireVault,vaultGuard]",
                             "POST /api/doc/trace [requireVault,vaultGuard]",
                             "POST /api/doc/tags [requireVault,vaultGuard]",
                             "GET /api/doc/recent [requireVault,vaultGuard]",
                             "GET /api/doc/related [requireVault,vaultGuard]",
                             "GET /api/doc/backlinks [requireVault,vaultGuard]",
                             "GET /api/favorites [requireVault,vaultGuard]",
                             "GET /api/favorite [requireVault,vaultGuard]",
                             "POST /api/favorite [requireVault,vaultGuard]",
                             "DELETE /api/favorite [requireVault,vaultGuard]",
                             "GET /api/dir [requireVault,vaultGuard]",
                             "POST /api/dir [requireVault,vaultGuard]",
                             "DELETE /api/dir [requireVault,vaultGuard]",
                             "POST /api/move [requireVault,vaultGuard]",
                             "POST /api/order [requireVault,vaultGuard]",
                             "POST /api/rename [requireVault,vaultGuard]",
                             "POST /api/reveal [requireVault,vaultGuard]",
                             "POST /api/vault/reveal [requireVault,vaultGuard]",
                             "POST /api/setup/reveal [requireVault,vaultGuard]",
                             "POST /api/open-file [requireVault,vaultGuard]",
                             "GET /api/move/targets [requireVault,vaultGuard]",
                             "GET /api/move/tree [requireVault,vaultGuard]",
                             "GET /api/report/monthly [requireVault,vaultGuard]",
                             "GET /api/report/preview [requireVault,vaultGuard]",
                             "GET /api/report/months [requireVault,vaultGuard]",
                             "GET /api/config/ui [requireVault,vaultGuard]",
                             "POST /api/config/ui [requireVault,vaultGuard]",
                             "POST /api/setup/locale [requireVault,vaultGuard]",
                             "POST /api/editor-checkpoint [requireVault,vaultGuard]",
                             "GET /api/search [requireVault,vaultGuard]",
                             "GET /api/textsearch [requireVault,vaultGuard]",
                             "GET /api/graph [requireVault,vaultGuard]",
                             "GET /api/trash [requireVault,vaultGuard]",
                             "POST /api/trash/restore [requireVault,vaultGuard]",
                             "POST /api/trash/purge [requireVault,vaultGuard]",
                             "GET /api/versions [requireVault,vaultGuard]",
                             "GET /api/version [requireVault,vaultGuard]",
                             "POST /api/version/save [requireVault,vaultGuard]",
                             "POST /api/version/restore [requireVault,vaultGuard]",
                             "POST /api/version/purge [requireVault,vaultGuard]",
                             "GET /api/local-history [requireVault,vaultGuard]",
                             "GET /api/local-history/asset [requireVault,vaultGuard]",
                             "POST /api/local-history/policy [requireVault,vaultGuard]",
                             "POST /api/local-history/prune [requireVault,vaultGuard]",
                             "POST /api/local-history/remove [requireVault,vaultGuard]",
                             "GET /api/image/caption [requireVault,vaultGuard]",
                             "POST /api/image/caption [requireVault,vaultGuard]",
                             "POST /api/image/reocr [requireVault,vaultGuard]",
                         }));
  auto [desktop_rows, desktop] = table(true);
  // Compared with server mode there is one more route, /api/cloud/status, and
  // attachment_cleanup_cloud stands first in front of every route that has requireVault and
  // vaultGuard.
  EXPECT_EQ(desktop_rows,
            (std::vector<std::string>{
                "GET /static/*filepath []",
                "HEAD /static/*filepath []",
                "GET /attachments/*filepath []",
                "HEAD /attachments/*filepath []",
                "GET / []",
                "GET /settings []",
                "POST /api/security/clear-ai [securityGuard]",
                "GET /api/cloud/status [cloudGuard]",
                "GET /api/health [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/setup/sample [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/setup/export-clean [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/setup/status [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/setup/vault [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/setup/open [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/setup/recent [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "DELETE /api/setup/recent [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/setup/rename [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/doc [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/doc [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "DELETE /api/doc [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/doc/trace [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/doc/tags [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/doc/recent [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/doc/related [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/doc/backlinks [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/favorites [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/favorite [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/favorite [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "DELETE /api/favorite [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/dir [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/dir [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "DELETE /api/dir [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/move [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/order [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/rename [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/reveal [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/vault/reveal [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/setup/reveal [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/open-file [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/move/targets [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/move/tree [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/report/monthly [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/report/preview [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/report/months [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/config/ui [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/config/ui [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/setup/locale [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/editor-checkpoint [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/search [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/textsearch [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/graph [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/trash [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/trash/restore [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/trash/purge [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/versions [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/version [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/version/save [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/version/restore [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/version/purge [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/local-history [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/local-history/asset [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/local-history/policy [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/local-history/prune [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/local-history/remove [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "GET /api/image/caption [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/image/caption [attachment_cleanup_cloud,requireVault,vaultGuard]",
                "POST /api/image/reocr [attachment_cleanup_cloud,requireVault,vaultGuard]",
            }));
  EXPECT_EQ(Serve(*server, "GET", "/api/cloud/status").res.status, 404);
  // The cookie carries the access token "t" that table(true) configured.
  EXPECT_EQ(Serve(*desktop, "GET", "/api/cloud/status", {{"Cookie", "tolv_token=t"}}).res.status,
            200);
  // The security group lies outside the /api guards: no vault, stale token, still routed.
  EXPECT_EQ(Serve(*server, "POST", "/api/security/clear-ai", {{"X-TOLV-Vault", "ffffffffffffffff"}})
                .res.status,
            200);
}

// Runs the sample-vault handler against fake hooks that write their calls to a list. The handler
// reaches them through a pointer and they capture the locals by reference, so changing laid,
// current_sample or ensure_error between runs changes what the next run meets.
TEST_F(FrontTest, OpenSampleVault) {
  std::vector<std::string> calls;
  bool laid = true;
  std::string current_sample;
  Error ensure_error;
  controller::FrontHooks hooks;
  // An empty tree is enough: the fake hook never reads it and only compares its address, to see
  // that the tree registered for en-US is the one passed on.
  static const base::EmbeddedTree kEnTree(nullptr, nullptr, 0);
  hooks.ensure_sample_vault =
      [&](const std::string& locale,
          const base::EmbeddedTree* tree) -> Result<controller::SampleVaultLaid> {
    // The suffix records which tree arrived: " en-tree" for the one registered, " ?" for some
    // other one and " none" for a null pointer.
    calls.push_back("ensure " + locale + (tree == &kEnTree ? " en-tree" : tree ? " ?" : " none"));
    // An empty Error means success, so the cases further down switch the failure on just by
    // assigning a message.
    if (!ensure_error.empty()) return Fail(ensure_error);
    return controller::SampleVaultLaid{"/cfg/sample_vault_en", laid};
  };
  hooks.sample_vault_locale = [&](const std::string&) { return current_sample; };
  // Naming the vault fails in every run. Since is_alias_conflict recognises the error, the handler
  // must carry on and open the vault anyway, which the first successful run shows.
  hooks.set_vault_name = [&](const std::string& p, const std::string& n) -> Status {
    calls.push_back("name " + p + " " + n);
    return Fail(Error("alias taken"));
  };
  hooks.is_alias_conflict = [](const Error& e) { return e.message() == "alias taken"; };
  // Returns true when it has sent the reply itself and false to leave the error to the handler.
  // "nested" takes the first way and ends as 409; "disk full" takes the second and ends as 500.
  hooks.reply_nesting_conflict = [](http::Ctx& c, const Error& e) {
    if (e.message() != "nested") return false;
    c.AbortWithJson(409, base::Json{{"code", "vault_nesting_conflict"}});
    return true;
  };
  // Echoes created in the reply, so the test can follow the laid flag from ensure_sample_vault
  // through the handler to this hook.
  hooks.open_vault_at = [&](http::Ctx& c, const std::string& p, std::optional<bool> created) {
    calls.push_back("open " + p);
    c.JsonReply(200,
                base::Json{{"opened", true}, {"vault", p}, {"created", created.value_or(false)}});
  };
  // Called after the assignments above; it fills in the remaining hooks and leaves those already
  // set, as the recorded calls confirm.
  hooks.FillDefaults();
  // The handler is given the address of hooks, so hooks has to live as long as the handler is
  // used.
  auto handler = controller::OpenSampleVault(&hooks, {{"en-US", &kEnTree}});
  // Sends one body through a chain holding nothing but the handler, so no router middleware takes
  // part. A reply that is not JSON gives a null value instead of failing the parse.
  auto run = [&](std::string body) {
    http::Request req;
    req.body.data = body;
    req.body.size = body.size();
    http::Response res;
    http::HandlersChain chain{handler};
    http::Ctx c(req, res, &chain);
    c.Run();
    return std::pair{res.status, base::ParseJson(res.body).value_or(base::Json())};
  };

  // The locale must match exactly, letter case included, so "en" and "EN-US" are refused. A body
  // that does not parse and a reuse_open_sample that is not a boolean get the same 400 and the
  // same message.
  for (const char* bad : {R"({"locale":"en"})", R"({"locale":"EN-US"})", "not json",
                          R"({"locale":"en-US","reuse_open_sample":"yes"})"}) {
    auto [status, body] = run(bad);
    EXPECT_EQ(status, 400) << bad;
    EXPECT_EQ(body["error"], "Unsupported locale");
  }
  // Refused bodies must not reach any of the recording hooks: nothing is laid, named or opened.
  EXPECT_TRUE(calls.empty());

  auto [st1, b1] = run(R"({"locale":"en-US"})");
  EXPECT_EQ(st1, 200);
  EXPECT_EQ(b1["created"], true);
  // The order matters: the directory must exist before it is named, and the name is attempted
  // before the vault is opened.
  EXPECT_EQ(calls, (std::vector<std::string>{"ensure en-US en-tree",
                                             "name /cfg/sample_vault_en Sample Vault",
                                             "open /cfg/sample_vault_en"}));

  // An open sample vault of either locale is reused when asked.
  testing::TempDir open;
  vault::SetupVault(open.path());
  // The open sample is en-US while the request asks for zh-CN; with reuse_open_sample set, the
  // difference does not matter.
  current_sample = "en-US";
  calls.clear();
  auto [st2, b2] = run(R"({"locale":"zh-CN","reuse_open_sample":true})");
  EXPECT_EQ(st2, 200);
  // The whole object is compared, so the reuse reply must have no created field. The empty call
  // list shows that the sample was neither laid again nor reopened.
  EXPECT_EQ(b2, (base::Json{{"vault", open.path()}, {"opened", false}}));
  EXPECT_TRUE(calls.empty());

  // The sample vault is still open here, but these requests leave out reuse_open_sample, so the
  // handler goes on to ensure_sample_vault and meets the error.
  ensure_error = Error("nested");
  EXPECT_EQ(run(R"({"locale":"zh-CN"})").first, 409);
  ensure_error = Error("disk full");
  auto [st3, b3] = run(R"({"locale":"zh-CN"})");
  EXPECT_EQ(st3, 500);
  EXPECT_EQ(b3["error"], "disk full");
}

TEST_F(FrontTest, EnglishRequestsGetTranslatedErrors) {
  Options o;
  o.assets = &base::EmbeddedTreeRoutertest();
  // Knows a single sentence and returns any other text unchanged, so the English reply below can
  // only come from this hook.
  o.hooks.translate_to_english = [](const std::string& t) {
    return t == "文件不存在" ? std::string("The file does not exist") : t;
  };
  o.register_api_routes = [](RouterGroup& api) {
    // Registered on the /api group, so the full path is /api/setup/fail. No vault is open in this
    // test, yet the request gets through requireVault to the handler, as the setup routes must
    // work before a vault exists.
    api.GET("/setup/fail", [](http::Ctx& c) { c.Error(404, "文件不存在"); });
  };
  auto e = Build(std::move(o));
  // The handler writes the same Chinese error both times. It is the request's language that
  // decides whether the error text in the JSON body is translated on the way out.
  Reply zh = Serve(*e, "GET", "/api/setup/fail", {{"Accept-Language", "zh-CN"}});
  EXPECT_EQ(zh.res.body, R"({"error":"文件不存在"})");
  Reply en = Serve(*e, "GET", "/api/setup/fail", {{"Accept-Language", "en-US"}});
  EXPECT_EQ(en.res.body, R"({"error":"The file does not exist"})");
}

TEST_F(FrontTest, HealthReplyAndFrontDebugReports) {
  auto e = Build([] {
    Options o;
    o.assets = &base::EmbeddedTreeRoutertest();
    return o;
  }());
  Reply r = Serve(*e, "GET", "/api/health");
  EXPECT_EQ(r.res.status, 200);
  // The body is compared as text, so the order of the keys counts too. No vault is open, which
  // shows that the health route answers without one.
  EXPECT_EQ(r.res.body, R"({"status":"ok","version":"1.0.15"})");
  logging::Capture cap;
  std::string report = "{\"tag\":\"frontdbg-vault\",\"t\":1}";
  // The report is percent-encoded because it contains quotes and braces. The log line is expected
  // to hold its tag in brackets, then the decoded report as a quoted string with its inner quotes
  // escaped.
  Serve(*e, "GET", "/api/health?dbg=" + http::QueryEscape(report));
  EXPECT_TRUE(
      cap.Contains("[frontdbg-vault] \"{\\\"tag\\\":\\\"frontdbg-vault\\\",\\\"t\\\":1}\""));
  // The opening text is 24 characters long, so the padding brings the report to 8193 bytes, one
  // more than 8192. It has no '&', '%' or '+', so it can go into the query unencoded.
  std::string big = "{\"tag\":\"frontdbg-vault\"," + std::string(8193 - 24, 'x');
  ASSERT_EQ(big.size(), 8193u);
  // A second capture, because the first one already holds a line with the tag searched for below.
  logging::Capture cap2;
  Serve(*e, "GET", "/api/health?dbg=" + big);
  EXPECT_FALSE(cap2.Contains("[frontdbg-vault]"));
}

}  // namespace
}  // namespace tolv::router
