/*
 * Builds the JSON data of the main page and the settings page and renders both as HTML replies. On
 * a request, the handler loads the UI preferences, derives the locale from them and the request,
 * gathers the page's data and hands it to RenderPage, which writes the reply. The handlers hold a
 * raw FrontState pointer, so that state must outlive them; SetupRouter gives its shared_ptr to the
 * engine for this.
 */
#include <chrono>

#include "base/json_util.h"
#include "base/path_util.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "router/front_state.h"
#include "vault/vault_paths.h"

namespace tolv::router {
namespace {

std::string PageLocale(const http::Request& req, const FrontState& st,
                       const controller::PagePrefs& prefs) {
  return localize::RequestLocale(
      {.saved_locale = prefs.locale, .accept_language = req.headers.Get("Accept-Language")},
      st.opts.hooks.system_locale);
}

// The result becomes AssetFams in the main page's data. A null Import, as for the whiteboard, is
// false to the template language, so a section on Import is skipped for that entry.
base::Json AssetFams() {
  auto fam = [](const char* view, const char* lower, const char* cap, const char* icon,
                const char* brand, const char* tree, const char* new_title, const char* filter,
                const char* placeholder, base::Json import) {
    return base::Json{{"View", view},
                      {"Lower", lower},
                      {"Cap", cap},
                      {"Icon", icon},
                      {"Brand", brand},
                      {"TreeTitle", tree},
                      {"NewTitle", new_title},
                      {"Filter", filter},
                      {"Placeholder", placeholder},
                      {"Import", std::move(import)}};
  };
  return base::Json::array({
      fam("Whiteboard", "wb", "Wb", "whiteboard", "白板", "白板库", "新建白板", "过滤白板…",
          "未命名白板", nullptr),
      fam("Mindmap", "mm", "Mm", "mindmap", "思维导图", "导图库", "新建导图", "过滤导图…",
          "未命名导图",
          base::Json{{"ID", "mmImport"}, {"Title", "导入（Markdown / XMind / .smm / .json）"}}),
      fam("Sheet", "sh", "Sh", "sheet", "电子表格", "表格库", "新建电子表格", "过滤电子表格…",
          "未命名电子表格", base::Json{{"ID", "shImport"}, {"Title", "导入（Excel / CSV）"}}),
  });
}

base::Json KeymapJson(const controller::PagePrefs& prefs) {
  // The ordered object looks a key up linearly on every insert; the keymap's keys are unique
  // already, so they are appended as they come.
  base::Json km = base::Json::object();
  // The cast reaches the vector underneath the ordered object, whose emplace_back compares no
  // keys: 100 inserts through the object itself would cost 0+1+…+99 = 4950 comparisons. A repeated
  // key would stay in the object twice.
  auto& entries =
      static_cast<base::Json::object_t::Container&>(km.get_ref<base::Json::object_t&>());
  entries.reserve(prefs.keymap.size());
  for (const auto& [k, v] : prefs.keymap) entries.emplace_back(k, v);
  return km;
}

// Rendering finishes before the response is touched, so a failed render leaves no half-written
// page. The throw needs the Recovery middleware in front of the handler.
void RenderPage(http::Ctx& c, const FrontState* st, const char* name, const base::Json& data) {
  auto html = st->templates.Render(name, data);
  if (!html) throw std::runtime_error(html.error().message());  // the recovery answers 500
  c.Text(200, std::move(*html), "text/html; charset=utf-8");
}

}  // namespace

// Besides returning data it may set a header on `c`, so it has to run before the reply is written;
// MainPage calls it while building RenderPage's argument.
base::Json MainPageData(const FrontState& st, http::Ctx& c, const controller::PagePrefs& prefs,
                        const std::string& locale) {
  const auto& hooks = st.opts.hooks;
  // When this is empty, the three hooks below that take a root are not called and their values
  // become empty strings, or the default name.
  std::string root = hooks.current_vault();
  bool tracing = logging::CurrentLevel() == logging::Level::kDebug;
  // vaultPageDisplaySeeds: measured only when tracing.
  auto t0 = std::chrono::steady_clock::now();
  base::Json vault_seed = hooks.vault_list_seed();
  auto t1 = std::chrono::steady_clock::now();
  base::Json account_seed = hooks.account_overview_seed();
  auto t2 = std::chrono::steady_clock::now();
  if (tracing) {
    using std::chrono::duration_cast;
    using Ms = std::chrono::milliseconds;
    // The cast drops fractions: a seed that took 1.9 ms is reported as dur=1.
    c.res.headers.Set("Server-Timing", fmt::format("vault_seed;dur={}, account_seed;dur={}",
                                                   duration_cast<Ms>(t1 - t0).count(),
                                                   duration_cast<Ms>(t2 - t1).count()));
  }
  std::string vault_name = root.empty() ? "" : hooks.vault_localized_display_name(root, locale);
  // Covers both an empty root and a hook that returns no name.
  if (vault_name.empty()) vault_name = "Quarnel";
  // Desktop looks at the operating-system name alone, while CloudEditorSync also needs an access
  // token: a name without a token gives true and false. LocateOnSelect is the text "on" or "off",
  // both true to a plain section, so a template has to compare the text.
  return base::Json{
      {"VaultListSeed", vault_seed.is_null() ? base::Json::object() : vault_seed},
      {"AccountOverview", account_seed},
      {"TraceVaultSwitch", tracing},
      {"Locale", locale},
      {"LocaleExplicit", !prefs.locale.empty()},
      {"title", "Quarnel"},
      {"Desktop", !st.opts.desktop_os.empty()},
      {"DesktopOS", st.opts.desktop_os},
      {"Keymap", KeymapJson(prefs)},
      {"VaultName", vault_name},
      {"SampleLocale", root.empty() ? "" : hooks.sample_vault_locale(root)},
      {"CloudEditorSync", st.desktop},
      {"VaultEditorInstance", root.empty() ? "" : hooks.vault_editor_instance(root)},
      {"VaultToken", vault::VaultToken()},
      {"Version", st.opts.version},
      {"Theme", prefs.theme},
      {"Font", prefs.font},
      {"FontScale", prefs.font_scale},
      {"Toc", prefs.toc},
      {"EditorToolbar", prefs.editor_toolbar},
      {"LocateOnSelect", prefs.locate_on_select ? "on" : "off"},
      {"AssetFams", AssetFams()},
  };
}

// Uses a subset of the main page's keys with the same sources, so a block shared by both pages can
// read them under one name. It calls no hook.
base::Json SettingsPageData(const FrontState& st, const controller::PagePrefs& prefs,
                            const std::string& locale) {
  return base::Json{{"Locale", locale},
                    {"Version", st.opts.version},
                    {"Desktop", !st.opts.desktop_os.empty()},
                    {"Theme", prefs.theme},
                    {"Font", prefs.font},
                    {"FontScale", prefs.font_scale}};
}

http::HandlerFunc MainPage(const FrontState* st) {
  return [st](http::Ctx& c) {
    // The page embeds state of the moment, such as the vault token and the seeds; a stored copy
    // could show them after they changed.
    c.res.headers.Set("Cache-Control", "no-store");
    auto prefs = st->opts.hooks.load_ui_prefs();
    std::string locale = PageLocale(c.req, *st, prefs);
    RenderPage(c, st, "index.html", MainPageData(*st, c, prefs, locale));
  };
}

http::HandlerFunc SettingsPage(const FrontState* st) {
  return [st](http::Ctx& c) {
    // Loaded per request, not when the handler is built, so the page follows preferences saved
    // since start-up.
    auto prefs = st->opts.hooks.load_ui_prefs();
    std::string locale = PageLocale(c.req, *st, prefs);
    RenderPage(c, st, "settings.html", SettingsPageData(*st, prefs, locale));
  };
}

}  // namespace tolv::router
