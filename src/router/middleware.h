// The members of the engine's middleware chain, each a plain handler that runs the rest of
// the chain or ends the request. The order they are installed in is set in routes.cpp.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::router {

class Engine;
class FileTree;
class ETagTable;

// One DEBUG line per request after it ran (nothing unless the level is DEBUG).
http::HandlerFunc RequestLog();
// `target` with a non-empty `token` query value replaced by "***" (query re-encoded in name
// order), path-like query values and attachment paths replaced by their path keys. A path is an
// attachment's when, percent-decoded as for routing and cleaned of "//" and dot segments, it
// lies below "/attachments/"; it is then keyed in that cleaned form.
std::string RedactTarget(std::string_view target);
// Catches what escapes later members: ERROR log line, 500 without a body.
http::HandlerFunc Recovery();
// 403 without a body for a Host other than the loopback names at the engine's port, and for
// a state-changing request from another origin.
http::HandlerFunc FrontDoorGuard(const Engine* engine);
// 403 without a body unless the cookie `tolv_token` or the query `token` carries `token`.
http::HandlerFunc AccessTokenGate(std::string token);
http::HandlerFunc TraceVaultSwitchRequest();
http::HandlerFunc VaultEditorRequestGuard(const controller::FrontHooks* hooks);
http::HandlerFunc CorsMiddleware();
http::HandlerFunc SecurityHeaders();
// Cache headers of static replies and pages; `etags` null when the tree is read from disk.
http::HandlerFunc StaticCacheRule(const FileTree* tree, ETagTable* etags);
// Compressed forms of immutable files, computed once per name.
class GzipCache {
 public:
  // The gzip of `data`, kept under `key` (the first stored form wins).
  std::shared_ptr<const std::string> Get(const std::string& key, std::string_view data);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> forms_;
};
// `cache` may be null (nothing kept).
http::HandlerFunc GzipMiddleware(GzipCache* cache);
// Translates a JSON error reply's `error` for English requests.
http::HandlerFunc Errors(const controller::FrontHooks* hooks);
http::HandlerFunc AttachmentDownloadRule();
http::HandlerFunc AttachmentCleanupCloudFlag();
http::HandlerFunc RequireVault(const controller::FrontHooks* hooks);
http::HandlerFunc VaultGuard(const controller::FrontHooks* hooks);

// True when one of the If-None-Match values matches `tag` (weak comparison, "*" matches).
bool StaticETagMatches(const std::vector<std::string>& if_none_match, std::string_view tag);
// True when the Accept-Encoding values take gzip: named with a weight above zero.
bool AcceptsGzip(const std::vector<std::string>& accept_encoding);
// Adds `token` to the Vary header unless it (or "*") is already there.
void AddVary(http::Headers& headers, std::string_view token);
// gzip of `data` at the default level.
std::string GzipCompress(std::string_view data);

}  // namespace tolv::router
