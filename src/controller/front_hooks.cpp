#include "controller/front_hooks.h"

#include <cctype>
#include <cstdlib>

#include "common/path_util.h"
#include "common/vault_paths.h"

namespace tolv::controller {
namespace {

std::string EnvLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string_view s(v);
    if (s == "C" || s == "POSIX" || s.starts_with("C.")) continue;
    return NormalizeLocale(s);
  }
  return "zh-CN";
}

PagePrefs ReadUIPrefs() {
  PagePrefs p;
  try {
    YAML::Node root = YAML::LoadFile(UIConfigPath());
    if (!root.IsMap()) return p;
    if (auto v = root["locale"]; v && v.IsScalar()) p.locale = v.as<std::string>();
    if (auto km = root["keymap"]; km && km.IsMap())
      for (auto it : km)
        if (it.second.IsScalar()) p.keymap[it.first.as<std::string>()] = it.second.as<std::string>();
    if (auto a = root["appearance"]; a && a.IsMap()) {
      if (auto v = a["theme"]; v && v.IsScalar()) p.theme = v.as<std::string>();
      if (auto v = a["font"]; v && v.IsScalar()) p.font = v.as<std::string>();
      if (auto v = a["font_scale"]; v && v.IsScalar()) p.font_scale = v.as<double>(1.0);
      if (auto v = a["toc"]; v && v.IsScalar()) p.toc = v.as<std::string>();
      if (auto v = a["locate_on_select"]; v && v.IsScalar()) p.locate_on_select = v.as<bool>(false);
      if (auto v = a["editor_toolbar"]; v && v.IsScalar()) p.editor_toolbar = v.as<std::string>();
    }
  } catch (const std::exception&) {
    // Missing or unreadable preferences mean defaults.
  }
  return p;
}

}  // namespace

std::string NormalizeLocale(std::string_view tag) {
  std::string t;
  for (char c : tag) t += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.starts_with("en") ? "en-US" : "zh-CN";
}

std::string RequestLocale(const http::Request& req, const FrontHooks& hooks) {
  std::string saved = hooks.load_ui_prefs ? hooks.load_ui_prefs().locale : "";
  if (!saved.empty()) return NormalizeLocale(saved);
  if (req.headers.Has("Accept-Language")) return NormalizeLocale(req.headers.Get("Accept-Language"));
  return hooks.system_locale ? hooks.system_locale() : EnvLocale();
}

void FrontHooks::FillDefaults() {
  if (!vault_display_name)
    vault_display_name = [](const std::string& root) {
      return root.empty() ? std::string() : BaseName(root);
    };
  if (!vault_localized_display_name)
    vault_localized_display_name = [name = vault_display_name](const std::string& root,
                                                                 const std::string&) {
      return name(root);
    };
  if (!sample_vault_locale) sample_vault_locale = [](const std::string&) { return std::string(); };
  if (!vault_editor_instance)
    vault_editor_instance = [](const std::string&) { return std::string(); };
  if (!enter_vault_editor_request)
    enter_vault_editor_request = [current = vault_editor_instance](const std::string& root,
                                                                    const std::string& instance) {
      std::function<void()> release;
      if (!root.empty() && !instance.empty() && current(root) == instance)
        release = [] {};
      return release;
    };
  if (!ensure_attachment)
    ensure_attachment = [](const Context&, const std::string&) -> Status { return Ok(); };
  if (!translate_to_english) translate_to_english = [](const std::string& t) { return t; };
  if (!load_ui_prefs) load_ui_prefs = ReadUIPrefs;
  if (!system_locale) system_locale = EnvLocale;
  if (!vault_list_seed)
    vault_list_seed = [] { return Json{{"vaults", Json::array()}, {"current", VaultRoot()}}; };
  if (!account_overview_seed) account_overview_seed = [] { return Json(nullptr); };
  if (!ensure_sample_vault)
    ensure_sample_vault = [](const std::string&, const EmbeddedTree*) -> Result<SampleVaultLaid> {
      return Fail(Error("no sample vault is bundled with this build"));
    };
  if (!set_vault_name)
    set_vault_name = [](const std::string&, const std::string&) -> Status { return Ok(); };
  if (!is_alias_conflict) is_alias_conflict = [](const Error&) { return false; };
  if (!reply_nesting_conflict) reply_nesting_conflict = [](http::Ctx&, const Error&) { return false; };
  if (!open_vault_at)
    open_vault_at = [](http::Ctx& c, const std::string&, std::optional<bool>) {
      c.Error(500, "opening a vault is not available in this build");
    };
}

}  // namespace tolv::controller
