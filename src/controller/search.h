// Handlers of the two searches: the hybrid document search and the literal or
// regular-expression text search, each with the vault's sync coverage.
#pragma once

#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::controller {

// GET /api/search?q=: {"coverage", "query", "results", "total"}; 400 for an empty or blank q,
// 500 when the search fails.
http::HandlerFunc Search(const FrontHooks* hooks);
// GET /api/textsearch?q=&case=&word=&regex=: {"coverage", "files", "query", "total",
// "truncated"}. With regex on, any failure (a pattern that does not compile first of all) is
// 200 {"files": [], "regex_error": true, "total": 0}; without it, a failure is 500.
http::HandlerFunc TextSearch(const FrontHooks* hooks);

}  // namespace tolv::controller
