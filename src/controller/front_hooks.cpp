/*
 * Gives the front door's callback table its working defaults and settles the locale of a request.
 * FillDefaults tests one member at a time, so a caller can set a few callbacks first and have the
 * rest filled around them. RequestLocale reads its preferences through the same table, so a
 * replaced load_ui_prefs or system_locale also changes the language of replies.
 */
#include "controller/front_hooks.h"

#include "base/json_util.h"
#include "base/user_dirs.h"
#include "coordination/editor_instance.h"
#include "localize/locale.h"
#include "localize/localize.h"
#include "localize/translate.h"
#include "models/ui_config.h"
#include "service/vault_lifecycle.h"
#include "vault/recent_vaults.h"
#include "vault/sample_vault.h"
#include "vault/vault_names.h"
#include "vault/vault_paths.h"

namespace tolv::controller {
namespace {

// Goes back to LoadUIConfig on each call and keeps no copy here; the nested appearance settings
// come out flat beside locale and keymap.
PagePrefs ReadUIPrefs() {
  models::UIConfig cfg = models::LoadUIConfig(base::UIConfigPath());
  PagePrefs p;
  p.locale = cfg.locale;
  p.keymap = cfg.keymap;
  p.theme = cfg.appearance.theme;
  p.font = cfg.appearance.font;
  p.font_scale = cfg.appearance.font_scale;
  p.toc = cfg.appearance.toc;
  p.locate_on_select = cfg.appearance.locate_on_select;
  p.editor_toolbar = cfg.appearance.editor_toolbar;
  return p;
}

}  // namespace

// The qualifier is needed: a bare NormalizeLocale would find this function again and recurse
// without end.
std::string NormalizeLocale(std::string_view tag) { return localize::NormalizeLocale(tag); }

// Also works on a table whose load_ui_prefs is still empty, which counts as no saved locale. The
// system locale is passed on as a callback, not as a value read here.
std::string RequestLocale(const http::Request& req, const FrontHooks& hooks) {
  return localize::RequestLocale(
      {.saved_locale = hooks.load_ui_prefs ? hooks.load_ui_prefs().locale : "",
       .accept_language = req.headers.Get("Accept-Language")},
      hooks.system_locale);
}

// A second call changes nothing already set, since filled members fail their emptiness test.
void FrontHooks::FillDefaults() {
  if (!current_vault) current_vault = service::CurrentVaultRoot;
  if (!vault_display_name)
    vault_display_name = [](const std::string& r) { return vault::VaultDisplayName(r); };
  if (!vault_localized_display_name)
    vault_localized_display_name = [](const std::string& r, const std::string& locale) {
      return vault::VaultLocalizedDisplayName(r, locale);
    };
  if (!sample_vault_locale)
    sample_vault_locale = [](const std::string& r) { return vault::SampleVaultLocale(r); };
  if (!vault_editor_instance)
    vault_editor_instance = [](const std::string& r) {
      return coordination::VaultEditorInstance(r);
    };
  if (!enter_vault_editor_request)
    enter_vault_editor_request = [](const std::string& root, const std::string& instance) {
      return coordination::EnterVaultEditorRequest(root, instance);
    };
  if (!ensure_attachment)
    ensure_attachment = [](const Context&, const std::string&) -> Status { return Ok(); };
  if (!translate_to_english)
    translate_to_english = [](const std::string& t) {
      return localize::TranslateMessage("en-US", t);
    };
  if (!load_ui_prefs) load_ui_prefs = ReadUIPrefs;
  if (!system_locale) system_locale = [] { return localize::SystemLocale(); };
  if (!account_overview_seed) account_overview_seed = [] { return base::Json(nullptr); };
  // Turns a result that carries its error in a field into a Result: on failure only the error goes
  // on, on success `created` becomes laid_down.
  if (!ensure_sample_vault)
    ensure_sample_vault = [](const std::string& locale,
                             const base::EmbeddedTree* tree) -> Result<SampleVaultLaid> {
      vault::SampleVaultResult r = vault::EnsureSampleVaultForLocale(locale, tree);
      if (!r.ok()) return Fail(r.err);
      return SampleVaultLaid{r.root, r.created};
    };
  if (!set_vault_name)
    set_vault_name = [](const std::string& p, const std::string& n) {
      return vault::SetVaultName(p, n);
    };
  if (!is_alias_conflict)
    is_alias_conflict = [](const Error& e) { return Is(e, vault::kErrVaultAliasConflict); };
  // Takes the table itself, not a copy, because the callbacks bound there refer back to it.
  FillSetupVaultHooks(*this);
}

}  // namespace tolv::controller
