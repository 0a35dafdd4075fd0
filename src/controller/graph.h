// The knowledge graph handler: GET /api/graph with its parameters bounded to what the builder
// accepts.
#pragma once

#include <string_view>

#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::controller {

// The parameters of a graph request. A value that is absent, malformed or out of range takes
// the value that lets the builder choose (0), never an error.
struct GraphParams {
  int64_t days = 0;  // 0, or 7..365
  double min = 0;    // 0.3..0.9
  int64_t max = 0;   // 10..2000
  double merge = 0;  // 0.8..0.98, or -1 for "off"
};
GraphParams ReadGraphParams(const http::Request& req);

// GET /api/graph?days=&min=&max=&merge=: 200 with the graph itself as the body.
http::HandlerFunc KnowledgeGraph(const FrontHooks* hooks);

}  // namespace tolv::controller
