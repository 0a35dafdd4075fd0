/*
 * Answers the setup routes: reports whether a vault is open, opens and switches vaults, and lists,
 * renames and forgets recent ones. The POST handlers decode their body through one helper, call
 * the service or vault layer and turn its Status into a reply, testing for a nesting conflict
 * before the general failure. OpenVault goes through the open_vault_at hook, which
 * FillSetupVaultHooks points at OpenVaultAt when the slot is empty. The returned handlers hold a
 * bare pointer to the FrontHooks, which must outlive them.
 */
#include "controller/setup_vaults.h"

#include <unistd.h>

#include <map>

#include "base/json_util.h"
#include "base/path_util.h"
#include "base/scoped_release.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "controller/api.h"
#include "controller/shell_hooks.h"
#include "localize/localize.h"
#include "logging/log.h"
#include "models/ui_config.h"
#include "service/cloud_scheduler.h"
#include "service/lifecycle_ports.h"
#include "service/sync_settings.h"
#include "service/vault_delete.h"
#include "service/vault_lifecycle.h"
#include "vault/recent_vaults.h"
#include "vault/sample_vault.h"
#include "vault/vault_lock.h"
#include "vault/vault_names.h"

namespace tolv::controller {
namespace {

constexpr std::string_view kProductionEnvironment = "production";
// Counted in code points, not bytes, so sixty Chinese characters of three bytes each still fit.
constexpr size_t kMaxVaultNameChars = 60;

// Replies built per request list their keys in ascending byte order; a std::map gives that.
base::Json Sorted(const std::map<std::string, base::Json>& members) {
  base::Json out = base::Json::object();
  for (const auto& [k, v] : members) out[k] = v;
  return out;
}

// One code point of `s` at `i`; advances `i`. -1 for a byte that does not start a valid
// sequence (then `i` moves by one byte).
int32_t NextCodePoint(std::string_view s, size_t& i) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and the
  // comparisons and shifts below would go wrong.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  // The lead byte gives the length: 0xE4 >> 4 is 0xE, so three bytes. A continuation byte such as
  // 0x85 matches no pattern and gives 0.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return -1;
  }
  // The mask strips the length bits. For three bytes it is 0x7F >> 3 = 0x0F, so E3 80 80 starts as
  // 3 and the loop builds 0x3000.
  int32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      // Skipping one byte, not the expected length, lets a valid character right after a broken
      // sequence still be read.
      ++i;
      return -1;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Smallest code point allowed for each length, which refuses overlong forms: C0 80 decodes to 0,
  // below the 0x80 needed for two bytes.
  static constexpr int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return cp;
}

// The -1 of an invalid byte matches nothing here, so such a byte counts as text and stops the
// trimming.
bool IsBlank(int32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// `s` without leading and trailing blanks (Unicode white space included, so a full-width blank
// typed by a Chinese user trims too).
std::string_view TrimBlank(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!IsBlank(NextCodePoint(s, next))) break;
    start = next;
  }
  // Scans forward because UTF-8 is decoded from lead bytes; `end` stays behind the last non-blank
  // seen. For "a b " it goes to 1, then 3, and the final blank is cut. Input of blanks alone
  // leaves start == end, an empty view. The result points into `s` and must not outlive it.
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    int32_t cp = NextCodePoint(s, i);
    if (!IsBlank(cp)) end = i;
  }
  return s.substr(start, end - start);
}

// `path` made absolute against the working directory and cleaned; nullopt when that cannot be
// done (a NUL byte, or no readable working directory).
std::optional<std::string> MakeAbsolute(std::string_view path) {
  // System calls that take a C string would stop at the NUL and act on a shorter path than the one
  // given.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (base::IsAbsPath(path)) return base::CleanPath(path);
  char buf[4096];
  // Also fails when the working directory does not fit the buffer.
  if (!::getcwd(buf, sizeof buf)) return std::nullopt;
  return base::JoinPath(buf, path);
}

