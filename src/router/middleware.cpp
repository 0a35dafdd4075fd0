/*
 * Builds the handlers a request passes through: some refuse it early, some set headers, and others
 * call c.Next() and then work on the finished reply, as logging, error translation and gzip do. A
 * handler that returns without Next() or an abort leaves the rest of the chain to go on, so a bare
 * return means "no objection". The pointers passed in are captured as they are, so the engine,
 * hooks, tree and caches must outlive the handlers. Order matters: Recovery catches only what is
 * thrown inside its own Next(), and Errors must be done with a body before GzipMiddleware packs
 * it.
 */
#include "router/middleware.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <set>

#include "base/json_util.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "localize/catalog.h"
#include "localize/translate.h"
#include "logging/log.h"
#include "router/engine.h"
#include "router/static_files.h"
#include "vault/vault_paths.h"

namespace tolv::router {
namespace {

using http::IEquals;
using http::Lower;
using http::Trim;

using Clock = std::chrono::steady_clock;

bool IsDebug() { return logging::CurrentLevel() == logging::Level::kDebug; }

// Query names whose values are vault paths; the log shows their path keys instead.
const std::set<std::string>& PathParams() {
  static const std::set<std::string> kNames = {"path",    "from",   "to",   "dir",  "src", "dst",
                                               "dst_dir", "parent", "href", "name", "file"};
  return kNames;
}

// Request latency for the log: whole seconds past one minute.
std::string LatencyText(std::chrono::nanoseconds d) {
  // The rest below a second is cut off, not rounded: 75.9 s is handed on as 75 s, while 59.9 s
  // keeps its fraction.
  if (d > std::chrono::minutes(1)) d -= d % std::chrono::seconds(1);
  return base::ShortDuration(d);
}

std::string ClientIP(const std::string& addr) {
  if (addr.starts_with("[")) {
    size_t close = addr.find(']');
    return close == std::string::npos ? addr : addr.substr(1, close - 1);
  }
  size_t colon = addr.rfind(':');
  return colon == std::string::npos ? addr : addr.substr(0, colon);
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so the time of a reply
// does not tell how much of a guessed token was right. It compares one length for both sides,
// hence the size test first.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool IsHex16(std::string_view s) {
  if (s.size() != 16) return false;
  // The cast is needed because isxdigit is undefined for negative values, which a plain char above
  // 0x7f can be.
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// `host` is one of the loopback names followed by ":<port>" (any port while it is unknown).
bool LoopbackHost(std::string_view host, int port) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port);
  std::string_view want_port(digits, static_cast<size_t>(end - digits));
  // The colon must follow the name directly, so "localhost" without a port and
  // "localhost.example:80" both fail. With port 8080, "LOCALHOST:8080" passes and "localhost:80"
  // does not.
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host.size() <= name.size() || host[name.size()] != ':' ||
        !IEquals(host.substr(0, name.size()), name))
      continue;
    if (port == 0 || host.substr(name.size() + 1) == want_port) return true;
  }
  return false;
}

// Methods that FrontDoorGuard and VaultGuard exempt from their write checks. The comparison is
// exact, so an unknown or lower-case method counts as a write.
bool IsReadMethod(std::string_view m) { return m == "GET" || m == "HEAD" || m == "OPTIONS"; }

// The closing slash belongs to both prefixes: "/api/setup" is under the API but not under setup,
// and "/api" is under neither.
bool UnderApi(std::string_view p) { return p.starts_with("/api/"); }
bool UnderSetup(std::string_view p) { return p.starts_with("/api/setup/"); }

// The 409 reply shared by VaultEditorRequestGuard and VaultGuard. The message follows the
// request's language, so a client should test `code`, which stays the same in every language.
void VaultChanged(http::Ctx& c, const controller::FrontHooks* hooks) {
  std::string locale = controller::RequestLocale(c.req, *hooks);
  c.AbortWithJson(409, base::Json{{"error", localize::catalog::Value("api.vault.changed", locale)},
                                  {"code", "vault_changed"},
                                  {"vault", hooks->vault_display_name(vault::VaultRoot())}});
}

