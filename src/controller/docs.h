// Handlers of documents and favourites: read, save, delete, tags, the editor lifecycle trace,
// recent, related and back-linking documents, and the favourite marks.
#pragma once

#include <string>
#include <vector>

#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::controller {

// The reading editor's identity from the request: the X-Sync-Editor and
// X-Sync-Editor-Sequence header values, each "" when absent. Never fails; the registry
// decides what counts as an editor.
std::vector<std::string> SyncEditorReadIdentity(const http::Request& req);

// GET /api/doc?path=: {"path" as sent, "content"} plus the index row's fields when indexed.
http::HandlerFunc GetDoc(const FrontHooks* hooks);
// POST /api/doc {path, content, save_origin, editor_dirty, pending_saves, must_exist}.
http::HandlerFunc SaveDoc(const FrontHooks* hooks);
// DELETE /api/doc?path=: moves the document to the trash.
http::HandlerFunc DeleteDoc(const FrontHooks* hooks);
// POST /api/doc/trace {path, event, ready, dirty, elapsed_ms}: 204, or 400, both without a body.
http::HandlerFunc TraceDocument();
// POST /api/doc/tags {path, tags}.
http::HandlerFunc SetManualTags(const FrontHooks* hooks);
// GET /api/doc/recent?limit=, /api/doc/related?path=&limit=, /api/doc/backlinks?path=&limit=.
http::HandlerFunc RecentDocs(const FrontHooks* hooks);
http::HandlerFunc RelatedDocs(const FrontHooks* hooks);
http::HandlerFunc Backlinks(const FrontHooks* hooks);
// GET /api/favorites?limit=, GET /api/favorite?path=, POST /api/favorite {path},
// DELETE /api/favorite?path=.
http::HandlerFunc ListFavorites(const FrontHooks* hooks);
http::HandlerFunc GetFavorite(const FrontHooks* hooks);
http::HandlerFunc AddFavorite(const FrontHooks* hooks);
http::HandlerFunc RemoveFavorite(const FrontHooks* hooks);

}  // namespace tolv::controller