// The path of a {"path": text} body trimmed, or the 400 reply given.
std::optional<std::string> DecodePathBody(http::Ctx& c, const FrontHooks& hooks,
                                          std::string* name = nullptr) {
  std::string path;
  // When a name is asked for, a wrongly typed one fails the whole body and gets the path message
  // below; without it, a "name" key is ignored.
  bool ok = name ? DecodeBody(c.req, {{"path", &path}, {"name", name}})
                 : DecodeBody(c.req, {{"path", &path}});
  // This view points into `path`, which must stay unchanged until MakeAbsolute has built its own
  // string.
  std::string_view trimmed = TrimBlank(path);
  if (!ok || trimmed.empty()) {
    ReplyError(c, hooks, 400, "api.error.provide_a_vault_path_7a746c");
    return std::nullopt;
  }
  auto abs = MakeAbsolute(trimmed);
  if (!abs) ReplyError(c, hooks, 400, "api.error.invalid_path_226a29");
  return abs;
}

std::string Locale(const http::Request& req, const FrontHooks& hooks) {
  return ReplyLocale(req, hooks);
}

// The sync client of the configured endpoint, or null when none can be made (always so in a
// build without a sync client).
std::shared_ptr<service::SyncClient> NewSyncClient() {
  auto client =
      service::Cloud()->new_client(service::SyncEndpoint(), std::string(kProductionEnvironment));
  // The error is dropped here, so callers cannot tell a failed creation from a build without sync.
  return client ? *client : nullptr;
}

// Re-attaches the open vault's local copy to its sync session; Ok without a sync client.
Status ReopenLocalForSync(const Context& ctx, const std::string& path) {
  auto client = NewSyncClient();
  if (!client) return Ok();
  // The prepared step may be empty, which counts as success; otherwise it runs under the caller's
  // context.
  auto step = TOLV_TRY(client->PrepareLocalOpen(path));
  return step ? step(ctx) : Ok();
}

// Detaches the folder from sync (nothing to detach without a sync client), queues its web-view
// cache clean-up and drops it from the recent list, keeping its alias in the folder.
Status ForgetLocal(const std::string& path) {
  if (service::SyncConfigured())
    TOLV_TRY(service::Cloud()->new_client(service::SyncEndpoint(), service::SyncEnvironment()));
  auto ports = service::Ports().Get();
  TOLV_CHECK(ports->queue_webview_cache_cleanup(path));
  return ports->forget_vault(path);
}

bool OpenVaultInNewWindow(const ShellHooks& shell) {
  // Without a launch hook the answer is false before the preferences are read or locked.
  if (!shell.launch_vault_instance) return false;
  models::UIConfigLock().RLock();
  // Releases the read lock on every way out, after the preference has been read.
  base::ScopedRelease unlock([] { models::UIConfigLock().RUnlock(); });
  return models::LoadUIConfig(base::UIConfigPath()).desktop.open_vault_in_new_window;
}

// `name` is written even when empty, while an empty sample_locale or alias leaves its key out.
base::Json DisplayEntryJson(const vault::VaultDisplayEntry& e) {
  base::Json j{{"path", e.path}, {"name", e.name}};
  if (!e.sample_locale.empty()) j["sample_locale"] = e.sample_locale;
  if (!e.alias.empty()) j["alias"] = e.alias;
  return j;
}

// A sample's cached row keeps no name while the user gave it none of their own, so each reader
// shows the sample's name in its own locale.
bool SampleKeepsDefaultName(const vault::RecentVault& v) {
  // The two literals must stay equal to the names OpenSampleVault sets, or an untouched sample
  // would count as renamed by the user.
  return v.name.empty() || v.name == base::BaseName(v.path) || v.name == "示例仓库" ||
         v.name == "Sample Vault";
}

}  // namespace

base::Json NestingConflictBody(const http::Request& req, const FrontHooks& hooks,
                               const vault::VaultNestingConflict& conflict) {
  // Any kind other than these two gets the descendants text.
  std::string key = conflict.kind == "ancestor" || conflict.kind == "legacy"
                        ? conflict.MessageKey()
                        : "vault.nesting.descendants";
  return base::Json{{"code", "vault_nesting_conflict"},
                    {"error", localize::Message(Locale(req, hooks), key)},
                    {"kind", conflict.kind},
                    {"path", conflict.path},
                    {"vaults", conflict.vaults}};
}

bool ReplyNestingConflict(http::Ctx& c, const FrontHooks& hooks, const Error& err) {
  const vault::VaultNestingConflict* conflict = vault::AsVaultNestingConflict(err);
  if (!conflict) return false;
  c.JsonReply(409, NestingConflictBody(c.req, hooks, *conflict));
  return true;
}

bool OpenVaultInNewWindow() { return OpenVaultInNewWindow(*Shell().Get()); }