// A Referer value with its path and query redacted like a request target.
std::string RedactReferer(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return RedactTarget(url);
  size_t slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, slash)) + RedactTarget(url.substr(slash));
}

}  // namespace

std::string RedactTarget(std::string_view target) {
  size_t q = target.find('?');
  // Without a '?', q is npos and the whole target is the path.
  std::string path(target.substr(0, q));
  // Judged on the path as the server decodes it for routing, cleaned of "//" and dot segments,
  // so no spelling of an attachment name slips past in clear.
  std::string seen = base::CleanPath(http::PercentDecode(path, false));
  constexpr std::string_view kAttachments = "/attachments/";
  // "/attachments//a.png" is cleaned to "/attachments/a.png" and shown as "/attachments/" plus the
  // key of "personal/attachments/a.png". The size test leaves the bare prefix alone, as there is
  // no name to hide.
  if (seen.starts_with(kAttachments) && seen.size() > kAttachments.size())
    path = std::string(kAttachments) +
           base::PathKey("personal/attachments/" + seen.substr(kAttachments.size()));
  if (q == std::string_view::npos) return path;
  std::string_view raw = target.substr(q + 1);
  http::Query query = http::ParseQuery(raw);
  bool changed = false;
  if (auto it = query.find("token");
      it != query.end() && !it->second.empty() && !it->second.front().empty()) {
    // The whole list is replaced, so a repeated `token` shrinks to a single entry.
    it->second = {"***"};
    changed = true;
  }
  for (auto& [name, values] : query) {
    if (!PathParams().count(name)) continue;
    for (auto& v : values)
      if (!v.empty()) {
        v = base::PathKey(v);
        changed = true;
      }
  }
  // An untouched query is returned in its own spelling; only a changed one is rebuilt from the
  // parsed form, which may alter order and escapes.
  if (!changed) return path + "?" + std::string(raw);
  return path + "?" + http::EncodeQuery(query);
}

http::HandlerFunc RequestLog() {
  return [](http::Ctx& c) {
    // Tested before the chain runs, so that outside DEBUG a request pays for neither clocks nor
    // formatting.
    if (!IsDebug()) {
      c.Next();
      return;
    }
    // The system clock gives the time of day to print; the steady clock gives the duration, since
    // it does not jump when the system time is set.
    auto wall = std::chrono::system_clock::now();
    auto start = Clock::now();
    // If a later member throws through this call, no line is written. Failed requests are logged
    // here only when Recovery sits further in and has turned the exception into a status.
    c.Next();
    auto latency = Clock::now() - start;
    std::time_t t = std::chrono::system_clock::to_time_t(wall);
    struct tm tm{};
    // The _r form fills the caller's struct, so requests handled at the same time do not share a
    // buffer.
    localtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y/%m/%d - %H:%M:%S", &tm);
    LOG_DEBUG("[HTTP] {} | {:>3} | {:>13} | {:>15} | {:<7}  {}", when, c.res.status,
              LatencyText(latency), ClientIP(c.req.remote_addr), c.req.method,
              base::QuoteText(RedactTarget(c.req.target)));
  };
}

