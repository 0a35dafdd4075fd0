// Handlers of the front door that belong to no other subsystem: the health reply and the
// route that opens a sample vault from the setup screen.
#pragma once

#include <map>
#include <string>

#include "base/embedded_fs.h"
#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::controller {

// GET /api/health: {"status": "ok", "version": <version>}; logs the front end's vault-switch
// timing reports that arrive in `dbg` at DEBUG.
http::HandlerFunc Health(std::string version);
// POST /api/setup/sample {locale, reuse_open_sample}: lays down and opens the sample vault of
// the locale from its tree in `samples` (locale -> tree).
http::HandlerFunc OpenSampleVault(const FrontHooks* hooks,
                                  std::map<std::string, const base::EmbeddedTree*> samples);

}  // namespace tolv::controller