std::string SetupVaultDisplayName(const http::Request& req, const FrontHooks& hooks,
                                  const std::string& path) {
  if (path.empty()) return "";
  return hooks.vault_localized_display_name(path, Locale(req, hooks));
}

void OpenVaultAt(http::Ctx& c, const FrontHooks& hooks, const std::string& path,
                 std::optional<bool> created) {
  // Takes the map by value so that it can add `created`. Error replies do not pass through here
  // and so never carry that key.
  auto ok = [&](std::map<std::string, base::Json> members) {
    if (created) members["created"] = *created;
    c.JsonReply(200, Sorted(members));
  };
  auto ports = service::Ports().Get();
  // Holding the pointer keeps this table alive for the whole call, even if another one is
  // installed meanwhile.
  std::shared_ptr<const ShellHooks> shell = Shell().Get();

  std::string current = hooks.current_vault();
  // With nothing open, neither the lock probe nor the new-window preference is consulted; the open
  // itself reports nesting and lock conflicts through its error.
  if (current.empty()) {
    Status st = service::OpenVaultAt(path);
    if (st) return ok({{"vault", path}, {"opened", true}});
    const Error& err = st.error();
    if (ReplyNestingConflict(c, hooks, err)) return;
    if (Is(err, vault::kErrVaultAlreadyOpen))
      return ReplyError(c, hooks, 409, "api.error.this_vault_is_open_in_another_process_bca47e");
    // Reached when another request opened a vault after current_vault() had answered empty.
    if (Is(err, service::kErrAnotherVaultOpen))
      return ReplyError(c, hooks, 409,
                        "api.error.the_other_request_has_just_opened_another_databa_a77c56");
    return ReplyError(c, hooks, 500, "api.error.could_not_initialize_the_vault_5e25d3", err);
  }

  // Checked before anything is focused, launched or flushed, so a refused location has no effect
  // on the open vault.
  if (Status st = ports->validate_vault_location(path); !st) {
    if (ReplyNestingConflict(c, hooks, st.error())) return;
    return ReplyErrorText(c, 400, st.error().message());
  }

  // A plain string comparison, which is why `path` must be cleaned: "/v/a/" would not match
  // "/v/a".
  if (path == current) {
    // The vault stays open as it is; just its sync session is attached again, and the use is
    // recorded once that has worked.
    if (Status st = ReopenLocalForSync(c.req.ctx, path); !st)
      return ReplyErrorText(c, 409, st.error().message());
    ports->record_vault_use(path);
    return ok({{"opened", false}, {"message", "这就是当前打开的仓库"}});
  }

  if (ports->vault_locked(path)) {
    // A missing hook and a failed focus end alike in the 409 below. The use is recorded here
    // because this process opens nothing.
    if (shell->focus_vault_window && shell->focus_vault_window(path)) {
      ports->record_vault_use(path);
      return ok({{"opened", true}, {"message", "已切换到该仓库的窗口"}});
    }
    return ReplyError(c, hooks, 409,
                      "api.error.the_database_has_been_opened_in_other_windows_pr_3b1745");
  }

  // The current vault stays open in this window. A failed launch is reported and does not fall
  // back to switching.
  if (OpenVaultInNewWindow(*shell)) {
    if (Status st = shell->launch_vault_instance(path); !st)
      return ReplyError(c, hooks, 500, "api.error.failed_to_open_new_window_ec5e13", st.error());
    return ok({{"opened", true}});
  }

  // Must run before the switch, while the old vault is still the open one. It has therefore run
  // even when the switch fails.
  if (shell->flush_window_state) shell->flush_window_state();
  if (Status st = service::SwitchVault(path); !st) {
    const Error& err = st.error();
    if (ReplyNestingConflict(c, hooks, err)) return;
    if (Is(err, vault::kErrVaultAlreadyOpen))
      return ReplyError(c, hooks, 409,
                        "api.error.the_database_has_been_opened_in_other_processes_d0cb25");
    return ReplyError(c, hooks, 500, "api.error.could_not_open_the_vault_100fbb", err);
  }
  // Read anew: the slot may have been installed while the switch ran.
  if (auto refresh = Shell()->refresh_vault_identity) refresh();
  ok({{"opened", true}, {"switched", true}, {"vault", path}});
}

