// Binds the front door's hooks to the program's own subsystems.
#include <memory>

#include "cmd/startup.h"
#include "common/editor_instance.h"
#include "common/locale.h"
#include "common/recent_vaults.h"
#include "common/sample_vault.h"
#include "common/vault_paths.h"
#include "localize/translate.h"
#include "localize/vault_names.h"
#include "models/ui_config.h"
#include "service/sync_side.h"

namespace tolv::cmd {

// Fills the table with lambdas that capture nothing, so the hooks stay valid after this call
// returns. Several of them answer an empty root themselves, with an empty string or an empty
// function, and do not pass it to the vault code.
controller::FrontHooks FrontHooksForProgram() {
  controller::FrontHooks h;
  h.vault_display_name = [](const std::string& root) {
    return root.empty() ? std::string() : VaultDisplayName(root);
  };
  h.vault_localized_display_name = [](const std::string& root, const std::string& locale) {
    return root.empty() ? std::string() : VaultLocalizedDisplayName(root, locale);
  };
  h.sample_vault_locale = [](const std::string& root) { return SampleVaultLocale(root); };
  h.vault_editor_instance = [](const std::string& root) {
    return root.empty() ? std::string() : VaultEditorInstance(root);
  };
  // An empty function means that no request was entered, either for lack of a root or because
  // EnterVaultEditorRequest gave nothing. Test the result before calling it, since calling an
  // empty std::function throws.
  h.enter_vault_editor_request = [](const std::string& root,
                                    const std::string& instance) -> std::function<void()> {
    if (root.empty()) return {};
    auto held = EnterVaultEditorRequest(root, instance);
    if (!held) return {};
    // A std::function must be copyable, so the release object lives behind a shared pointer;
    // copies of the returned function all refer to the same one.
    auto release = std::make_shared<ScopedRelease>(std::move(*held));
    return [release] { (*release)(); };
  };
  h.ensure_attachment = [](const Context& ctx, const std::string& abs_path) -> Status {
    // Only success or failure is passed on; the fetched value is dropped.
    auto fetched = service::Sync()->EnsureDocumentContext(ctx, abs_path);
    if (!fetched) return Fail(fetched.error());
    return Ok();
  };
  h.translate_to_english = [](const std::string& text) {
    return localize::TranslateMessage(kLocaleEn, text);
  };
  h.load_ui_prefs = [] {
    UIConfig ui = LoadUIConfig(UIConfigPath());
    controller::PagePrefs p;
    p.locale = ui.Locale;
    p.keymap = ui.Keymap;
    p.theme = ui.Appearance.theme;
    p.font = ui.Appearance.font;
    // A scale of zero or less becomes 1.0, while 1.25, for example, is kept.
    p.font_scale = ui.Appearance.font_scale > 0 ? ui.Appearance.font_scale : 1.0;
    p.toc = ui.Appearance.toc;
    p.locate_on_select = ui.Appearance.locate_on_select;
    p.editor_toolbar = ui.Appearance.editor_toolbar;
    return p;
  };
  h.system_locale = [] { return SystemLocale(); };
  h.ensure_sample_vault = [](const std::string& locale,
                             const EmbeddedTree* tree) -> Result<controller::SampleVaultLaid> {
    SampleVaultResult r = EnsureSampleVaultForLocale(locale, tree);
    // On failure only the error is handed on, without `root` or `created`.
    if (!r.ok()) return Fail(r.err);
    return controller::SampleVaultLaid{r.root, r.created};
  };
  h.set_vault_name = [](const std::string& path, const std::string& name) {
    return SetVaultName(path, name);
  };
  h.is_alias_conflict = [](const Error& err) { return Is(err, kErrVaultAliasConflict); };
  return h;
}

}  // namespace tolv::cmd
