// POST /api/editor-checkpoint: an editor view's presence report and the snapshots of its
// editors for paths that sync has frozen.
#pragma once

#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::controller {

// The report is refused with a bare status for a content type other than application/json
// (415), and for a body that is not exactly one object of the five report keys within the
// limits (400). Path refusals and sticky conversion failures answer 400 {error}, a refused ready
// path and every registry refusal 409 {error}; nothing of a refused report reaches the registry.
// Success: 200 with the snapshots the registry asks this view to act on, paths vault-relative.
http::HandlerFunc EditorCheckpoint(const FrontHooks* hooks);

}  // namespace tolv::controller