std::string SanitizeVaultName(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    size_t from = i;
    int32_t cp = NextCodePoint(name, i);
    // Drops invalid bytes (-1) together with control characters.
    if (cp < 0 || cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) continue;
    // Copies the source bytes as they are, so nothing has to be encoded again.
    kept.append(name.substr(from, i - from));
  }
  // Trimming after the removal also catches blanks that a control character had shielded: "\x01
  // Work" becomes " Work", then "Work".
  std::string out(TrimBlank(kept));
  size_t count = 0;
  for (size_t i = 0; i < out.size(); ++count) {
    // Here `i` is the start of the 61st code point; a name of exactly 60 leaves the loop first.
    // The cut can expose a blank, hence the second trim: 59 letters, a blank and one more letter
    // give 59 letters.
    if (count == kMaxVaultNameChars) return std::string(TrimBlank(out.substr(0, i)));
    NextCodePoint(out, i);
  }
  return out;
}

base::Json VaultListSeed(const FrontHooks& hooks) {
  base::Json seed = base::Json::object();
  seed["current"] = hooks.current_vault();
  if (NewSyncClient()) {
    // A client exists but no signed-in session has cached summaries yet.
    seed["summaries"] = base::Json::array();
  }
  // The recent list is loaded just to see whether it can be read; the rows come from the cache
  // that GetRecentVaults saves. An empty array thus means no vaults, and null an unreadable list.
  if (vault::RecentVaults()) {
    base::Json rows = base::Json::array();
    for (const auto& e : vault::CachedVaultDisplayList()) rows.push_back(DisplayEntryJson(e));
    seed["vaults"] = std::move(rows);
  } else {
    seed["vaults"] = nullptr;
  }
  return seed;
}

http::HandlerFunc GetSetupStatus(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    // Read once, so that the fields derived from it describe the same vault even if a switch
    // happens meanwhile.
    std::string root = hooks->current_vault();
    std::string sample_locale = root.empty() ? "" : hooks->sample_vault_locale(root);
    base::Json nesting = nullptr;
    // A conflict recorded at start-up is reported just while no vault is open.
    if (root.empty()) {
      if (auto conflict = vault::StartupNestingConflict())
        nesting = NestingConflictBody(c.req, *hooks, *conflict);
    }
    c.JsonReply(200, base::Json{{"blocked_vault", vault::BlockedVault()},
                                {"configured", !root.empty()},
                                {"nesting_conflict", std::move(nesting)},
                                {"sample", !sample_locale.empty()},
                                {"sample_locale", sample_locale},
                                {"vault", root},
                                {"vault_name", SetupVaultDisplayName(c.req, *hooks, root)}});
  };
}

http::HandlerFunc SetupVault(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    // Tested before the body is decoded, so with a vault open even a malformed body gets this 409.
    if (!hooks->current_vault().empty())
      return ReplyError(c, *hooks, 409,
                        "api.error.repository_configured_switch_the_warehouse_open_e7101a");
    auto path = DecodePathBody(c, *hooks);
    if (!path) return;
    // Calls the service function, not the OpenVaultAt of this file: this route never switches
    // vaults or launches a window.
    Status st = service::OpenVaultAt(*path);
    if (st) return c.JsonReply(200, base::Json{{"vault", *path}});
    const Error& err = st.error();
    if (ReplyNestingConflict(c, *hooks, err)) return;
    if (Is(err, vault::kErrVaultAlreadyOpen))
      return ReplyError(c, *hooks, 409, "api.error.this_vault_is_open_in_another_process_bca47e");
    // A request that loses a race gets the same answer as one that came after the vault was
    // opened.
    if (Is(err, service::kErrAnotherVaultOpen))
      return ReplyError(c, *hooks, 409,
                        "api.error.repository_configured_switch_the_warehouse_open_e7101a");
    ReplyError(c, *hooks, 500, "api.error.could_not_initialize_the_vault_5e25d3", err);
  };
}

http::HandlerFunc OpenVault(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    auto path = DecodePathBody(c, *hooks);
    if (!path) return;
    // nullopt keeps `created` out of the reply, since this route does not know whether the folder
    // is new.
    hooks->open_vault_at(c, *path, std::nullopt);
  };
}

