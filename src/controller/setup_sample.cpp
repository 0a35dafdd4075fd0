/*
 * Builds two handlers: a fixed health reply, and a route that opens a sample vault. The sample
 * route checks the JSON body, may answer early with the sample already open, lays the vault down,
 * names it when needed and passes its path to the open_vault_at hook together with the request
 * context. The hooks pointer is kept as it is, so the hooks must outlive the handler.
 */
#include "controller/setup_sample.h"

#include "base/json_util.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "localize/catalog.h"
#include "logging/log.h"

namespace tolv::controller {

http::HandlerFunc Health(std::string version) {
  // The reply never changes: encode it once.
  return [body = base::DumpJsonCompact(base::Json{{"status", "ok"}, {"version", version}})](
             http::Ctx& c) {
    if (!c.req.raw_query.empty()) {
      std::string dbg = c.req.QueryValue("dbg");
      // A value is logged when it has at most 8192 bytes and starts with this exact tag; the reply
      // is the same either way.
      if (dbg.size() <= 8192 && dbg.starts_with("{\"tag\":\"frontdbg-vault\","))
        LOG_DEBUG("[frontdbg-vault] {}", base::QuoteText(dbg));
    }
    c.Text(200, body, "application/json; charset=utf-8");
  };
}

http::HandlerFunc OpenSampleVault(const FrontHooks* hooks,
                                  std::map<std::string, const base::EmbeddedTree*> samples) {
  return [hooks, samples = std::move(samples)](http::Ctx& c) {
    auto parsed = base::ParseJson(c.req.body.ReadAll());
    std::string locale;
    bool reuse = false;
    bool ok = parsed.has_value() && parsed->is_object();
    if (ok) {
      const base::Json& j = *parsed;
      if (j.contains("locale")) {
        if (j["locale"].is_string())
          locale = j["locale"].get<std::string>();
        else if (!j["locale"].is_null())
          ok = false;
      }
      if (j.contains("reuse_open_sample")) {
        if (j["reuse_open_sample"].is_boolean())
          reuse = j["reuse_open_sample"].get<bool>();
        else if (!j["reuse_open_sample"].is_null())
          ok = false;
      }
    }
    // A missing or null locale leaves the string empty, so it ends here as well.
    if (!ok || (locale != "zh-CN" && locale != "en-US")) {
      c.Error(400, "Unsupported locale");
      return;
    }
    std::string current = hooks->current_vault();
    // The locale of the open sample is not compared: an open en-US sample also answers a zh-CN
    // request.
    if (reuse && !current.empty() && !hooks->sample_vault_locale(current).empty()) {
      c.JsonReply(200, base::Json{{"vault", current}, {"opened", false}});
      return;
    }
    auto tree = samples.find(locale);
    auto laid = hooks->ensure_sample_vault(locale, tree == samples.end() ? nullptr : tree->second);
    if (!laid) {
      if (hooks->reply_nesting_conflict(c, laid.error())) return;
      c.Error(500, laid.error().message());
      return;
    }
    // A display name equal to the folder's base name counts as unset, so a sample that was already
    // there keeps a name of its own. An alias conflict does not stop the opening.
    if (laid->laid_down || hooks->vault_display_name(laid->path) == base::BaseName(laid->path)) {
      auto st = hooks->set_vault_name(laid->path, locale == "en-US" ? "Sample Vault" : "示例仓库");
      if (!st && !hooks->is_alias_conflict(st.error())) {
        c.Error(500, st.error().message());
        return;
      }
    }
    hooks->open_vault_at(c, laid->path, laid->laid_down);
  };
}

}  // namespace tolv::controller