http::HandlerFunc Recovery() {
  return [](http::Ctx& c) {
    std::string what;
    try {
      c.Next();
      return;
    } catch (const std::exception& e) {
      // The text is copied here because the exception object may be gone once the catch block
      // ends.
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
    std::string headers;
    for (auto& [k, v] : c.req.headers.All()) {
      std::string lk = Lower(k);
      // Credentials never reach the log, and a referring page names its paths by key.
      bool secret = lk == "authorization" || lk == "cookie" || lk == "proxy-authorization";
      std::string shown = secret ? "*" : lk == "referer" ? RedactReferer(v) : v;
      headers += fmt::format(" {}={}", base::QuoteText(k), base::QuoteText(shown));
    }
    LOG_ERROR("[Recovery] panic recovered: method={} target={} headers:{} error={}",
              base::QuoteText(c.req.method), base::QuoteText(RedactTarget(c.req.target)), headers,
              base::QuoteText(what));
    // The exception left the chain half way; the abort marks it as ended, so that members not yet
    // run stay out of it.
    c.Abort();
    if (c.res.streaming) {
      c.res.close = true;  // the reply is under way: all we can do is end the connection
      return;
    }
    // Nothing has been sent yet, so the reply can still be replaced. The half-built body goes
    // together with the headers that describe it, while others, such as the security headers,
    // stay.
    c.res.status = 500;
    c.res.body.clear();
    c.res.headers.Del("Content-Type");
    c.res.headers.Del("Content-Disposition");
  };
}

http::HandlerFunc FrontDoorGuard(const Engine* engine) {
  return [engine](http::Ctx& c) {
    // A missing Host becomes an empty text, which matches no loopback name and is refused.
    const std::string* found = c.req.headers.Find("Host");
    std::string_view host = found ? std::string_view(*found) : std::string_view();
    if (!LoopbackHost(host, engine->port())) {
      c.AbortWithStatus(403);
      return;
    }
    if (IsReadMethod(c.req.method)) return;
    bool ok = true;
    if (const std::string* origin = c.req.headers.Find("Origin");
        origin && Lower(*origin) != "http://" + Lower(host))
      ok = false;
    // Browsers set this header themselves and page scripts cannot change it. It is a second test
    // beside Origin; when it is absent, Origin alone decides.
    if (Lower(c.req.headers.Get("Sec-Fetch-Site")) == "cross-site") ok = false;
    if (!ok) c.AbortWithStatus(403);
  };
}

http::HandlerFunc AccessTokenGate(std::string token) {
  return [token = std::move(token)](http::Ctx& c) {
    // The cookie is tried first. The query token is the way in for a first visit, which then
    // receives the cookie, so later requests need no token in their address.
    if (auto cookie = c.req.Cookie("tolv_token"); cookie && ConstantTimeEquals(*cookie, token)) {
      c.Next();
      return;
    }
    std::string q = c.req.QueryValue("token");
    if (!q.empty() && ConstantTimeEquals(q, token)) {
      // Added before Next(), because a streamed reply may have sent its headers by the time Next()
      // returns. HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps browsers
      // from sending it with requests that other sites start.
      c.res.headers.Add("Set-Cookie",
                        "tolv_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      c.Next();
      return;
    }
    c.AbortWithStatus(403);
  };
}

http::HandlerFunc TraceVaultSwitchRequest() {
  return [](http::Ctx& c) {
    if (!IsDebug()) return;
    std::string id = c.req.headers.Get("X-TOLV-Vault-Switch-Trace");
    // Accepting hex digits alone also keeps free text from the header out of the log, where the id
    // is written unquoted.
    if (!IsHex16(id)) return;
    const auto& m = c.req.method;
    const auto& p = c.req.path;
    bool traced = (m == "POST" && (p == "/api/setup/open" || p == "/api/setup/sample")) ||
                  (m == "GET" && p == "/api/dir");
    if (!traced) return;
    LOG_DEBUG("[vault-switch] received (id={}, method={}, path={})", id, m, p);
    auto start = Clock::now();
    // A "received" line without its "handled" line means that the request is still running or that
    // a later member threw.
    c.Next();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    LOG_DEBUG("[vault-switch] handled (id={}, method={}, path={}, status={}, elapsed_ms={})", id, m,
              p, c.res.status, ms);
  };
}

http::HandlerFunc VaultEditorRequestGuard(const controller::FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    const std::string* found = c.req.headers.Find("X-TOLV-Editor-Instance");
    if (!found || found->empty() || !UnderApi(c.req.path) || UnderSetup(c.req.path)) return;
    const std::string& instance = *found;
    // The hold must cover the rest of the chain, so this handler calls Next() itself: a plain
    // return would destroy `held` before the later members ran. An empty result means the hook
    // refused the request for this vault root, and the client gets the 409.
    std::optional<base::ScopedRelease> held =
        hooks->enter_vault_editor_request(vault::VaultRoot(), instance);
    if (!held) {
      VaultChanged(c, hooks);
      return;
    }
    c.Next();  // the hold is released when `held` goes, also when a later member throws
  };
}

http::HandlerFunc CorsMiddleware() {
  return [](http::Ctx& c) {
    c.res.headers.Set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    c.res.headers.Set("Access-Control-Allow-Headers", "Content-Type, Authorization, X-TOLV-Vault");
    // The origin is echoed only when it is the server's own. For others no allow header is set,
    // and the browser withholds the reply from the calling page.
    const std::string* origin = c.req.headers.Find("Origin");
    if (origin && !origin->empty() &&
        Lower(*origin) == "http://" + Lower(c.req.headers.Get("Host")))
      c.res.headers.Set("Access-Control-Allow-Origin", *origin);
    // Added whether or not the origin matched, since the reply differs by Origin and a cache must
    // not hand one origin's form to another.
    c.res.headers.Add("Vary", "Origin");
    // OPTIONS requests are answered here, so a preflight does not reach the members behind this
    // one.
    if (c.req.method == "OPTIONS") c.AbortWithStatus(204);
  };
}

http::HandlerFunc SecurityHeaders() {
  return [](http::Ctx& c) {
    // Set on the way in, so that streamed replies carry the policy too. Pages may load images from
    // any http or https host, but may connect only to their own origin or blob: and data: URLs,
    // and no site may put them in a frame.
    c.res.headers.Set(
        "Content-Security-Policy",
        "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' "
        "'unsafe-inline'; img-src 'self' data: blob: https: http:; font-src 'self' data:; "
        "media-src 'self' data: blob:; connect-src 'self' blob: data:; worker-src 'self' blob:; "
        "child-src 'self' blob:; object-src 'none'; base-uri 'self'; form-action 'self'; "
        "frame-ancestors 'none'");
    c.res.headers.Set("X-Content-Type-Options", "nosniff");
  };
}

bool StaticETagMatches(const std::vector<std::string>& if_none_match, std::string_view tag) {
  // The weak mark is taken off both sides, so W/"a" matches "a". For the header W/"x", "y" and the
  // tag "y", the first item differs and the second, trimmed of its space, matches.
  std::string_view bare = tag.starts_with("W/") ? tag.substr(2) : tag;
  for (auto& value : if_none_match) {
    std::string_view rest = value;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front())))
        item.remove_prefix(1);
      while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back())))
        item.remove_suffix(1);
      if (item == "*") return true;
      if (item.starts_with("W/")) item.remove_prefix(2);
      // Empty items, as between two commas, are passed over so that they cannot match an empty
      // tag.
      if (!item.empty() && item == bare) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