http::HandlerFunc GetRecentVaults(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    auto list = vault::RecentVaults();
    if (!list) return ReplyError(c, *hooks, 500, "api.error.could_not_load_recent_vaults_d4927d");
    base::Json views = base::Json::array();
    std::vector<vault::VaultDisplayEntry> cache;
    cache.reserve(list->size());
    // Each vault yields two rows: one for this reply, in the requester's locale, and one for the
    // display cache that VaultListSeed serves later.
    for (const vault::RecentVault& v : *list) {
      std::string name = SetupVaultDisplayName(c.req, *hooks, v.path);
      std::string sample_locale = hooks->sample_vault_locale(v.path);
      base::Json view{{"path", v.path}, {"last_opened", v.last_opened}};
      if (!name.empty()) view["name"] = name;
      if (!sample_locale.empty()) view["sample_locale"] = sample_locale;
      views.push_back(std::move(view));
      bool unnamed_sample = !sample_locale.empty() && SampleKeepsDefaultName(v);
      // The last field is the stored name, kept as the alias even where the shown name is blanked.
      cache.push_back({v.path, unnamed_sample ? "" : name, sample_locale, v.name});
    }
    // The reply does not depend on the cache, so a failed save is logged and the list still goes
    // out.
    if (Status st = vault::SaveVaultDisplayList(cache); !st)
      LOG_WARN("[vault] local display cache persistence failed (entries={}): {}", cache.size(),
               base::QuoteText(st.error().message()));
    c.JsonReply(200, base::Json{{"vaults", std::move(views)}});
  };
}

http::HandlerFunc ForgetRecentVault(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string path(TrimBlank(c.req.QueryValue("path")));
    if (path.empty()) return ReplyError(c, *hooks, 400, "api.error.missing_path_parameter_2d3932");
    // An exact match: any other text, "TRUE" included, forgets the vault and keeps its folder.
    bool delete_data = c.req.QueryValue("delete_data") == "true";
    bool closed_current = false;
    Status st = Ok();
    if (delete_data) {
      service::LocalVaultDeletion del = service::DeleteLocalVault(c.req.ctx, path);
      // Taken before the status is looked at, so the warning below can tell that the open vault
      // was closed although the removal failed.
      closed_current = del.closed_current;
      st = del.status;
    } else {
      st = ForgetLocal(path);
    }
    if (!st) {
      if (ReplyNestingConflict(c, *hooks, st.error())) return;
      LOG_WARN("[vault] removal failed (delete_data={}, closed_current={}): {}", delete_data,
               closed_current, base::QuoteText(st.error().message()));
      // The cause goes to the log alone; the client gets the general text.
      return ReplyError(c, *hooks, 500, "api.error.could_not_remove_f1e2ee");
    }
    c.JsonReply(200, base::Json{{"closed_current", closed_current}, {"message", "已移除"}});
  };
}

http::HandlerFunc RenameVaultAlias(const FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    std::string raw_name;
    auto path = DecodePathBody(c, *hooks, &raw_name);
    if (!path) return;
    // A name that comes out empty is no error: it clears the alias.
    std::string name = SanitizeVaultName(raw_name);
    Status st = vault::SetVaultName(*path, name, Locale(c.req, *hooks));
    // Answers with the name now shown, not the one sent; after clearing, that is the vault's
    // default name.
    if (st)
      return c.JsonReply(200, base::Json{{"name", SetupVaultDisplayName(c.req, *hooks, *path)}});
    const Error& err = st.error();
    if (Is(err, vault::kErrVaultAliasConflict)) {
      LOG_WARN("[vault] local alias rejected (reason=duplicate)");
      return c.JsonReply(
          409,
          base::Json{{"code", "vault_alias_conflict"},
                     {"error", localize::Message(Locale(c.req, *hooks), "vault.aliasConflict")}});
    }
    if (ReplyNestingConflict(c, *hooks, err)) return;
    ReplyError(c, *hooks, 500, "vault.aliasSaveFailed");
  };
}

void FillSetupVaultHooks(FrontHooks& hooks) {
  // The closures keep the address of this very object, so `hooks` must not be moved or destroyed
  // while they are in use. Slots already set are left alone, which lets a caller put its own
  // function in first.
  const FrontHooks* self = &hooks;
  if (!hooks.reply_nesting_conflict)
    hooks.reply_nesting_conflict = [self](http::Ctx& c, const Error& err) {
      return ReplyNestingConflict(c, *self, err);
    };
  if (!hooks.open_vault_at)
    hooks.open_vault_at = [self](http::Ctx& c, const std::string& path,
                                 std::optional<bool> created) {
      OpenVaultAt(c, *self, path, created);
    };
  if (!hooks.vault_list_seed) hooks.vault_list_seed = [self] { return VaultListSeed(*self); };
}

}  // namespace tolv::controller
