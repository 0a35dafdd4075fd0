// What the front door needs of other subsystems, as callbacks. Every member left empty gets
// the program's own implementation (FillDefaults); tests put fakes in their place.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/embedded_fs.h"
#include "base/error.h"
#include "base/json_fwd.h"
#include "base/scoped_release.h"
#include "http/http.h"

namespace tolv::controller {

// The parts of the global UI preferences that pages read.
struct PagePrefs {
  std::string locale;  // "" when none is saved
  std::map<std::string, std::string> keymap;
  std::string theme;
  std::string font;
  double font_scale = 1.0;
  std::string toc;
  bool locate_on_select = false;
  std::string editor_toolbar;
};

struct SampleVaultLaid {
  std::string path;
  bool laid_down = false;  // true when the folder was created by this call
};

struct FrontHooks {
  // The open vault's root ("" for none), closing first an open vault whose folder left its
  // path. Default: service::CurrentVaultRoot.
  std::function<std::string()> current_vault;
  // Display name of the vault at `root` ("" for "").
  std::function<std::string(const std::string& root)> vault_display_name;
  // Display name in `locale` (sample vaults get their localized names).
  std::function<std::string(const std::string& root, const std::string& locale)>
      vault_localized_display_name;
  // "zh-CN" or "en-US" when `root` is a sample-vault folder, else "".
  std::function<std::string(const std::string& root)> sample_vault_locale;
  // The editor instance of the vault ("" for "").
  std::function<std::string(const std::string& root)> vault_editor_instance;
  // Takes the read side of the vault's editor lock when `instance` is the vault's current
  // editor instance and returns its release; nullopt otherwise (an empty root never
  // succeeds).
  std::function<std::optional<base::ScopedRelease>(const std::string& root,
                                                   const std::string& instance)>
      enter_vault_editor_request;
  // Makes sure the attachment at the absolute path is present locally (fetches a cloud-only
  // file). Default: Ok (no cloud sync in this build yet).
  std::function<Status(const Context& ctx, const std::string& abs_path)> ensure_attachment;
  // The English of a Chinese error text.
  std::function<std::string(const std::string& text)> translate_to_english;
  // The global UI preferences (read from UIConfigPath()).
  std::function<PagePrefs()> load_ui_prefs;
  // The system locale.
  std::function<std::string()> system_locale;
  // Seeds of the main page: the vault list table and the cloud account overview (null for
  // none). Defaults: VaultListSeed (setup_vaults.h) and null.
  std::function<base::Json()> vault_list_seed;
  std::function<base::Json()> account_overview_seed;

  // Lays down the sample vault of `locale` from `tree` (null when the build has none) when
  // its folder is missing.
  std::function<Result<SampleVaultLaid>(const std::string& locale, const base::EmbeddedTree* tree)>
      ensure_sample_vault;
  // Stores a vault's display name; `is_alias_conflict` tells the ignorable failure.
  std::function<Status(const std::string& path, const std::string& name)> set_vault_name;
  std::function<bool(const Error&)> is_alias_conflict;
  // Answers 409 for a vault-nesting conflict held in `err` and returns true; else false.
  std::function<bool(http::Ctx& c, const Error& err)> reply_nesting_conflict;
  // Opens or switches to the vault at `path` and answers as POST /api/setup/open does.
  // Default: OpenVaultAt (setup_vaults.h).
  std::function<void(http::Ctx& c, const std::string& path, std::optional<bool> created)>
      open_vault_at;

  // Fills every empty member with its default. The defaults of open_vault_at,
  // reply_nesting_conflict and vault_list_seed call back into this table: fill it where it
  // stays, not in a copy that is moved away afterwards.
  void FillDefaults();
};

// Fills open_vault_at, reply_nesting_conflict and vault_list_seed when empty, with the setup
// handlers' implementations bound to `hooks` (defined with them in setup_vaults.cpp).
void FillSetupVaultHooks(FrontHooks& hooks);

// "en-US" when the lower-cased tag (with '_' as '-') begins with "en", else "zh-CN".
std::string NormalizeLocale(std::string_view tag);
// The request's locale by localize::RequestLocale: saved preference, else a non-blank
// Accept-Language, else the system locale (of the hooks).
std::string RequestLocale(const http::Request& req, const FrontHooks& hooks);

}  // namespace tolv::controller