http::HandlerFunc StaticCacheRule(const FileTree* tree, ETagTable* etags) {
  return [tree, etags](http::Ctx& c) {
    const std::string& p = c.req.path;
    auto no_cache = [&] {
      c.res.headers.Set("Cache-Control", "no-cache, no-store, must-revalidate");
      c.res.headers.Set("Pragma", "no-cache");
      c.res.headers.Set("Expires", "0");
    };
    if (p == "/" || p == "/settings") {
      no_cache();
      return;
    }
    if (p != "/static" && !p.starts_with("/static/")) return;
    // "/static/" has 8 characters: "/static/app.js" gives "app.js", while "/static" and "/static/"
    // give an empty name.
    std::string rel = p.size() > 8 ? p.substr(8) : "";
    bool read = c.req.method == "GET" || c.req.method == "HEAD";
    // Files outside vendor/ may be kept by the browser but must be checked again at each use. With
    // no tag table or no tag for the name they fall through to no_cache at the end.
    if (etags && read && !rel.starts_with("vendor/") && rel != "vendor" && ValidRelPath(rel)) {
      if (auto tag = etags->Get(rel)) {
        c.res.headers.Set("Cache-Control", "private, no-cache");
        c.res.headers.Set("ETag", *tag);
        // GzipMiddleware may send the same address packed or plain, so caches must tell the two
        // apart.
        AddVary(c.res.headers, "Accept-Encoding");
        // The headers are set before the abort, so the 304 carries the tag as well.
        if (StaticETagMatches(c.req.headers.Values("If-None-Match"), *tag)) c.AbortWithStatus(304);
        return;
      }
    }
    if (rel.starts_with("vendor/") && ValidRelPath(rel)) {
      std::string storage;
      // Only a file that can really be read gets the day (86400 s) of caching. A missing one ends
      // in no_cache, so that no browser keeps the failure for a day.
      if (!tree->IsDir(rel) && tree->Read(rel, storage)) {
        c.res.headers.Set("Cache-Control", "public, max-age=86400");
        return;
      }
    }
    no_cache();
  };
}

bool AcceptsGzip(const std::vector<std::string>& accept_encoding) {
  bool accepts = false;
  for (const std::string& field : accept_encoding) {
    std::string_view list = field;
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      // The list moves on before the item is judged, so the `continue` below cannot meet the same
      // item again.
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      size_t semi = item.find(';');
      std::string coding = Lower(Trim(item.substr(0, semi)));
      if (coding != "gzip" && coding != "x-gzip") continue;
      // A weight of zero ("q=0", "q=0.000") refuses the coding.
      bool refused = false;
      if (semi != std::string_view::npos) {
        std::string param = Lower(Trim(item.substr(semi + 1)));
        if (param.starts_with("q=")) {
          std::string_view q = std::string_view(param).substr(2);
          // After "q=", a value made of nothing but zeros and dots is zero: "0.000" refuses, while
          // in "0.5" the 5 is found and gzip is taken.
          refused = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
        }
      }
      // The last mention wins: "gzip, gzip;q=0" ends as false. A "*" is not read as gzip.
      accepts = !refused;
    }
  }
  return accepts;
}

void AddVary(http::Headers& headers, std::string_view token) {
  for (const std::string& field : headers.Values("Vary")) {
    std::string_view list = field;
    while (!list.empty()) {
      size_t comma = list.find(',');
      if (IEquals(Trim(list.substr(0, comma)), token) || Trim(list.substr(0, comma)) == "*") return;
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
  }
  // Add rather than Set, so that an earlier line, such as the "Origin" from CorsMiddleware, stays.
  headers.Add("Vary", std::string(token));
}

std::string GzipCompress(std::string_view data) {
  z_stream zs{};
  // 15 is the largest window; adding 16 makes zlib write a gzip header and trailer instead of its
  // own.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  // deflateBound depends on the settings above, so it comes after the init. Its result is an upper
  // limit for packing in one go, which is why a single deflate call with Z_FINISH is enough.
  out.resize(deflateBound(&zs, data.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::shared_ptr<const std::string> GzipCache::Get(const std::string& key, std::string_view data) {
  {
    // The lock covers only the look-up. Packing runs without it, so one large file does not hold
    // up requests for others.
    std::lock_guard lk(mu_);
    if (auto it = forms_.find(key); it != forms_.end()) return it->second;
  }
  auto packed = std::make_shared<const std::string>(GzipCompress(data));
  std::lock_guard lk(mu_);
  // Two threads may have packed the same key meanwhile; emplace keeps the first form and both
  // return it. Entries are not dropped or refreshed, so a key must stand for content that does not
  // change while the cache lives.
  return forms_.emplace(key, std::move(packed)).first->second;
}

http::HandlerFunc GzipMiddleware(GzipCache* cache) {
  static const char* k_skip[] = {".woff2", ".woff", ".ttf",  ".otf", ".eot",  ".png", ".jpg",
                                 ".jpeg",  ".gif",  ".webp", ".ico", ".avif", ".mp4", ".webm",
                                 ".mp3",   ".ogg",  ".zip",  ".gz",  ".br",   ".wasm"};
  return [cache](http::Ctx& c) {
    const std::string& p = c.req.path;
    if (p.starts_with("/api/") || p.starts_with("/attachments/")) return;
    for (const char* ext : k_skip)
      if (p.ends_with(ext)) return;
    if (!AcceptsGzip(c.req.headers.Values("Accept-Encoding"))) return;
    c.res.compress = true;  // a streamed reply is compressed by the server as it goes
    c.Next();
    auto& res = c.res;
    // A 206 carries a byte range of the plain form, 204 and 304 have no body, and a body that
    // already has an encoding would be packed twice.
    if (res.streaming || res.body.empty() || res.status == 206 || res.status == 304 ||
        res.status == 204 || res.headers.Has("Content-Encoding"))
      return;
    // Limited to 200 replies whose handler set a key; otherwise an error text could be stored as
    // the packed form of a file. The shared form is copied, as the reply owns its body.
    if (cache && res.status == 200 && !res.cache_key.empty())
      res.body = *cache->Get(res.cache_key, res.body);
    else
      res.body = GzipCompress(res.body);
    res.headers.Set("Content-Encoding", "gzip");
    AddVary(res.headers, "Accept-Encoding");
    // The body is packed now, so the server must not take it as still to be compressed.
    res.compress = false;
  };
}

http::HandlerFunc Errors(const controller::FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    c.Next();
    auto& res = c.res;
    // A streamed reply is already on its way and cannot be rewritten.
    if (res.streaming || res.status < 400 || res.body.empty()) return;
    std::string type = res.headers.Get("Content-Type");
    // Checked before the locale, which may read the preferences file.
    if (type.find("application/json") == std::string::npos) return;
    // Only `error` changes: the other members keep their text (1.50 stays 1.50).
    std::optional<std::string> body = localize::TranslateErrorBody(
        res.status, type, res.body, controller::RequestLocale(c.req, *hooks),
        hooks->translate_to_english);
    if (!body) return;
    res.body = std::move(*body);
    // The translated text may differ in length, so a length set for the old body no longer holds.
    res.headers.Del("Content-Length");
  };
}

// With this header browsers save the file instead of showing it, so an HTML attachment does not
// run as a page of the application's own origin.
http::HandlerFunc AttachmentDownloadRule() {
  return [](http::Ctx& c) {
    if (c.req.path.starts_with("/attachments/files/"))
      c.res.headers.Set("Content-Disposition", "attachment");
  };
}

http::HandlerFunc AttachmentCleanupCloudFlag() {
  return [](http::Ctx& c) { c.req.values["attachment_cleanup_cloud"] = true; };
}

http::HandlerFunc RequireVault(const controller::FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    const auto& p = c.req.path;
    // Setup stays open because that is where a vault gets opened. The hook is asked at each
    // request, so the others pass as soon as a vault is set.
    if (p == "/api/health" || UnderSetup(p) || !hooks->current_vault().empty()) return;
    std::string locale = controller::RequestLocale(c.req, *hooks);
    c.Error(428, localize::catalog::Value("api.vault.not_configured", locale));
  };
}

http::HandlerFunc VaultGuard(const controller::FrontHooks* hooks) {
  return [hooks](http::Ctx& c) {
    const auto& p = c.req.path;
    if (IsReadMethod(c.req.method) || p == "/api/health" || UnderSetup(p)) return;
    std::string client = c.req.headers.Get("X-TOLV-Vault");
    std::string current = vault::VaultToken();
    // Only a client that names a vault is held to it. A page loaded while vault A was open sends
    // A's token; after a switch to B its write gets a 409 instead of landing in B.
    if (client.empty() || client == current) return;
    LOG_WARN("[vault] rejected write for stale vault: path={} client_token={} current_token={}",
             base::QuoteText(p), base::QuoteText(client), current);
    VaultChanged(c, hooks);
  };
}

}  // namespace tolv::router
